// The decoded tree: a Document owns the arena that every part of its value lives in.
#include "json/json.h"

#include "json/tree.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace kelvo::json {

Arena::Arena(Budget** budget) : free_(firstBlock_), left_(kFirstBlock) { *budget = &budget_; }

Arena::~Arena() {
  while (blocks_) {
    Block* block = std::exchange(blocks_, blocks_->next);
    budget_.deallocate(block, block->size, alignof(std::max_align_t));
  }
}

Arena::Block* Arena::newBlock(std::size_t size) {
  auto* block = static_cast<Block*>(budget_.allocate(size, alignof(std::max_align_t)));
  block->size = size;
  block->next = blocks_;
  blocks_ = block;
  return block;
}

void* Arena::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* at = free_;
  if (std::align(alignment, bytes, at, left_)) {
    free_ = static_cast<unsigned char*>(at) + bytes;
    left_ -= bytes;
    return at;
  }
  constexpr std::size_t kHeader = (sizeof(Block) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                  alignof(std::max_align_t);
  const std::size_t room = bytes + (alignment > alignof(std::max_align_t) ? alignment : 0);
  if (room > kLargestBlock / 4) {
    // Its own block; the current one stays in use for what follows.
    unsigned char* start = reinterpret_cast<unsigned char*>(newBlock(kHeader + room)) + kHeader;
    void* own = start;
    std::size_t space = room;
    return std::align(alignment, bytes, own, space);
  }
  Block* block = newBlock(std::max(nextSize_, kHeader + room));
  nextSize_ = std::min(2 * nextSize_, kLargestBlock);
  free_ = reinterpret_cast<unsigned char*>(block) + kHeader;
  left_ = block->size - kHeader;
  at = free_;
  std::align(alignment, bytes, at, left_);
  free_ = static_cast<unsigned char*>(at) + bytes;
  left_ -= bytes;
  return at;
}

Document::Document() noexcept = default;
Document::Document(std::unique_ptr<Tree> tree) noexcept : tree_(std::move(tree)), root_(&tree_->root) {}
Document::Document(Document&& other) noexcept
    : tree_(std::move(other.tree_)), root_(std::exchange(other.root_, nullptr)) {}
Document& Document::operator=(Document&& other) noexcept {
  tree_ = std::move(other.tree_);
  root_ = std::exchange(other.root_, nullptr);
  return *this;
}
Document::~Document() = default;
std::size_t Document::held() const noexcept { return tree_ ? tree_->budget.used() : 0; }
std::size_t Document::peak() const noexcept { return tree_ ? tree_->budget.peak() : 0; }

Value copyOf(const Value& value) { return Value(value, boost::json::storage_ptr()); }
Object copyOf(const Object& object) { return Object(object, boost::json::storage_ptr()); }
Array copyOf(const Array& array) { return Array(array, boost::json::storage_ptr()); }

}  // namespace kelvo::json

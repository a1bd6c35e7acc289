// The decoded tree: a Decoded owns the arena that every part of its value
// lives in, and a Document is a Decoded whose value is an object.
#include "json/document.h"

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
  constexpr std::size_t kHeader =
      (sizeof(Block) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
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

Decoded::Decoded() noexcept = default;
Decoded::Decoded(std::unique_ptr<Tree> tree) noexcept : tree_(std::move(tree)) {}
Decoded::Decoded(Decoded&&) noexcept = default;
Decoded& Decoded::operator=(Decoded&&) noexcept = default;
Decoded::~Decoded() = default;
std::size_t Decoded::held() const noexcept { return tree_ ? tree_->budget.used() : 0; }
std::size_t Decoded::peak() const noexcept { return tree_ ? tree_->budget.peak() : 0; }
const Value& Decoded::root() const noexcept { return tree_->root; }

Document::Document(Decoded decoded) noexcept : object_(decoded ? decoded.tree_->root.if_object() : nullptr) {
  // The tree stays where it is as the Decoded moves, and object_ with it.
  if (object_) decoded_ = std::move(decoded);
}
Document::Document(Document&& other) noexcept
    : decoded_(std::move(other.decoded_)), object_(std::exchange(other.object_, nullptr)) {}
Document& Document::operator=(Document&& other) noexcept {
  decoded_ = std::move(other.decoded_);
  object_ = std::exchange(other.object_, nullptr);
  return *this;
}

Value copyOf(const Value& value) { return Value(value, boost::json::storage_ptr()); }
Object copyOf(const Object& object) { return Object(object, boost::json::storage_ptr()); }
Array copyOf(const Array& array) { return Array(array, boost::json::storage_ptr()); }

Object objectBeside(const Object& sibling) { return Object(sibling.storage()); }

}  // namespace kelvo::json

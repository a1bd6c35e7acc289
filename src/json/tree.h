// The memory of a decoded text, for the files of src/json/ alone: an arena on
// a heap that counts what it hands out against the text's allowance.
#ifndef KELVO_JSON_TREE_H
#define KELVO_JSON_TREE_H

#include "json/document.h"

#include <boost/json/memory_resource.hpp>
#include <boost/json/storage_ptr.hpp>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>

namespace kelvo::json {

/// The default heap, counting the bytes it has handed out and not taken back:
/// an allocation that would take the count past the limit throws
/// std::bad_alloc instead, as a heap that is full does.
class Budget final : public boost::json::memory_resource {
 public:
  void limitTo(std::size_t bytes) noexcept { limit_ = bytes; }
  void lift() noexcept { limit_ = std::numeric_limits<std::size_t>::max(); }
  std::size_t used() const noexcept { return used_; }
  std::size_t peak() const noexcept { return peak_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes > limit_ || used_ > limit_ - bytes) throw std::bad_alloc();
    void* block = alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? ::operator new(bytes)
                                                                : ::operator new(bytes, std::align_val_t(alignment));
    used_ += bytes;
    peak_ = std::max(peak_, used_);
    return block;
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__)
      ::operator delete(block);
    else
      ::operator delete(block, std::align_val_t(alignment));
    used_ -= bytes;
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::size_t used_ = 0, peak_ = 0;
  std::size_t limit_ = std::numeric_limits<std::size_t>::max();
};

/// The memory of one decoded value: a bump allocator over blocks from the
/// budget, nothing given back before it goes, the first block inline. Blocks
/// double up to a bound, so that what it holds stays close to what the value
/// uses (the budget counts what it holds); an allocation of more than a
/// quarter of that bound (a long string) gets a block of its own size.
/// Shared: every string, array and object of the value holds it, so a part
/// copied out (`Value v = *member`) keeps it alive, and it goes with the last.
class Arena final : public boost::json::memory_resource {
 public:
  /// Tells its budget through `budget`: the shared resource holds it out of reach.
  explicit Arena(Budget** budget);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

 private:
  struct Block {
    Block* next;
    std::size_t size;  // with this header
  };
  static constexpr std::size_t kFirstBlock = 4096;  // a request line fits
  static constexpr std::size_t kLargestBlock = std::size_t(1) << 20;

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
  /// A block of `size` bytes from the budget, its header first.
  Block* newBlock(std::size_t size);

  Budget budget_;  // declared first, so that it outlives the blocks
  Block* blocks_ = nullptr;
  std::size_t nextSize_ = 2 * kFirstBlock;
  unsigned char* free_;  // the unused rest of the current block
  std::size_t left_;
  alignas(std::max_align_t) unsigned char firstBlock_[kFirstBlock];
};

// The decoded value and its arena. Every part holds the arena by reference,
// the price of parts that cannot dangle (src/json/README.md). The decoder
// limits the budget while it builds the tree and lifts it once the tree is done.
struct Tree {
  Budget* budgetOfArena = nullptr;
  boost::json::storage_ptr storage = boost::json::make_shared_resource<Arena>(&budgetOfArena);
  Budget& budget = *budgetOfArena;
  Value root = Value(storage);
};

}  // namespace kelvo::json

template <>
struct boost::json::is_deallocate_trivial<kelvo::json::Arena> : std::true_type {};

#endif

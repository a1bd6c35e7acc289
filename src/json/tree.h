// The memory of a decoded text, for the files of src/json/ alone: an arena on
// a heap that counts what it hands out against the text's allowance.
#ifndef KELVO_JSON_TREE_H
#define KELVO_JSON_TREE_H

#include "json/json.h"

#include <boost/json/memory_resource.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/storage_ptr.hpp>

#include <cstddef>
#include <limits>
#include <new>

namespace kelvo::json {

/// The default heap, counting the bytes it has handed out and not taken back:
/// an allocation that would take the count past the limit throws
/// std::bad_alloc instead, as a heap that is full does.
class Budget final : public boost::json::memory_resource {
 public:
  void limitTo(std::size_t bytes) noexcept { limit_ = bytes; }
  void lift() noexcept { limit_ = std::numeric_limits<std::size_t>::max(); }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes > limit_ || used_ > limit_ - bytes) throw std::bad_alloc();
    void* block = alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? ::operator new(bytes)
                                                                : ::operator new(bytes, std::align_val_t(alignment));
    used_ += bytes;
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

  std::size_t used_ = 0;
  std::size_t limit_ = std::numeric_limits<std::size_t>::max();
};

// A decoded value is read, never edited, and dropped as a whole: its parts
// come from one arena rather than one allocation each, and the arena is
// referred to by a plain pointer, so that building counts no references and
// dropping the tree visits no node. The arena grows from small blocks, the
// first of which comes with the tree: one block the size of the text, fresh
// for every text, cost the server more in page faults than it saved
// (kelvo-bench). Its blocks come from the budget, which the decoder limits
// while it builds the tree and lifts once the tree is done.
struct Document::Tree {
  static constexpr std::size_t kFirstBlock = 4096;  // a request line fits
  Budget budget;  // declared first, so that it outlives the arena
  alignas(std::max_align_t) unsigned char firstBlock[kFirstBlock];
  boost::json::monotonic_resource arena{firstBlock, kFirstBlock, boost::json::storage_ptr(&budget)};
  Value root = Value(boost::json::storage_ptr(&arena));  // declared after the arena, so dropped before it
};

}  // namespace kelvo::json

#endif

// The memory of a decoded text, for the files of src/json/ alone.
#ifndef KELVO_JSON_TREE_H
#define KELVO_JSON_TREE_H

#include "json/json.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/storage_ptr.hpp>

#include <cstddef>

namespace kelvo::json {

// A decoded value is read, never edited, and dropped as a whole: its parts
// come from one arena rather than one allocation each, and the arena is
// referred to by a plain pointer, so that building counts no references and
// dropping the tree visits no node. The arena grows from small blocks, the
// first of which comes with the tree: one block the size of the text, fresh
// for every text, cost the server more in page faults than it saved
// (kelvo-bench).
struct Document::Tree {
  static constexpr std::size_t kFirstBlock = 4096;  // a request line fits
  alignas(std::max_align_t) unsigned char firstBlock[kFirstBlock];
  boost::json::monotonic_resource arena{firstBlock, kFirstBlock};
  Value root = Value(boost::json::storage_ptr(&arena));  // declared after the arena, so dropped before it
};

}  // namespace kelvo::json

#endif

// Decoding: strict RFC 8259 JSON in UTF-8 into a Document, within an
// allowance of memory that grows with the text. Decoding never throws: a text
// that cannot be decoded, even for want of memory, is absent. Which path
// decodes what, and what is kept from one text to the next, is in
// src/json/README.md.
#ifndef KELVO_JSON_DECODE_H
#define KELVO_JSON_DECODE_H

#include "json/document.h"
#include "json/value.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kelvo::json {

/// Deepest nesting of arrays and objects that a decoded text may have,
/// counted in containers, whatever stands innermost.
inline constexpr std::size_t kMaxDepth = 512;

/// The memory that decoding one text may take, the text itself included, is
/// eight times its size and this much. A text whose value needs more is
/// refused like any text that is not JSON, so that no text, however dense,
/// makes the memory grow far beyond its size.
inline constexpr std::size_t kDecodeSlack = std::size_t(40) << 20;

/// Zero bytes that the decoder may read after a text, beyond its end: a text
/// followed by as many (a line read into a buffer kept that way) is decoded
/// where it stands, without a copy.
inline constexpr std::size_t kDecodePadding = 64;

/// Decodes a text whose top level is an object. Anything else (malformed
/// text, invalid UTF-8, nesting deeper than kMaxDepth, a top-level array or
/// scalar, a value that needs more memory than decodeAllowance() leaves) is
/// absent. `room`: how many zero bytes follow the text that may be read (see
/// kDecodePadding).
Document decodeObject(std::string_view text, std::size_t room = 0);

/// Decodes a text whose top level is an object or an array.
Decoded decodeContainer(std::string_view text, std::size_t room = 0);

/// All the memory that decoding a text of `size` bytes may take, the text
/// included: kDecodeSlack and eight times its size.
std::size_t decodeAllowance(std::size_t size);

/// Whether `text` is UTF-8 as a JSON text must be (the decoder's own check).
bool validUtf8(std::string_view text);

/// A bound on what decodeObject() spends at its peak on the value of a text,
/// reckoned from what the text holds, for a reader of its own that must take
/// only texts that decodeObject() takes too: each array, object, string and
/// key of the text adds its part, and pending() is told how many values and
/// keys stand in containers not yet closed. The sizes are Boost.JSON's
/// allocations for each, with their rounding.
class DecodeCost {
 public:
  void addArray(std::size_t elements) { addBlock(elements ? 8 + sizeof(Value) * elements + 15 : 0); }
  void addObject(std::size_t members) {
    addBlock(members ? 16 + (sizeof(boost::json::key_value_pair) + (members > 18 ? 4 : 0)) * members + 15 : 0);
  }
  /// A string of `literal` bytes between its quotes (a short one is held in its value).
  void addString(std::size_t literal) { addBlock(literal > 14 ? std::max<std::size_t>(literal, 30) + 12 : 0); }
  void addKey(std::size_t literal, bool escaped) {
    allocated_ += literal + 1;
    if (escaped) longestEscapedKey_ = std::max(longestEscapedKey_, literal);
  }
  void pending(std::size_t slots) { mostPending_ = std::max(mostPending_, slots); }
  /// The builder's stack at most three times its values and keys (doubled
  /// as it grows, and the old one beside it meanwhile), the blocks of the
  /// tree's arena (each but the last filled but for less than the largest
  /// allocation there: blocks of up to 1 MiB take allocations of up to 256 KiB).
  std::size_t bound() const {
    return allocated_ + allocated_ / 128 + medium_ +
           3 * sizeof(Value) * (mostPending_ + longestEscapedKey_ / sizeof(Value) + 18) + (std::size_t(2) << 20);
  }

 private:
  void addBlock(std::size_t bytes) {
    allocated_ += bytes;
    if (bytes > 4096) medium_ += bytes;
  }
  std::size_t allocated_ = 0, medium_ = 0, mostPending_ = 0, longestEscapedKey_ = 0;
};

}  // namespace kelvo::json

#endif

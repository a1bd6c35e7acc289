// The JSON value model of the whole program: Boost.JSON values, read through a
// handful of typed helpers. A member that is missing and a member of the wrong
// type are alike absent, so every caller reads a field with one `if (auto x = ...)`.
// Decoding and the typed reads never throw: a text that cannot be decoded, even
// for want of memory, is absent. Encoding, like building any value, allocates
// and may throw std::bad_alloc; the read loop is where that is caught.
//
// One header, a file per concept: decoding (decode.cpp, with its literal-
// reading path in exact_parser.cpp and number_literals.cpp: the only callers
// of the parsers), document.cpp (the decoded tree and its memory), encode.cpp
// (the only caller of the serializer, and the string escaper) and read.cpp
// (the typed reads).
#ifndef KELVO_JSON_JSON_H
#define KELVO_JSON_JSON_H

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::json {

using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;

/// Deepest nesting of arrays and objects that a decoded text may have,
/// counted in containers, whatever stands innermost.
inline constexpr std::size_t kMaxDepth = 512;

/// The memory that decoding one text may take, the text itself included, is
/// eight times its size and this much. A text whose value needs more is
/// refused like any text that is not JSON, so that no text, however dense,
/// makes the memory grow far beyond its size.
inline constexpr std::size_t kDecodeSlack = std::size_t(40) << 20;

/// A decoded text: its top-level value, in an arena that every part of it
/// shares. A part copied out (`Value v = *member`) shares the arena too, and
/// keeps it, so no part of a tree can dangle; copyOf() gives a value of its
/// own in the default heap, which keeps none of the arena alive. Views
/// (string_views into its strings, references) hold nothing and are good
/// while the Document lives. A moved Document keeps its tree where it is.
/// An empty Document stands for "absent", like an empty std::optional.
class Document {
 public:
  Document() noexcept;
  /// The value and its memory; defined in json/tree.h, for src/json/ alone.
  struct Tree;

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  explicit operator bool() const noexcept { return root_ != nullptr; }
  bool has_value() const noexcept { return root_ != nullptr; }
  /// The memory its value holds, and the most it held while it was decoded
  /// (on the path that decoded it), both of the text's allowance.
  std::size_t held() const noexcept;
  std::size_t peak() const noexcept;

  /// The top-level value (an object or an array). Only on a present Document.
  const Value& root() const noexcept { return *root_; }
  /// The top-level object, for a Document from decodeObject.
  const Object& operator*() const noexcept { return root_->get_object(); }
  const Object* operator->() const noexcept { return &root_->get_object(); }
  Object& operator*() noexcept { return root_->get_object(); }
  Object* operator->() noexcept { return &root_->get_object(); }

  /// As for std::optional: equal when present and holding an equal object.
  friend bool operator==(const Document& document, const Object& object) {
    return document && document.root().is_object() && document.root().get_object() == object;
  }

 private:
  friend Document decodeContainer(std::string_view text, std::size_t room);
  explicit Document(std::unique_ptr<Tree> tree) noexcept;

  std::unique_ptr<Tree> tree_;
  Value* root_ = nullptr;  // inside *tree_
};

/// Zero bytes that the decoder may read after a text, beyond its end: a text
/// followed by as many (a line read into a buffer kept that way) is decoded
/// where it stands, without a copy.
inline constexpr std::size_t kDecodePadding = 64;

/// Decodes strict RFC 8259 JSON in UTF-8 whose top level is an object.
/// Anything else (malformed text, invalid UTF-8, nesting deeper than kMaxDepth,
/// a top-level array or scalar, a value that needs more memory than
/// kDecodeSlack and eight times the text allow) is absent. `room`: how many
/// zero bytes follow the text that may be read (see kDecodePadding).
Document decodeObject(std::string_view text, std::size_t room = 0);

/// Decodes strict JSON whose top level is an object or an array.
Document decodeContainer(std::string_view text, std::size_t room = 0);

/// All the memory that decoding a text of `size` bytes may take, the text
/// included: kDecodeSlack and eight times its size.
std::size_t decodeAllowance(std::size_t size);

/// Whether `text` is UTF-8 as a JSON text must be (the decoder's own check).
bool validUtf8(std::string_view text);

/// A bound on what decodeObject() spends at its peak on the value of a text,
/// reckoned from what the text holds, for a reader of its own that must take
/// only texts that decodeObject() takes too: each array, object, string and
/// key of the text adds its part, and pending() is told how many values and
/// keys stand in containers not yet closed.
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

/// A deep copy in the default heap, independent of the Document it was read
/// from: it keeps none of the document's memory alive.
Value copyOf(const Value& value);
Object copyOf(const Object& object);
Array copyOf(const Array& array);

/// Appends `text` as a JSON string literal, byte for byte as encode() writes
/// a string: `"` and `\` escaped, control characters as \b \t \n \f \r or
/// \u00xx, everything else (a slash, DEL, every non-ASCII byte) as it is.
void appendString(std::string& out, std::string_view text);
/// The same without the quotes around it, so that a string literal can be
/// written from several pieces.
void appendStringContent(std::string& out, std::string_view text);

/// Compact JSON text in raw UTF-8: no white space, no line feed, non-ASCII
/// characters written as themselves.
std::string encode(const Value& value);
std::string encode(const Object& object);
std::string encode(const Array& array);
/// The compact JSON text of `object` with the members of `set` put into it as
/// assignments would (a member of the same key takes the new value where it
/// stands, the others follow in order), and a line feed. It is written in one
/// pass into a buffer sized from the strings, so a large string argument is
/// neither copied into a second object nor followed by unused room.
std::string encodeLine(const Object& object, const Object& set);

/// A number whose value is integral and fits a signed 64-bit integer (2.0 is 2).
std::optional<std::int64_t> asInteger(const Value& value);
/// true and false, and the numbers 1 and 0.
std::optional<bool> asBool(const Value& value);

/// Typed member reads: absent when the member is missing or of another type.
std::optional<std::string_view> getString(const Object& object, std::string_view key);
const Object* getObject(const Object& object, std::string_view key);
Object* getObject(Object& object, std::string_view key);
const Array* getArray(const Object& object, std::string_view key);
/// An array all of whose elements are objects (the empty array included).
const Array* getObjectArray(const Object& object, std::string_view key);
/// An array all of whose elements are strings (the empty array included).
const Array* getStringArray(const Object& object, std::string_view key);
std::optional<std::int64_t> getInteger(const Object& object, std::string_view key);
std::optional<bool> getBool(const Object& object, std::string_view key);

/// The string of a value, or absent.
std::optional<std::string_view> asString(const Value& value);

/// Copies `key` from `from` into `to` when it is a string there.
void copyString(const Object& from, Object& to, std::string_view key);

}  // namespace kelvo::json

#endif

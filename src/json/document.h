// A decoded text and the memory it lives in. Its value is in an arena that
// every part of it shares: a part copied out (`Value v = *member`) shares the
// arena too, and keeps it, so no part of a tree can dangle; copyOf() gives a
// value of its own in the default heap, which keeps none of the arena alive.
// Views (string_views into its strings, references) hold nothing and are good
// while the text's Document or Decoded lives. A moved one keeps its tree where
// it is. The decoders (json/decode.h) are the only way to make one.
#ifndef KELVO_JSON_DOCUMENT_H
#define KELVO_JSON_DOCUMENT_H

#include "json/value.h"

#include <cstddef>
#include <memory>

namespace kelvo::json {

/// The value of a decoded text and its memory; defined in json/tree.h, for
/// src/json/ alone.
struct Tree;

/// A decoded text whose top level is an object or an array, from
/// decodeContainer(). An empty one stands for "absent", like an empty
/// std::optional.
class Decoded {
 public:
  Decoded() noexcept;
  Decoded(Decoded&&) noexcept;
  Decoded& operator=(Decoded&&) noexcept;
  ~Decoded();

  explicit operator bool() const noexcept { return tree_ != nullptr; }
  bool has_value() const noexcept { return tree_ != nullptr; }
  /// The memory its value holds, and the most it held while it was decoded
  /// (on the path that decoded it), both of the text's allowance.
  std::size_t held() const noexcept;
  std::size_t peak() const noexcept;

  /// The top-level value, an object or an array. Only on a present one.
  const Value& root() const noexcept;

 private:
  friend Decoded decodeContainer(std::string_view text, std::size_t room);
  friend class Document;
  explicit Decoded(std::unique_ptr<Tree> tree) noexcept;

  std::unique_ptr<Tree> tree_;
};

/// A decoded text whose top level is an object, from decodeObject(): it
/// holds an object or nothing, so `*document` and `document->` are always
/// the object of a present one. An empty Document stands for "absent", like
/// an empty std::optional.
class Document {
 public:
  Document() noexcept = default;
  /// The text of `decoded` when its top level is an object; empty otherwise.
  explicit Document(Decoded decoded) noexcept;
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;

  explicit operator bool() const noexcept { return object_ != nullptr; }
  bool has_value() const noexcept { return object_ != nullptr; }
  std::size_t held() const noexcept { return decoded_.held(); }
  std::size_t peak() const noexcept { return decoded_.peak(); }

  /// The top-level object. Only on a present Document, as for std::optional.
  const Object& operator*() const noexcept { return *object_; }
  const Object* operator->() const noexcept { return object_; }
  Object& operator*() noexcept { return *object_; }
  Object* operator->() noexcept { return object_; }

  /// As for std::optional: equal when present and holding an equal object.
  friend bool operator==(const Document& document, const Object& object) { return document && *document == object; }

 private:
  Decoded decoded_;
  Object* object_ = nullptr;  // the root of decoded_'s tree, when it is an object
};

/// A deep copy in the default heap, independent of the text it was read
/// from: it keeps none of that text's memory alive.
Value copyOf(const Value& value);
Object copyOf(const Object& object);
Array copyOf(const Array& array);

/// An empty object in the memory that `sibling` lives in (a decoded text's
/// arena, or the default heap), so that a value moved from one to the other
/// is moved and not copied.
Object objectBeside(const Object& sibling);

}  // namespace kelvo::json

#endif

// Compact JSON text: Boost.JSON's serializer, the request line written in one
// pass, and the string escaper that writes tool texts straight into a line.
#include "json/encode.h"

#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvo::json {

namespace {

/// About the length of the compact text of `value`: the strings and keys
/// with room for a few escapes, a little over for the rest.
std::size_t sizeHint(const Value& value) {
  if (const auto* s = value.if_string()) return s->size() + s->size() / 16 + 2;
  std::size_t size = 2;
  if (const auto* object = value.if_object())
    for (const auto& member : *object) size += member.key().size() + 4 + sizeHint(member.value());
  else if (const auto* array = value.if_array())
    for (const Value& element : *array) size += 1 + sizeHint(element);
  else
    size = 24;
  return size;
}

/// Appends what `serializer` was reset to, in chunks.
void append(boost::json::serializer& serializer, std::string& out) {
  char chunk[16384];
  while (!serializer.done()) {
    boost::json::string_view part = serializer.read(chunk, sizeof chunk);
    out.append(part.data(), part.size());
  }
}

}  // namespace

std::string encodeLine(const Object& object, const Object& set) {
  std::size_t hint = 2;
  for (const Object* o : {&object, &set})
    for (const auto& member : *o) hint += member.key().size() + 4 + sizeHint(member.value());
  std::string line;
  line.reserve(hint);
  boost::json::serializer serializer;
  auto put = [&](boost::json::string_view key, const Value& value) {
    line += line.empty() ? '{' : ',';
    serializer.reset(key);
    append(serializer, line);
    line += ':';
    serializer.reset(&value);
    append(serializer, line);
  };
  for (const auto& member : object) {
    const Value* replaced = set.if_contains(member.key());
    put(member.key(), replaced ? *replaced : member.value());
  }
  for (const auto& member : set)
    if (!object.contains(member.key())) put(member.key(), member.value());
  if (line.empty()) line += '{';
  line += "}\n";
  return line;
}

std::string encode(const Value& value) { return boost::json::serialize(value); }
std::string encode(const Object& object) { return boost::json::serialize(object); }
std::string encode(const Array& array) { return boost::json::serialize(array); }

namespace {

/// The letter after the backslash for a byte that a string escapes ('u' for
/// \u00xx), 0 for a byte written as it is: the table of Boost.JSON's serializer.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

/// True when one of the eight bytes of `w` is a control character, '"' or '\\'.
constexpr bool anyToEscape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101, high = 0x8080808080808080;
  // (x - ones) & ~x & high is nonzero exactly when some byte of x is zero
  // (or, with 0x20 * ones, below 0x20).
  std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
  return (((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & high;
}

}  // namespace

void appendStringContent(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = text.data();
  const char* const end = p + text.size();
  // Most texts need no escape: found so by eight bytes at a time, they are
  // appended in one piece.
  for (std::uint64_t w; end - p >= 8 && (std::memcpy(&w, p, 8), !anyToEscape(w));) p += 8;
  while (p != end && !kEscapes[static_cast<unsigned char>(*p)]) ++p;
  if (p == end) {
    out.append(text.data(), text.size());
    return;
  }
  out.reserve(out.size() + text.size() + 8);
  const char* run = text.data();  // the bytes from here to p are written as they are
  while (p != end) {
    for (std::uint64_t w; end - p >= 8 && (std::memcpy(&w, p, 8), !anyToEscape(w));) p += 8;
    const char* stop = end - p >= 8 ? p + 8 : end;
    for (; p != stop; ++p) {
      char escape = kEscapes[static_cast<unsigned char>(*p)];
      if (!escape) continue;
      out.append(run, p);
      char sequence[6] = {'\\', escape, '0', '0', kHex[(*p >> 4) & 0xF], kHex[*p & 0xF]};
      out.append(sequence, escape == 'u' ? 6 : 2);
      run = p + 1;
    }
  }
  out.append(run, end);
}

void appendString(std::string& out, std::string_view text) {
  out += '"';
  appendStringContent(out, text);
  out += '"';
}

}  // namespace kelvo::json

// The decoder's paths against each other, on texts of a megabyte and more:
// the fuzzer's bytes F are decoded as the items of a small array ([F], read
// by simdjson), with an integer beyond 64 bits after them (read by the
// parser that reads every literal), after a string that takes the text past
// simdjson's limit, and as the end of a string of a megabyte, plain or
// escaped, on both parsers. Every way must accept the same texts and give the
// same values, to the bit.
//
// Input: a byte that shortens the long string by up to 255 bytes, a byte
// whose bits pick the variants, then F.
#include "same_value.h"
#include "json/decode.h"
#include "json/document.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using kelvo::json::Array;
using kelvo::json::Value;

constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr std::string_view kBigInteger = "99999999999999999999";

void check(bool ok) {
  if (!ok) std::abort();
}

/// Equal in kind and value, doubles to the bit.
bool same(const Value& a, const Value& b) {
  return kelvo::fuzz::sameValue(a, b, [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; });
}

/// The items of `text` decoded as an array, less `dropFront` items at its
/// front and `dropBack` at its back; absent when it is no JSON array.
std::optional<Array> itemsOf(const std::string& text, std::size_t dropFront, std::size_t dropBack) {
  kelvo::json::Decoded document = kelvo::json::decodeContainer(text);
  if (!document) return std::nullopt;
  check(document.root().is_array());
  const Array& all = document.root().get_array();
  check(all.size() >= dropFront + dropBack);
  Array items;
  for (std::size_t i = dropFront; i < all.size() - dropBack; ++i) items.push_back(kelvo::json::copyOf(all[i]));
  return items;
}

void checkSame(const std::optional<Array>& a, const std::optional<Array>& b) {
  check(a.has_value() == b.has_value());
  if (a) check(same(Value(*a), Value(*b)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  const std::size_t shorter = data[0];
  const unsigned pick = data[1];
  const std::string fragment(reinterpret_cast<const char*>(data) + 2, size - 2);
  const bool blank = fragment.find_first_not_of(" \t\r\n") == std::string::npos;

  // The items themselves, on both parsers and past simdjson's limit.
  const std::optional<Array> items = itemsOf("[" + fragment + "]", 0, 0);
  const std::string big(kBigInteger);
  checkSame(items, itemsOf("[" + fragment + (blank ? "" : ",") + big + "]", 0, 1));
  // Seldom: a text of 16 MiB takes its time.
  if ((pick & 0xE0) == 0xE0)
    checkSame(items, itemsOf("[\"" + std::string(16 * kMiB, 'p') + (blank ? "\"" : "\",") + fragment + "]", 1, 0));

  // The bytes as the end of a long string: its first megabyte, less a few
  // bytes, is plain or begins with an escape.
  const std::optional<Array> shortString = itemsOf("[\"" + fragment + "\"]", 0, 0);
  const bool escaped = pick & 1;
  std::string pad = escaped ? "\\t" : "";
  pad.append(kMiB - shorter - pad.size(), 'a');
  // The long text holds the short one's items, the first string longer by the pad.
  std::optional<Array> expected = shortString;
  if (expected) {
    check(!expected->empty() && expected->at(0).is_string());
    std::string first = escaped ? "\t" + pad.substr(2) : pad;
    first += expected->at(0).get_string();
    expected->at(0) = first;
  }
  checkSame(expected, itemsOf("[\"" + pad + fragment + "\"]", 0, 0));
  checkSame(expected, itemsOf("[\"" + pad + fragment + "\"," + big + "]", 0, 1));
  return 0;
}

// The Unicode helpers against their own contracts: strict UTF-8 validation
// against a plain decoder, a character count equal to utf8proc's own walk
// (which the helpers skip for text of ASCII and Hangul syllables), character
// cuts that partition the text, NFC that
// is idempotent and leaves no run of more than 30 combining marks, a text order that is a total order, and trimming
// that keeps a substring and is idempotent.
//
// Input: up to three texts separated by 0xFF (a byte no UTF-8 text holds); the
// first byte also picks a character count.
#include "text/unicode.h"

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// RFC 3629: shortest forms only, no surrogates, nothing above U+10FFFF.
bool referenceValid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t length;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
    } else
      return false;
    if (s.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// The number of grapheme clusters of valid UTF-8, by utf8proc's walk over every code point.
std::size_t referenceCount(std::string_view s) {
  std::size_t count = 0;
  utf8proc_int32_t state = 0, previous = -1;
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    const utf8proc_ssize_t len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()) + i,
                                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state)) ++count;
    previous = cp;
    i += static_cast<std::size_t>(len);
  }
  return count;
}

// The longest run of code points with a combining class other than 0 in valid UTF-8.
std::size_t longestMarkRun(std::string_view s) {
  std::size_t longest = 0, run = 0;
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    const utf8proc_ssize_t len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()) + i,
                                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    run = utf8proc_get_property(cp)->combining_class != 0 ? run + 1 : 0;
    if (run > longest) longest = run;
    i += static_cast<std::size_t>(len);
  }
  return longest;
}

int sign(int v) { return (v > 0) - (v < 0); }

bool isSubstring(std::string_view whole, std::string_view part) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void checkOne(std::string_view s, std::size_t n) {
  using namespace kelvo::text;
  const bool valid = isValidUtf8(s);
  check(valid == referenceValid(s));

  const std::size_t count = characterCount(s);
  check(count <= s.size() && (count == 0) == s.empty());
  if (valid) check(count == referenceCount(s));
  std::string_view first = firstCharacters(s, n);
  check(first.data() == s.data() && first.size() <= s.size());
  check(characterCount(first) == (n < count ? n : count));
  // A prefix and the matching suffix cut at the same boundary.
  const std::size_t k = n < count ? n : count;
  check(lastCharacters(s, count - k) == s.substr(first.size()));
  check(firstCharacters(s, count) == s && lastCharacters(s, count) == s);
  if (valid) check(isValidUtf8(first));

  const std::string composed = nfc(s);
  if (valid) {
    check(isValidUtf8(composed));
    check(nfc(composed) == composed);
    check(longestMarkRun(composed) <= 30);
    check(kelvo::text::testing::compareText(s, composed) == 0);
  } else {
    check(composed == s);
  }

  std::string_view trimmed = trimWhitespaceAndNewlines(s);
  check(isSubstring(s, trimmed));
  check(trimWhitespaceAndNewlines(trimmed) == trimmed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = data[0] % 24;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> texts;
  for (std::size_t begin = 0; texts.size() < 3;) {
    std::size_t cut = input.find('\xFF', begin);
    texts.push_back(input.substr(begin, cut == std::string_view::npos ? std::string_view::npos : cut - begin));
    if (cut == std::string_view::npos) break;
    begin = cut + 1;
  }
  for (std::string_view s : texts) checkOne(s, n);

  using kelvo::text::testing::compareText;
  for (std::string_view a : texts) {
    check(compareText(a, a) == 0);
    for (std::string_view b : texts) {
      check(sign(compareText(a, b)) == -sign(compareText(b, a)));
      check((compareText(a, b) == 0) == (kelvo::text::nfc(a) == kelvo::text::nfc(b)));
      for (std::string_view c : texts)
        if (compareText(a, b) <= 0 && compareText(b, c) <= 0) check(compareText(a, c) <= 0);
    }
  }
  return 0;
}

// The one file that calls utf8proc.
#include "text/unicode.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kelvo::text {

namespace {

const utf8proc_uint8_t* bytes(std::string_view s) {
  return reinterpret_cast<const utf8proc_uint8_t*>(s.data());
}

// Text of ASCII and precomposed Hangul syllables (U+AC00 to U+D7A3) only is
// already in NFC: no two of these characters compose, and none decomposes
// under NFC. That covers most Korean text, which then skips normalisation.
bool isAsciiOrHangulSyllables(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0xEA || c > 0xED || s.size() - i < 3) return false;
    const auto c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
    if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return false;
    const std::uint32_t cp = (c & 0x0Fu) << 12 | (c1 & 0x3Fu) << 6 | (c2 & 0x3Fu);
    if (cp < 0xAC00 || cp > 0xD7A3) return false;
    i += 3;
  }
  return true;
}

// ASCII text whose characters are its bytes: everything but CR LF, which is one cluster.
bool isPlainAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c == '\r') return false;
  return true;
}

// Byte offsets at which a grapheme cluster starts, plus s.size() at the end.
// Invalid bytes count as one character each, so nothing is ever lost.
template <typename Visit>
void forEachBoundary(std::string_view s, Visit visit) {
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t len = utf8proc_iterate(bytes(s) + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (len <= 0) {
      len = 1;
      cp = -1;
    }
    bool boundary = previous < 0 || cp < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state);
    if (cp < 0) state = 0;
    if (boundary && !visit(i)) return;
    previous = cp;
    i += static_cast<std::size_t>(len);
  }
  visit(s.size());
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t len = utf8proc_iterate(bytes(s) + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (len <= 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::size_t characterCount(std::string_view s) {
  if (isPlainAscii(s)) return s.size();
  std::size_t count = 0;
  forEachBoundary(s, [&](std::size_t) { ++count; return true; });
  return count - 1;  // the end offset is not a character
}

std::string_view firstCharacters(std::string_view s, std::size_t n) {
  // Plain ASCII up to and including the byte after the cut: those bytes are
  // characters of their own, and nothing after them can join the last one.
  if (isPlainAscii(s.substr(0, n + 1))) return s.substr(0, n);
  std::size_t seen = 0, cut = s.size();
  forEachBoundary(s, [&](std::size_t offset) {
    if (seen == n) {
      cut = offset;
      return false;
    }
    ++seen;
    return true;
  });
  return s.substr(0, cut);
}

std::string_view lastCharacters(std::string_view s, std::size_t n) {
  if (isPlainAscii(s)) return s.size() <= n ? s : s.substr(s.size() - n);
  std::vector<std::size_t> starts;
  forEachBoundary(s, [&](std::size_t offset) { starts.push_back(offset); return true; });
  std::size_t characters = starts.size() - 1;
  if (characters <= n) return s;
  return s.substr(starts[characters - n]);
}

std::string nfc(std::string_view s) {
  if (isAsciiOrHangulSyllables(s)) return std::string(s);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t len = utf8proc_map(bytes(s), static_cast<utf8proc_ssize_t>(s.size()), &out,
                                      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(out);
  if (len < 0) return std::string(s);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
}

int compareText(std::string_view a, std::string_view b) {
  // UTF-8 byte order is code-point order, so after NFC a byte comparison suffices.
  if (isAsciiOrHangulSyllables(a) && isAsciiOrHangulSyllables(b)) return a.compare(b);
  return nfc(a).compare(nfc(b));
}

std::string_view trimWhitespaceAndNewlines(std::string_view s) {
  auto isSpace = [](utf8proc_int32_t cp) {
    if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029) return true;
    return utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
  };
  std::size_t begin = 0, end = s.size();
  // From the front: decode forward.
  while (begin < end) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t len = utf8proc_iterate(bytes(s) + begin, static_cast<utf8proc_ssize_t>(end - begin), &cp);
    if (len <= 0 || !isSpace(cp)) break;
    begin += static_cast<std::size_t>(len);
  }
  // From the back: step to the start of the last code point (continuation bytes are 10xxxxxx).
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    utf8proc_int32_t cp;
    utf8proc_ssize_t len = utf8proc_iterate(bytes(s) + start, static_cast<utf8proc_ssize_t>(end - start), &cp);
    if (len != static_cast<utf8proc_ssize_t>(end - start) || !isSpace(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace kelvo::text

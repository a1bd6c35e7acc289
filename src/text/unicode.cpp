// The one file that calls utf8proc.
#include "text/unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kelvo::text {

namespace {

const utf8proc_uint8_t* bytes(std::string_view s) { return reinterpret_cast<const utf8proc_uint8_t*>(s.data()); }

constexpr std::uint64_t kOnes = 0x0101010101010101, kHighBits = 0x8080808080808080;

/// Whether one of the eight bytes of `word` is `byte`.
bool hasByte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

/// How many bytes at the front of `s` are ASCII, counted eight at a time and
/// stopping at the first word that is not (so perhaps short of the first
/// byte that is not); with `noCr`, a carriage return stops it too.
std::size_t asciiPrefix(std::string_view s, bool noCr) {
  std::size_t i = 0;
  for (std::uint64_t word; s.size() - i >= 8; i += 8) {
    std::memcpy(&word, s.data() + i, 8);
    if ((word & kHighBits) != 0 || (noCr && hasByte(word, '\r'))) break;
  }
  return i;
}

// 3 when a precomposed Hangul syllable (U+AC00 to U+D7A3) starts at `i`,
// else 0.
std::size_t hangulSyllableAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0xEA || c > 0xED || s.size() - i < 3) return 0;
  const auto c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
  if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return 0;
  const std::uint32_t cp = (c & 0x0Fu) << 12 | (c1 & 0x3Fu) << 6 | (c2 & 0x3Fu);
  return cp >= 0xAC00 && cp <= 0xD7A3 ? 3 : 0;
}

// Text of ASCII and precomposed Hangul syllables only is already in NFC: no
// two of these characters compose, and none decomposes under NFC. That
// covers most Korean text, which then skips normalisation.
bool isAsciiOrHangulSyllables(std::string_view s) {
  for (std::size_t i = asciiPrefix(s, false); i < s.size();) {
    const std::size_t size = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : hangulSyllableAt(s, i);
    if (size == 0) return false;
    i += size;
  }
  return true;
}

// ASCII text whose characters are its bytes: everything but CR LF, which is one cluster.
bool isPlainAscii(std::string_view s) {
  for (std::size_t i = asciiPrefix(s, true); i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80 || s[i] == '\r') return false;
  return true;
}

bool isLeadByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// The size of the code point at `i` when it is a user-perceived character of
// its own whatever stands beside it, else 0: ASCII but CR, and precomposed
// Hangul syllables, none of which joins the one before it or after it (only
// jamo and marks join a syllable). Most Korean text is of this kind, and is
// then counted and cut by code points without utf8proc.
std::size_t characterOfItsOwnAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return c == '\r' ? 0 : 1;
  return hangulSyllableAt(s, i);
}

// The start of the code point that ends at `end` (> 0).
std::size_t codePointBefore(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && !isLeadByte(s[start])) --start;
  return start;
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

// utf8proc puts a run of combining marks into canonical order with an
// insertion-style sort, quadratic in the length of the run. Real text has short
// runs; a crafted one of tens of thousands of marks of two classes takes
// seconds. So before normalising, no run is let grow beyond 30 non-starters: a
// longer one is broken with U+034F COMBINING GRAPHEME JOINER, a starter that
// blocks reordering and composition and is otherwise ignorable (the
// stream-safe text format). Text without such a run is left untouched.
constexpr std::size_t kMaxNonStarters = 30;
constexpr std::string_view kCombiningGraphemeJoiner = "\xCD\x8F";

// How a character adds to a run of non-starters, counted in its compatibility
// decomposition (which is never shorter in non-starters than the canonical one).
struct NonStarters {
  std::size_t leading = 0;   // non-starters before its first starter
  std::size_t trailing = 0;  // non-starters after its last starter
  bool onlyNonStarters = false;
};

NonStarters nonStartersOf(utf8proc_int32_t cp) {
  // Most characters have no decomposition: a starter, or a mark on its own.
  const utf8proc_property_t* property = utf8proc_get_property(cp);
  if (property->decomp_seqindex == UINT16_MAX) {
    if (property->combining_class == 0) return {};
    return {1, 1, true};
  }
  utf8proc_int32_t decomposed[32];  // the longest decomposition of one character has 18
  int boundclass = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(
      cp, decomposed, 32, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT), &boundclass);
  NonStarters result;
  if (n <= 0 || n > 32) return result;
  const auto length = static_cast<std::size_t>(n);
  auto isNonStarter = [&](std::size_t i) { return utf8proc_get_property(decomposed[i])->combining_class != 0; };
  while (result.leading < length && isNonStarter(result.leading)) ++result.leading;
  result.onlyNonStarters = result.leading == length;
  while (result.trailing < length && isNonStarter(length - 1 - result.trailing)) ++result.trailing;
  return result;
}

// `s` with a grapheme joiner before every non-starter that would make a run
// longer than kMaxNonStarters; absent when none is needed or `s` is not valid UTF-8.
std::optional<std::string> withShortMarkRuns(std::string_view s) {
  std::optional<std::string> out;
  std::size_t run = 0, copied = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      run = 0;
      ++i;
      continue;
    }
    utf8proc_int32_t cp;
    const utf8proc_ssize_t len = utf8proc_iterate(bytes(s) + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (len <= 0) return std::nullopt;
    const NonStarters marks = nonStartersOf(cp);
    if (run + marks.leading > kMaxNonStarters) {
      if (!out) out.emplace().reserve(s.size() + s.size() / kMaxNonStarters + 2);
      out->append(s.substr(copied, i - copied));
      out->append(kCombiningGraphemeJoiner);
      copied = i;
      run = 0;
    }
    run = marks.onlyNonStarters ? run + marks.leading : marks.trailing;
    i += static_cast<std::size_t>(len);
  }
  if (out) out->append(s.substr(copied));
  return out;
}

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

std::string withValidUtf8(std::string_view s) {
  std::string valid;
  valid.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t len = static_cast<unsigned char>(s[i]) < 0x80
                               ? 1
                               : utf8proc_iterate(bytes(s) + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (len <= 0) {
      valid += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    valid.append(s.substr(i, static_cast<std::size_t>(len)));
    i += static_cast<std::size_t>(len);
  }
  return valid;
}

std::size_t characterCount(std::string_view s) {
  if (isPlainAscii(s)) return s.size();
  std::size_t count = 0, i = 0;
  for (std::size_t size; i < s.size() && (size = characterOfItsOwnAt(s, i)) != 0; i += size) ++count;
  if (i == s.size()) return count;
  count = 0;
  forEachBoundary(s, [&](std::size_t) {
    ++count;
    return true;
  });
  return count - 1;  // the end offset is not a character
}

std::string_view firstCharacters(std::string_view s, std::size_t n) {
  // Plain ASCII up to and including the byte after the cut: those bytes are
  // characters of their own, and nothing after them can join the last one.
  if (isPlainAscii(s.substr(0, n + 1))) return s.substr(0, n);
  // The same for characters of their own, each a code point.
  std::size_t i = 0, size = 1, seen = 0;
  for (; seen < n && i < s.size() && (size = characterOfItsOwnAt(s, i)) != 0; ++seen) i += size;
  if (size != 0 && (i == s.size() || characterOfItsOwnAt(s, i) != 0)) return s.substr(0, i);
  std::size_t cut = s.size();
  seen = 0;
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
  if (s.size() <= n) return s;  // no more characters than bytes
  // The last n bytes, after one more: where all of them are ASCII but CR,
  // each is a character.
  if (isPlainAscii(s.substr(s.size() - n - 1))) return s.substr(s.size() - n);
  // The last n code points, characters of their own, after one that is too.
  std::size_t cut = s.size(), seen = 0;
  for (; seen < n && cut > 0; ++seen) {
    const std::size_t start = codePointBefore(s, cut);
    if (characterOfItsOwnAt(s, start) != cut - start) break;
    cut = start;
  }
  if (cut == 0) return s;
  if (seen == n) {
    const std::size_t before = codePointBefore(s, cut);
    if (characterOfItsOwnAt(s, before) == cut - before) return s.substr(cut);
  }
  std::vector<std::size_t> starts;
  forEachBoundary(s, [&](std::size_t offset) {
    starts.push_back(offset);
    return true;
  });
  std::size_t characters = starts.size() - 1;
  if (characters <= n) return s;
  return s.substr(starts[characters - n]);
}

namespace {

// NFC of text that is not only ASCII and Hangul syllables.
std::string composed(std::string_view s) {
  const std::optional<std::string> safe = withShortMarkRuns(s);
  const std::string_view input = safe ? std::string_view(*safe) : s;
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t len = utf8proc_map(bytes(input), static_cast<utf8proc_ssize_t>(input.size()), &out,
                                      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(out);
  if (len < 0) return std::string(s);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
}

}  // namespace

std::string nfc(std::string_view s) { return isAsciiOrHangulSyllables(s) ? std::string(s) : composed(s); }

std::string_view nfc(std::string_view s, std::string& storage) {
  if (isAsciiOrHangulSyllables(s)) return s;
  storage = composed(s);
  return storage;
}

int testing::compareText(std::string_view a, std::string_view b) {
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

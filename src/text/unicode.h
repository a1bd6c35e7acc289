// Unicode text helpers over UTF-8 strings: user-perceived characters (extended
// grapheme clusters) and canonical composition. Backed by utf8proc; no tables
// of our own. Names and day keys are compared in text order: canonically
// equivalent texts are equal, others ordered by code point after NFC. The
// listing and the due labels compose each text once (nfc) and compare the
// bytes of the composed forms, which is that order, since UTF-8 byte order
// is code-point order; testing::compareText is the same order in one call.
#ifndef KELVO_TEXT_UNICODE_H
#define KELVO_TEXT_UNICODE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::text {

/// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s);

/// `s` with each byte that begins no strict UTF-8 sequence replaced by U+FFFD,
/// for a text of the system's own (a file path) shown inside a message.
std::string withValidUtf8(std::string_view s);

/// Number of extended grapheme clusters in `s`.
std::size_t characterCount(std::string_view s);
/// The first `n` user-perceived characters of `s` (all of it when shorter).
std::string_view firstCharacters(std::string_view s, std::size_t n);
/// The last `n` user-perceived characters of `s` (all of it when shorter).
std::string_view lastCharacters(std::string_view s, std::size_t n);

/// Canonical composition (NFC), in time linear in the size of `s`: a run of
/// more than 30 combining marks (non-starters) is first broken by U+034F
/// COMBINING GRAPHEME JOINER into runs of at most 30, as the stream-safe text
/// format does. Returns `s` unchanged when it is not valid UTF-8.
std::string nfc(std::string_view s);
/// The same as a view: `s` itself where a quick look tells that it is in NFC
/// (text of ASCII and precomposed Hangul syllables only), else the NFC form
/// written into `storage`.
std::string_view nfc(std::string_view s, std::string& storage);

/// Removes from both ends the white space and line ends: tab, LF, VT, FF, CR,
/// U+0085, the space separators (Zs) and U+2028/U+2029.
std::string_view trimWhitespaceAndNewlines(std::string_view s);

/// For tests and fuzz targets, which hold the product's comparisons to it.
namespace testing {

/// Text order: canonically equivalent strings are equal; otherwise code-point
/// order after NFC, a proper prefix first. Negative, zero or positive.
/// Marks beyond the 30th of one run are not reordered across the joiner that
/// nfc inserts, so two such texts that differ only in the order of their marks
/// there can differ; no written language has runs of that length.
int compareText(std::string_view a, std::string_view b);

}  // namespace testing

}  // namespace kelvo::text

#endif

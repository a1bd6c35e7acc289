// What the decoder's two paths share, for the files of src/json/ alone: the
// memory allowance of a text, number literals, and the literal-reading path.
#ifndef KELVO_JSON_DECODING_H
#define KELVO_JSON_DECODING_H

#include "json/decode.h"
#include "json/tree.h"

#include <simdjson.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::json::decoding {

inline constexpr double kMinInt64 = -9223372036854775808.0;  // -2^63

inline std::size_t saturatingAdd(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

inline std::size_t saturatingTimes(std::size_t factor, std::size_t n) {
  return n > std::numeric_limits<std::size_t>::max() / factor ? std::numeric_limits<std::size_t>::max() : factor * n;
}

/// All the memory that decoding `size` bytes may take, the text included.
inline std::size_t allowanceFor(std::size_t size) { return saturatingAdd(saturatingTimes(8, size), kDecodeSlack); }

/// What the allowance of a text of `size` bytes leaves for its decoded value
/// once simdjson has touched `touched` bytes beside the text; 0 for nothing.
inline std::size_t roomForValue(std::size_t size, std::size_t touched) {
  const std::size_t spent = saturatingAdd(touched, size), allowance = allowanceFor(size);
  return spent < allowance ? allowance - spent : 0;
}

/// A bound on what simdjson's parse of `text` touches: its index and tape,
/// the strings, and its copy of the text unless `room` (zero bytes readable
/// after the text) lets it parse the text where it stands.
std::size_t simdjsonCost(std::string_view text, std::size_t room);

/// Whether simdjson's error says that the text is not JSON. Any other (a
/// number it cannot carry, a nesting it counts otherwise, a limit of its
/// own) leaves the verdict to Boost.JSON's parser.
bool malformed(simdjson::error_code error);

/// Parses `text` with simdjson (a text that starts with a byte order mark is
/// refused as malformed): with the parser kept from one text to the next, or, for a text that may touch more
/// (`touched`, its simdjsonCost) than that parser is let keep, with one of its own in `own`. `root` is good until the
/// next parse with the kept parser, or until `own` goes.
simdjson::error_code parseWithSimdjson(std::string_view text, std::size_t room, std::size_t touched,
                                       std::optional<simdjson::dom::parser>& own, simdjson::dom::element& root);

/// The offset of the quote that closes the string around `from`, or the
/// text's end: the first quote after it with an even run of backslashes before.
std::size_t closingQuote(std::string_view text, std::size_t from);

/// The double a number literal stands for, correctly rounded; a literal below
/// -2^63 that rounds to -2^63 becomes the next double below, so that it stays
/// outside the integers. Absent beyond the double range, and for a text that
/// is no JSON number.
std::optional<double> numberOf(std::string_view literal);

/// The text with every number whose exponent has more digits than Boost.JSON's
/// parser counts written as the double it stands for (a zero, in any text of
/// a sane size), which the parser then reads as the same double. Absent when
/// one of them stands for no double (beyond the range, or no number at all),
/// and when there is none, as the text is then refused for another reason.
std::optional<std::string> withCountableExponents(std::string_view text);

/// Decodes `text` with Boost.JSON's parser, every number re-read from its
/// literal, into a fresh tree within the text's whole allowance; null where
/// it is not JSON or needs more.
std::unique_ptr<Tree> decodeExactly(std::string_view text);

}  // namespace kelvo::json::decoding

#endif

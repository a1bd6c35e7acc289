// What the decoder's two paths share, for the files of src/json/ alone: the
// memory allowance of a text, number literals, and the literal-reading path.
#ifndef KELVO_JSON_DECODING_H
#define KELVO_JSON_DECODING_H

#include "json/decode.h"
#include "json/tree.h"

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

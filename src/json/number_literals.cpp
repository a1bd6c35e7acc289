// Number literals read exactly: what a literal stands for, and the rewrite of
// exponents too long for Boost.JSON's parser to count.
#include "json/decoding.h"

#include <simdjson.h>

#include <cmath>
#include <cstdio>

namespace kelvo::json::decoding {

namespace {

namespace sj = simdjson;

/// True when the number `literal` (valid JSON) lies below -2^63. Only called for
/// literals that round to -2^63, so the digits are compared, never converted.
bool belowMinInt64(std::string_view literal) {
  if (literal.empty() || literal[0] != '-') return false;
  std::string digits;  // significant digits, without the decimal point
  long long pointAt = 0;  // the decimal point sits after this many of `digits`
  bool seenPoint = false;
  std::size_t i = 1;
  for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
    char c = literal[i];
    if (c == '.') {
      seenPoint = true;
    } else if (digits.empty() && c == '0') {
      if (seenPoint) --pointAt;  // a leading zero after the point shifts it
    } else {
      digits += c;
      if (!seenPoint) ++pointAt;
    }
  }
  long long exponent = 0;
  if (i < literal.size()) {
    bool negative = false;
    for (++i; i < literal.size(); ++i) {
      char c = literal[i];
      if (c == '-')
        negative = true;
      else if (c >= '0' && c <= '9' && exponent < 1'000'000)
        exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return false;
  static constexpr std::string_view kTwoTo63 = "9223372036854775808";  // 19 digits
  long long magnitude = pointAt + exponent;  // digits before the point
  if (magnitude != static_cast<long long>(kTwoTo63.size())) return magnitude > static_cast<long long>(kTwoTo63.size());
  int order = digits.compare(0, kTwoTo63.size(), kTwoTo63);
  return order > 0 || (order == 0 && digits.size() > kTwoTo63.size());
}

/// The digits of a number literal's exponent, leading zeros left out; empty
/// when it has none.
std::string_view exponentDigits(std::string_view literal) {
  std::size_t e = literal.find_first_of("eE");
  if (e == std::string_view::npos) return {};
  std::string_view digits = literal.substr(e + 1);
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

}  // namespace

std::size_t closingQuote(std::string_view text, std::size_t from) {
  for (std::size_t i = from; (i = text.find('"', i)) != std::string_view::npos; ++i) {
    std::size_t backslashes = 0;
    while (i > backslashes && text[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return i;
  }
  return text.size();
}

std::optional<double> numberOf(std::string_view literal) {
  // simdjson reads a lone number only with room after it; an integer literal
  // is read as a decimal so that it needs no 64-bit range. A literal of
  // thousands of digits gets a text and a parser of its own, so that what is
  // kept from one literal to the next stays small.
  constexpr std::size_t kKeptSize = 4096;
  thread_local std::string keptText;
  std::string ownText;
  std::string& padded = literal.size() < kKeptSize - 8 ? keptText : ownText;
  padded.clear();  // not assign("["): GCC 12 warns of a bogus overlap there at -O3
  padded.push_back('[');
  padded.append(literal);
  if (literal.find_first_of(".eE") == std::string_view::npos) padded.append(".0");
  padded.append("]");
  thread_local sj::dom::parser kept(kKeptSize);
  std::optional<sj::dom::parser> own;
  sj::dom::parser& parser = padded.size() <= kKeptSize ? kept : own.emplace();
  sj::dom::array array;
  if (parser.parse(padded).get(array) != sj::SUCCESS || array.size() != 1) return std::nullopt;
  double d;
  if (array.at(0).get_double().get(d) != sj::SUCCESS) return std::nullopt;
  if (d == kMinInt64 && belowMinInt64(literal)) d = std::nextafter(d, -INFINITY);
  return d;
}

std::optional<std::string> withCountableExponents(std::string_view text) {
  constexpr std::size_t kCountable = 9;  // below INT_MAX, which Boost.JSON's counter holds
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  std::size_t copied = 0;  // text before this offset is in `out`
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      i = closingQuote(text, i + 1) + 1;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = text.find_first_not_of("+-.eE0123456789", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view literal = text.substr(i, end - i);
    if (exponentDigits(literal).size() > kCountable) {
      auto d = numberOf(literal);
      if (!d) return std::nullopt;
      // Such a number is a zero (a larger one overflows): written as the
      // shortest literal of the same double, so the rewrite is never longer
      // than the text.
      char written[40] = "0e0";
      if (*d != 0)
        std::snprintf(written, sizeof written, "%.17e", *d);
      else if (std::signbit(*d))
        std::snprintf(written, sizeof written, "-0e0");
      out.append(text.substr(copied, i - copied));
      out.append(written);
      copied = end;
      changed = true;
    }
    i = end;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

}  // namespace kelvo::json::decoding

// Encoding: compact JSON text in raw UTF-8, and the string escaper that
// writes a text straight into a line being built. Encoding, like building
// any value, allocates and may throw std::bad_alloc; the read loop is where
// that is caught.
#ifndef KELVO_JSON_ENCODE_H
#define KELVO_JSON_ENCODE_H

#include "json/value.h"

#include <string>
#include <string_view>

namespace kelvo::json {

/// Compact JSON text in raw UTF-8: no white space, no line feed, non-ASCII
/// characters written as themselves.
std::string encode(const Value& value);
std::string encode(const Object& object);
std::string encode(const Array& array);

/// The compact JSON text of `object` with the members of `set` put into it as
/// assignments would (a member of the same key takes the new value where it
/// stands, the others follow in order), and a line feed. It is written in one
/// pass into a buffer sized from the strings, so a large string argument is
/// neither copied into a second object nor followed by unused room.
std::string encodeLine(const Object& object, const Object& set);

/// Appends `text` as a JSON string literal, byte for byte as encode() writes
/// a string: `"` and `\` escaped, control characters as \b \t \n \f \r or
/// \u00xx, everything else (a slash, DEL, every non-ASCII byte) as it is.
void appendString(std::string& out, std::string_view text);
/// The same without the quotes around it, so that a string literal can be
/// written from several pieces.
void appendStringContent(std::string& out, std::string_view text);

}  // namespace kelvo::json

#endif

// The companion app's answers as the tests read them, {"success":true,
// "data":{...}} or {"success":false,"error":"..."}, whether they come from the
// stand-in's store itself or over a socket.
#ifndef KELVO_TESTS_SUPPORT_ANSWERS_H
#define KELVO_TESTS_SUPPORT_ANSWERS_H

#include "json/value.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::test {

/// The JSON object in `text`, copied out; empty, with a test failure, when it is none.
json::Object parseObject(std::string_view text);

/// Whether the answer's "success" is true.
bool succeeded(const json::Object& answer);

/// The string "data".`key`; "<absent>" when there is none.
std::string dataString(const json::Object& answer, std::string_view key);

/// The answer's "error"; "" when there is none.
std::string errorText(const json::Object& answer);

/// The array "data".`key`; empty, with a test failure, when there is none.
const json::Array& dataArray(const json::Object& answer, std::string_view key);

/// Whether `s` is `length` lowercase hexadecimal digits.
bool isLowerHex(std::string_view s, std::size_t length);

}  // namespace kelvo::test

#endif

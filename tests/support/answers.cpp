#include "support/answers.h"

#include "json/decode.h"
#include "json/document.h"
#include "json/encode.h"
#include "json/read.h"

#include <gtest/gtest.h>

namespace kelvo::test {

json::Object parseObject(std::string_view text) {
  auto object = json::decodeObject(text);
  EXPECT_TRUE(object) << text;
  return object ? json::copyOf(*object) : json::Object();
}

bool succeeded(const json::Object& answer) { return json::getBool(answer, "success") == true; }

std::string dataString(const json::Object& answer, std::string_view key) {
  const json::Object* data = json::getObject(answer, "data");
  auto value = data ? json::getString(*data, key) : std::nullopt;
  return value ? std::string(*value) : "<absent>";
}

std::string errorText(const json::Object& answer) { return std::string(json::getString(answer, "error").value_or("")); }

const json::Array& dataArray(const json::Object& answer, std::string_view key) {
  static const json::Array empty;
  const json::Object* data = json::getObject(answer, "data");
  const json::Array* array = data ? json::getArray(*data, key) : nullptr;
  EXPECT_TRUE(array) << json::encode(answer);
  return array ? *array : empty;
}

bool isLowerHex(std::string_view s, std::size_t length) {
  return s.size() == length && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace kelvo::test

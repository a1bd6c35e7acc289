// Typed reads and strict decoding of the JSON value model.
#include "json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::json {
namespace {

Object obj(std::string_view text) {
  auto o = decodeObject(text);
  EXPECT_TRUE(o) << text;
  return o.value_or(Object{});
}

TEST(Decode, StrictUtf8JsonWithAnObjectOrArrayOnTop) {
  struct Case {
    std::string text;
    bool object, container;
  };
  const Case cases[] = {
      {R"({"a":1})", true, true},
      {" \t\r{\"a\":1}\r ", true, true},  // white space around the value
      {"[1,2]", false, true},
      {"7", false, false},
      {R"("s")", false, false},
      {"", false, false},
      {"   ", false, false},
      {R"({"a":1)", false, false},
      {R"({"a":1,})", false, false},     // no trailing commas
      {"{\"a\":\"\xff\"}", false, false},  // invalid UTF-8
      {"{\"a\":\"\xc0\xaf\"}", false, false},  // overlong '/'
      {"{\"a\":\"\xed\xa0\x80\"}", false, false},  // encoded surrogate
      {"{\"\xc3\x28\":1}", false, false},  // invalid UTF-8 in a key
      {std::string("{\"a\":1}\0", 8), false, false},  // NUL after the value
      {"{\"a\":\"\\u0000\"}", true, true},  // an escaped NUL is fine
      {"{} {}", false, false},
      {"{/*c*/}", false, false},
      {R"({"a":[1e400]})", false, false},  // beyond the double range
      {R"({"a":{"b":-1e999}})", false, false},
      {R"({"a":1e308,"b":1e-400})", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodeObject(c.text).has_value(), c.object);
    EXPECT_EQ(decodeContainer(c.text).has_value(), c.container);
  }
}

TEST(Decode, NestingUpToTheLimitOnly) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(decodeContainer(nested(kMaxDepth)));
  EXPECT_FALSE(decodeContainer(nested(kMaxDepth + 1)));
  EXPECT_FALSE(decodeContainer(nested(1'000'000)));
}

TEST(TypedReads, MissingAndWrongTypeAreAlikeAbsent) {
  Object o = obj(R"({"s":"x","e":"","n":3,"f":2.0,"g":2.5,"big":9223372036854775808,"min":-9223372036854775808,
    "huge":1e300,"t":true,"one":1,"zero":0.0,"two":2,"o":{},"so":[{},{}],"mixed":[{},1],"ss":["a",""],"sn":["a",1],"empty":[]})");
  EXPECT_EQ(getString(o, "s"), "x");
  EXPECT_EQ(getString(o, "e"), "");
  EXPECT_FALSE(getString(o, "n"));
  EXPECT_FALSE(getString(o, "missing"));

  EXPECT_EQ(getInteger(o, "n"), 3);
  EXPECT_EQ(getInteger(o, "f"), 2);
  EXPECT_FALSE(getInteger(o, "g"));
  EXPECT_FALSE(getInteger(o, "big"));  // 2^63 does not fit
  EXPECT_EQ(getInteger(o, "min"), INT64_MIN);
  EXPECT_FALSE(getInteger(o, "huge"));
  EXPECT_FALSE(getInteger(o, "s"));

  EXPECT_EQ(getBool(o, "t"), true);
  EXPECT_EQ(getBool(o, "one"), true);
  EXPECT_EQ(getBool(o, "zero"), false);
  EXPECT_FALSE(getBool(o, "two"));
  EXPECT_FALSE(getBool(o, "s"));

  EXPECT_TRUE(getObject(o, "o"));
  EXPECT_FALSE(getObject(o, "so"));
  EXPECT_TRUE(getObjectArray(o, "so"));
  EXPECT_TRUE(getObjectArray(o, "empty"));
  EXPECT_FALSE(getObjectArray(o, "mixed"));
  EXPECT_TRUE(getStringArray(o, "ss"));
  EXPECT_TRUE(getStringArray(o, "empty"));
  EXPECT_FALSE(getStringArray(o, "sn"));
  EXPECT_FALSE(getStringArray(o, "s"));
}

TEST(Encode, CompactRawUtf8OnOneLine) {
  Object o;
  o["text"] = "할 일 🔴\nline \"q\" \\ /path";
  o["n"] = 7;
  std::string out = encode(o);
  EXPECT_EQ(out.find('\n'), std::string::npos);
  EXPECT_EQ(out.find(' ', out.find("\"n\"")), std::string::npos);
  EXPECT_NE(out.find("할 일 🔴"), std::string::npos) << out;  // not \u escapes
  EXPECT_NE(out.find("\\n"), std::string::npos);
  EXPECT_EQ(*decodeObject(out), o);  // reads back as the same value
}

}  // namespace
}  // namespace kelvo::json

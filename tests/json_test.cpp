// Typed reads and strict decoding of the JSON value model.
#include "json/decode.h"
#include "json/document.h"
#include "json/encode.h"
#include "json/read.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::json {
namespace {

using test::denseArray;

Object obj(std::string_view text) {
  auto o = decodeObject(text);
  EXPECT_TRUE(o) << text;
  return o ? copyOf(*o) : Object{};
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
      {"\xef\xbb\xbf{\"a\":1}", false, false},  // a byte order mark, which newer simdjson skips
      {"{/*c*/}", false, false},
      {R"({"a":[1e400]})", false, false},  // beyond the double range
      {R"({"a":{"b":-1e999}})", false, false},
      {R"({"a":1e308,"b":1e-400})", true, true},
      {R"({"a":0e2147483648,"b":-1e-2147483649})", true, true},  // zeros, however long the exponent
      {R"({"a":1e2147483648})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodeObject(c.text).has_value(), c.object);
    EXPECT_EQ(decodeContainer(c.text).has_value(), c.container);
  }
}

/// The same text with an integer beyond 64 bits put first into its top-level
/// container, which the decoder hands to its second, literal-reading parser:
/// every rule must hold there too.
std::string withBigInteger(std::string_view text) {
  std::size_t open = text.find_first_of("{[");
  if (open == std::string_view::npos) return std::string(text);
  std::size_t next = text.find_first_not_of(" \t\r\n", open + 1);
  bool empty = next != std::string_view::npos && (text[next] == '}' || text[next] == ']');
  std::string big = text[open] == '{' ? R"("big":-99999999999999999999)" : "-99999999999999999999";
  return std::string(text.substr(0, open + 1)) + big + (empty ? "" : ",") + std::string(text.substr(open + 1));
}

/// The same text padded to more than 16 MiB, which the decoder reads with
/// Boost.JSON's parser alone.
std::string large(std::string_view text) {
  std::size_t open = text.find('{');
  if (open == std::string_view::npos) return std::string(text);
  std::size_t next = text.find_first_not_of(" \t\r\n", open + 1);
  bool empty = next != std::string_view::npos && text[next] == '}';
  return std::string(text.substr(0, open + 1)) + "\"pad\":\"" + std::string((16 << 20) + 1, 'p') + "\"" +
         (empty ? "" : ",") + std::string(text.substr(open + 1));
}

TEST(Decode, EveryPathKeepsTheRules) {
  const char* cases[] = {
      R"({"a":1})",
      " \t\r\n{\"a\":[1,2]}\r\n",
      R"({"a":1,})",
      R"({"a":[1,]})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":-})",
      R"({"a":.5})",
      R"({"a":1e})",
      R"({"a":+1})",
      R"({"a":tru})",
      R"({"a":nul})",
      R"({"a":"\x"})",
      R"({"a":"\ud800"})",
      "{\"a\":\"\t\"}",
      "{\"a\":\"\xff\"}",
      "{\"a\":1}\f",
      "{\"a\":1}\v",
      R"({"a":1}x)",
      R"({'a':1})",
      R"({"a" 1})",
      R"({"a":1 "b":2})",
      R"({"a":[1e400]})",
      R"({"a":-1e400})",
      R"({"a":1e-400})",
      R"({"a":0e7777777777})",
      R"({"a":1e-7777777777})",
      R"({"a":0.0})",
      R"({"a":-0e1})",
      "{} {}",
      "{/*c*/}",
      "[1,2]",
      "[]",
      "{}",
      "\xef\xbb\xbf[1]",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    bool accepted = decodeContainer(text).has_value();
    // A text too large for simdjson meets the same parser as this one.
    EXPECT_EQ(decodeContainer(withBigInteger(text)).has_value(), accepted) << withBigInteger(text);
  }
  for (std::string text :
       {std::string(R"({"a":1,"a":2})"), withBigInteger(R"({"a":1,"a":2})"), large(R"({"a":1,"a":2})")})
    EXPECT_EQ(getInteger(obj(text), "a"), 2) << "a repeated key keeps its last member, as Boost.JSON does";
}

/// A string literal of about `size` bytes and the string it stands for, made of
/// every kind of escape and of multi-byte characters, so that chunk and part
/// boundaries fall everywhere in it; `lead` starts it with an escape.
std::pair<std::string, std::string> longLiteral(std::size_t size, bool lead) {
  using namespace std::string_view_literals;
  static const std::pair<std::string_view, std::string_view> pieces[] = {
      {"\\n", "\n"},
      {"메모 ", "메모 "},
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\u00e9", "é"},
      {"\\ud83d\\ude00", "😀"},
      {"line 0123456789", "line 0123456789"},
      {"\\/", "/"},
      {"\\t\\u0000", "\t\0"sv},
  };
  std::string literal = "\"", value;
  for (std::size_t i = lead ? 0 : 1; literal.size() < size; i = (i + 1) % std::size(pieces)) {
    literal += pieces[i].first;
    value += pieces[i].second;
  }
  literal += "\\\\\"";  // an escaped backslash right before the closing quote
  value += '\\';
  return {literal, value};
}

TEST(Decode, LongStringsComeOutWholeOnEveryPath) {
  auto [one, first] = longLiteral(3 << 20, true);
  auto [two, second] = longLiteral((2 << 20) + 12345, false);
  // The first "a" is dropped for the second; the first string is also in "b".
  std::string text = "{\"a\":" + one + ",\"a\":" + two + ",\"b\":[" + one + ",\"x\"]," + two + ":1}";
  for (const std::string& t : {text, withBigInteger(text), large(text)}) {
    Object o = obj(t);
    EXPECT_EQ(getString(o, "a"), second);
    const Array* b = getStringArray(o, "b");
    ASSERT_TRUE(b && b->size() == 2);
    EXPECT_EQ(asString((*b)[0]), first);
    EXPECT_EQ(asString((*b)[1]), "x");
    EXPECT_EQ(getInteger(o, second), 1);  // a long key
  }
}

/// Literals at the edges of the 64-bit integers, as integers, decimals and
/// with exponents: the kind and value each decodes to, alike on every path.
TEST(Decode, NumbersKeepTheirKindAndAreCorrectlyRounded) {
  enum Kind { kInt, kUint, kDouble };
  struct Case {
    const char* literal;
    Kind kind;
    std::optional<std::int64_t> integer;  // what asInteger reads
  };
  const Case cases[] = {
      {"0", kInt, 0},
      {"-0", kInt, 0},
      {"9223372036854775807", kInt, INT64_MAX},
      {"9223372036854775808", kUint, std::nullopt},
      {"18446744073709551615", kUint, std::nullopt},
      {"18446744073709551616", kDouble, std::nullopt},
      {"-9223372036854775808", kInt, INT64_MIN},
      {"-9223372036854775809", kDouble, std::nullopt},
      {"-9223372036854776832", kDouble, std::nullopt},  // halfway to the next double: rounds to -2^63
      {"-99999999999999999999", kDouble, std::nullopt},
      {"-9223372036854775808.0", kDouble, INT64_MIN},
      {"-9223372036854775808.000000000000000000001", kDouble, std::nullopt},
      {"-9223372036854775807.5", kDouble, INT64_MIN},  // inside the range, rounds onto -2^63
      {"-9.223372036854775808e18", kDouble, INT64_MIN},
      {"-92233720368547758080e-1", kDouble, INT64_MIN},
      {"-0.9223372036854775808e19", kDouble, INT64_MIN},
      {"-9.223372036854775809e18", kDouble, std::nullopt},
      {"-9.2233720368547758081E+18", kDouble, std::nullopt},
      {"-922337203685477580.9e1", kDouble, std::nullopt},
      {"9.2233720368547748e18", kDouble, 9223372036854774784},  // the double nearest, not a neighbour
      {"9223372036854774784.0", kDouble, 9223372036854774784},
      {"9.223372036854775807e18", kDouble, std::nullopt},  // rounds to 2^63
      {"9.223372036854775808e18", kDouble, std::nullopt},
      {"0e400", kDouble, 0},  // zero, however large the exponent
      {"-0e2023", kDouble, 0},
      {"0e2147483648", kDouble, 0},
      {"1e-2147483648", kDouble, 0},
      {"0.0e5000000000", kDouble, 0},
      {"-1e-99999999999999999999", kDouble, 0},
      {"0e+000000000000000000001", kDouble, 0},
      {"2.0", kDouble, 2},
      {"1e1", kDouble, 10},
      {"2.5", kDouble, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    std::string text = std::string(R"({"n":)") + c.literal + "}";
    Object plain = obj(text);
    const Value& n = plain.at("n");
    EXPECT_EQ(n.kind(), c.kind == kInt    ? boost::json::kind::int64
                        : c.kind == kUint ? boost::json::kind::uint64
                                          : boost::json::kind::double_);
    EXPECT_EQ(asInteger(n), c.integer);
    for (const std::string& other : {withBigInteger(text), large(text)}) {
      Object o = obj(other);
      EXPECT_EQ(o.at("n"), n) << "another path decodes it otherwise";
      if (o.at("n").is_double() && n.is_double()) {
        EXPECT_EQ(o.at("n").get_double(), n.get_double());
      }
    }
  }
}

/// `levels` containers, one inside the other, around `innermost`: arrays,
/// objects or the two in turn.
std::string nested(std::size_t levels, std::string_view shape, std::string_view innermost) {
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    bool object = shape == "objects" || (shape == "mixed" && i % 2 == 1);
    open += object ? R"({"a":)" : "[";
    close.insert(0, object ? "}" : "]");
  }
  return open + std::string(innermost) + close;
}

TEST(Decode, ZerosKeepTheirSignOnEveryPath) {
  for (const char* literal : {"0e2147483648", "-0e99999999999", "-1e-2147483648", "-0.0e5000000000"}) {
    std::string text = std::string(R"({"n":)") + literal + "}";
    for (const std::string& t : {text, withBigInteger(text), large(text)}) {
      Document d = decodeObject(t);
      ASSERT_TRUE(d && d->at("n").is_double()) << literal;
      EXPECT_EQ(d->at("n").get_double(), 0.0);
      EXPECT_EQ(std::signbit(d->at("n").get_double()), literal[0] == '-') << literal;
    }
  }
}

TEST(Decode, AValueTooLargeForItsTextsAllowanceIsRefused) {
  // 16 bytes a value in a text of 2 bytes a value, and as many again on the
  // way: more than eight times the text, once the slack is used up.
  const std::size_t over = kDecodeSlack / 5, under = kDecodeSlack / 40;
  EXPECT_FALSE(decodeContainer(denseArray(over)));
  EXPECT_FALSE(decodeContainer(withBigInteger(denseArray(over))));
  EXPECT_FALSE(decodeContainer(R"({"pad":")" + std::string(17 << 20, 'p') + R"(","a":)" + denseArray(2 * over) + "}"));
  const std::string dense = denseArray(under);
  Decoded small = decodeContainer(dense);
  ASSERT_TRUE(small);
  EXPECT_EQ(small.root().as_array().size(), dense.size() / 2);
  EXPECT_TRUE(decodeContainer(withBigInteger(denseArray(under))));
  // Strings cost little beside their text: a long one always decodes.
  EXPECT_TRUE(decodeObject(R"({"s":")" + std::string(4 * kDecodeSlack, 's') + "\"}"));
}

TEST(Decode, NestingUpToTheLimitOnlyWhateverStandsInnermost) {
  // An empty container innermost is a level of its own; a scalar is none.
  struct Case {
    const char* shape;
    const char* innermost;
    std::size_t levelsOutside;  // the innermost container counts too
  };
  const Case cases[] = {
      {"arrays", "1", 0},   {"arrays", "[]", 1},  {"arrays", "{}", 1}, {"arrays", "\"s\"", 0}, {"objects", "null", 0},
      {"objects", "{}", 1}, {"objects", "[]", 1}, {"mixed", "1", 0},   {"mixed", "[]", 1},     {"mixed", "{}", 1},
  };
  for (const Case& c : cases) {
    for (std::size_t levels : {kMaxDepth, kMaxDepth + 1}) {
      // A top-level object around it, as a request line has.
      std::string text = R"({"x":)" + nested(levels - 1 - c.levelsOutside, c.shape, c.innermost) + "}";
      SCOPED_TRACE(std::string(c.shape) + " around " + c.innermost + ", levels " + std::to_string(levels));
      for (const std::string& t : {text, withBigInteger(text), large(text)})
        EXPECT_EQ(decodeContainer(t).has_value(), levels == kMaxDepth) << t.substr(0, 40);
    }
  }
  EXPECT_FALSE(decodeContainer(std::string(1'000'000, '[') + std::string(1'000'000, ']')));
  EXPECT_FALSE(decodeContainer(withBigInteger(std::string(1'000'000, '[') + std::string(1'000'000, ']'))));
}

// A decoded tree lives in an arena that its parts share: a moved Document,
// or one assigned over another, reads the same nodes; copyOf gives values of
// their own, and a part copied the natural way keeps the arena. The
// sanitizer run catches a part left pointing into a freed arena; the text is
// larger than the arena's first block.
TEST(Document, MovesKeepTheTreeAndCopiesOutliveIt) {
  const std::string longText(5000, 'x');
  const std::string text = R"({"s":")" + longText + R"(","a":[{"k":"v"}],"n":-7})";
  for (const std::string& t : {text, withBigInteger(text), large(text)}) {
    Document first = decodeObject(t);
    ASSERT_TRUE(first);
    const Value* s = first->if_contains("s");
    Document moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved->if_contains("s"), s);  // the same node: nothing was copied

    Document other = decodeObject(R"({"x":"y"})");
    other = std::move(moved);
    EXPECT_FALSE(moved);
    EXPECT_EQ(other->if_contains("s"), s);

    Value whole = copyOf(*getValue(*other, "s"));
    Object object = copyOf(*other);
    Array array = copyOf(*getArray(*other, "a"));
    other = Document();
    EXPECT_FALSE(other);
    EXPECT_EQ(asString(whole), longText);
    EXPECT_EQ(getString(object, "s"), longText);
    EXPECT_EQ(getInteger(object, "n"), -7);
    EXPECT_EQ(getString(array.at(0).as_object(), "k"), "v");
    object["more"] = "grows in its own memory";
    EXPECT_EQ(getString(object, "more"), "grows in its own memory");
  }

  // A part moved into a container of the tree's own storage is a real move,
  // good while the Document lives; moved into the default heap it is a copy
  // that outlives it.
  Document document = decodeObject(text);
  ASSERT_TRUE(document);
  Object shared = objectBeside(*document);
  shared["s"] = std::move((*document)["s"]);
  EXPECT_EQ(getString(shared, "s"), longText);
  Object own;
  own["a"] = std::move((*document)["a"]);
  own["s"] = std::move(shared["s"]);
  shared = Object();
  document = Document();
  EXPECT_EQ(getString(own, "s"), longText);
  EXPECT_EQ(getString(getArray(own, "a")->at(0).as_object(), "k"), "v");

  // The most natural line, a copy-constructed part, outlives its Document.
  std::optional<Value> part;
  auto firstOf = [](const Document& d) -> Value { return d->at("a").as_array().at(0); };
  for (const std::string& t : {text, withBigInteger(text), large(text)}) {
    Document d = decodeObject(t);
    ASSERT_TRUE(d);
    part.emplace(d->at("s"));
    Value first = firstOf(d);
    d = Document();
    EXPECT_EQ(asString(*part), longText);
    EXPECT_EQ(getString(first.as_object(), "k"), "v");
  }

  EXPECT_EQ(decodeObject(R"({"a":[1]})"), obj(R"({"a":[1]})"));
  EXPECT_NE(decodeObject(R"({"a":[2]})"), obj(R"({"a":[1]})"));
  EXPECT_NE(decodeObject("[1]"), Object());
}

// A Document holds an object or nothing, whichever way it is made, so that
// *document is never an array's root read as an object; a Decoded holds
// either kind of container.
TEST(Document, HoldsAnObjectOrNothing) {
  struct Case {
    std::string text;
    bool object;
  };
  const Case cases[] = {
      {"[1]", false},
      {"[]", false},
      {R"([{"a":1}])", false},
      {"[" + std::string(5000, ' ') + "{}]", false},  // past the arena's first block
      {"{}", true},
      {R"({"a":[1]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Decoded decoded = decodeContainer(c.text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.root().is_object(), c.object);
    EXPECT_EQ(decoded.root().is_array(), !c.object);
    const Document fromDecoded(std::move(decoded));
    const Document fromText = decodeObject(c.text);
    EXPECT_EQ(fromDecoded.has_value(), c.object);
    EXPECT_EQ(fromText.has_value(), c.object);
    if (c.object) {
      EXPECT_EQ(*fromDecoded, *fromText);
    }
  }
  Document moved = decodeObject("{}");
  moved = Document(decodeContainer("[{}]"));
  EXPECT_FALSE(moved);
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

TEST(Encode, ALineWithMembersSetWhereTheyStandOrAfter) {
  Object o = obj(R"({"b":"x\ny","action":1,"c":[1,{"d":null}]})");
  Object set = obj(R"({"action":"create","token":"t"})");
  EXPECT_EQ(encodeLine(o, set), R"({"b":"x\ny","action":"create","c":[1,{"d":null}],"token":"t"})"
                                "\n");
  EXPECT_EQ(encodeLine(o, {}), encode(o) + "\n");
  EXPECT_EQ(encodeLine({}, set), encode(set) + "\n");
  EXPECT_EQ(encodeLine({}, {}), "{}\n");
}

}  // namespace
}  // namespace kelvo::json

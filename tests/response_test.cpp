// The id echo rule and the shape of every response line.
#include "json/decode.h"
#include "json/document.h"
#include "json/encode.h"
#include "protocol/response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

json::Object decoded(std::string_view text) {
  json::Document document = json::decodeObject(text);
  EXPECT_TRUE(document) << text;
  return document ? json::copyOf(*document) : json::Object{};
}

TEST(EchoedId, IntegersAndStringsOnly) {
  struct Case {
    std::string id;  // JSON text of the id; "" for no id member
    std::string want;  // JSON text of the echoed id; "" for none
  };
  const Case cases[] = {
      {"7", "7"},
      {"\"7\"", "\"7\""},
      {"2.0", "2"},
      {"-3", "-3"},
      {"\"\"", "\"\""},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", ""},
      {"null", ""},
      {"1.5", ""},
      {"{}", ""},
      {"[]", ""},
      {"true", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    json::Document message = json::decodeObject(c.id.empty() ? "{}" : "{\"id\":" + c.id + "}");
    ASSERT_TRUE(message);
    auto echoed = echoedId(message->if_contains("id"));
    EXPECT_EQ(echoed ? json::encode(*echoed) : "", c.want);
  }
}

TEST(ResponseLine, OneLineFeedAtTheEndAndExactMembers) {
  json::Value id = 1;
  json::Object result;
  result["text"] = "a\nb /c 한";
  std::string line = encodeResult(&id, result);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(decoded(line.substr(0, line.size() - 1)),
            decoded(R"({"jsonrpc":"2.0","id":1,"result":{"text":"a\nb /c 한"}})"));

  // Put together from the result's text, the line is the same bytes.
  EXPECT_EQ(encodeResultJson(&id, json::encode(result)), line);
  json::Value text = "7";
  EXPECT_EQ(encodeResultJson(&text, R"({"tools":[]})"),
            "{\"jsonrpc\":\"2.0\",\"id\":\"7\",\"result\":{\"tools\":[]}}\n");
  EXPECT_EQ(encodeResultJson(nullptr, "{}"), "{\"jsonrpc\":\"2.0\",\"result\":{}}\n");

  std::string error = encodeError(nullptr, -32601, "method not found: x");
  EXPECT_EQ(error.find('\n'), error.size() - 1);
  EXPECT_EQ(decoded(error.substr(0, error.size() - 1)),
            decoded(R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found: x"}})"));

  // A message in two pieces is the bytes of the whole message written as a value.
  for (std::string_view detail : {"", "x", "\"/\\\n\x01 한", "\xff"}) {
    json::Object whole{{"code", -32602}, {"message", "unknown tool: " + std::string(detail)}};
    EXPECT_EQ(encodeError(&text, -32602, "unknown tool: ", detail),
              R"({"jsonrpc":"2.0","id":"7","error":)" + json::encode(whole) + "}\n");
  }
}

// A tool's text is escaped straight into the line, or taken in as it comes
// when it comes escaped; the bytes are those of the result written as a
// value, whatever the text holds and wherever it stands against the
// eight-byte steps of the escaper.
TEST(ResponseLine, ToolTextIsTheBytesOfTheResultValue) {
  std::string every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  std::vector<std::string> texts = {"",
                                    "미완료 3개\n\n📁 기타 · 1개\n  • [a] \"x\" \\ /y",
                                    every,
                                    std::string(1, '\0'),
                                    "\x7f\xff\xc3(",
                                    std::string(4096, 'a') + "\t"};
  for (std::size_t at = 0; at < 20; ++at)
    for (char special : {'"', '\\', '\n', '\x01', '\x1f', ' ', '\x80'})
      texts.push_back(std::string(at, 'k') + special + std::string(20 - at, 'k'));
  json::Value ids[] = {json::Value(7), json::Value("7/\""), json::Value(nullptr)};
  for (const json::Value& id : ids) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(json::encode(json::Value(text)));
      json::Object item{{"type", "text"}, {"text", text}};
      json::Object result{{"content", json::Array{item}}};
      EXPECT_EQ(encodeTextResult(&id, text), encodeResult(&id, result));
      std::string inside;
      json::appendStringContent(inside, text);
      EXPECT_EQ(encodeTextResult(&id, EscapedText::fromEscaped(inside)), encodeResult(&id, result));
      std::string quoted;
      json::appendString(quoted, text);
      EXPECT_EQ(quoted, json::encode(json::Value(text)));
    }
  }
}

}  // namespace
}  // namespace kelvo

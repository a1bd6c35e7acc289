// The id echo rule and the shape of every response line.
#include "server/writer.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(EchoedId, IntegersAndStringsOnly) {
  struct Case {
    std::string id;  // JSON text of the id; "" for no id member
    std::string want;  // JSON text of the echoed id; "" for none
  };
  const Case cases[] = {
      {"7", "7"}, {"\"7\"", "\"7\""}, {"2.0", "2"}, {"-3", "-3"}, {"\"\"", "\"\""},
      {"9223372036854775807", "9223372036854775807"}, {"9223372036854775808", ""},
      {"null", ""}, {"1.5", ""}, {"{}", ""}, {"[]", ""}, {"true", ""}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::optional<json::Object> message = json::decodeObject(c.id.empty() ? "{}" : "{\"id\":" + c.id + "}");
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
  EXPECT_EQ(json::decodeObject(line.substr(0, line.size() - 1)),
            json::decodeObject(R"({"jsonrpc":"2.0","id":1,"result":{"text":"a\nb /c 한"}})"));

  // Put together from the result's text, the line is the same bytes.
  EXPECT_EQ(encodeResultJson(&id, json::encode(result)), line);
  json::Value text = "7";
  EXPECT_EQ(encodeResultJson(&text, R"({"tools":[]})"), "{\"jsonrpc\":\"2.0\",\"id\":\"7\",\"result\":{\"tools\":[]}}\n");
  EXPECT_EQ(encodeResultJson(nullptr, "{}"), "{\"jsonrpc\":\"2.0\",\"result\":{}}\n");

  std::string error = encodeError(nullptr, -32601, "method not found: x");
  EXPECT_EQ(error.find('\n'), error.size() - 1);
  EXPECT_EQ(json::decodeObject(error.substr(0, error.size() - 1)),
            json::decodeObject(R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found: x"}})"));
}

}  // namespace
}  // namespace kelvo

#include "support/hostile.h"

#include "json/read.h"

#include <gtest/gtest.h>

namespace kelvo::test {

std::string initializeLine(long id, std::string_view version) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"initialize","params":{"protocolVersion":")" +
         std::string(version) + R"("}})";
}

json::Value initializeResponse(long id, std::string_view version) {
  json::Object want = parse(R"({"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},
      "serverInfo":{"name":"kelvo","version":"1.0.0"}}})")
                          .as_object();
  want["id"] = id;
  want["result"].as_object()["protocolVersion"] = version;
  return want;
}

std::string toolLine(long id, std::string_view tool, std::string_view arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}}";
}

std::string memoLine(long id, std::string_view title) {
  return toolLine(id, "kelvo_create_memo", R"({"title":")" + std::string(title) + R"(","content":"c"})");
}

json::Value asResponse(const std::string& line) {
  EXPECT_EQ(line.find(kNul), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  json::Value value = parse(line);
  EXPECT_TRUE(value.is_object() && json::getString(value.as_object(), "jsonrpc") == "2.0") << line.substr(0, 200);
  return value;
}

void Hostile::TearDown() { EXPECT_EQ(server.finish().substr(0, 200), "") << "output that answers no request"; }

json::Value Hostile::nextResponse(int timeoutMs) {
  auto line = server.readLine(timeoutMs);
  if (!line) {
    ADD_FAILURE() << "no response";
    return nullptr;
  }
  return asResponse(*line);
}

void Hostile::expectServed() {
  long id = nextId_++;
  std::string version = "probe-" + std::to_string(id);
  server.write(initializeLine(id, version) + "\n");
  EXPECT_EQ(nextResponse(), initializeResponse(id, version));
}

void Hostile::expectDropped(std::string_view line) {
  server.write(std::string(line) + "\n");
  expectServed();
}

std::string Hostile::toolText(std::string_view tool, std::string_view arguments, int timeoutMs) {
  long id = nextId_++;
  server.write(toolLine(id, tool, arguments) + "\n");
  json::Value response = nextResponse(timeoutMs);
  if (const json::Object* message = response.if_object()) {
    EXPECT_EQ(json::getInteger(*message, "id"), id);
  }
  return textOf(response);
}

std::string Hostile::memoText() { return toolText("kelvo_create_memo", R"({"title":"t","content":"c"})"); }

}  // namespace kelvo::test

// The tools/call frame through the real binary: the tool is chosen by its
// exact name, and arguments that are not an object count as none.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelvo::test {
namespace {

class Frame : public ::testing::Test {
 protected:
  TempDir dir;
  Server server{dir.file("app.sock")};

  json::Value error(std::string_view request) { return server.call(request).at("error"); }
};

TEST_F(Frame, UnknownToolNamesAndMissingParams) {
  struct Case {
    std::string params, message;
  };
  const Case cases[] = {
      {"", "unknown tool: "},
      {R"("kelvo_list_todos")", "unknown tool: "},
      {R"({"name":42})", "unknown tool: "},
      {R"({"name":"Kelvo_List_Todos"})", "unknown tool: Kelvo_List_Todos"},
      {R"({"name":"kelvo_list_todos "})", "unknown tool: kelvo_list_todos "},
      {R"({"name":"kelvo_"})", "unknown tool: kelvo_"},
      {R"({"name":"list_todos"})", "unknown tool: list_todos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/call")" +
                          (c.params.empty() ? "" : ",\"params\":" + c.params) + "}";
    EXPECT_EQ(error(request), parse(R"({"code":-32601,"message":")" + c.message + R"("})"));
  }
}

TEST_F(Frame, ArgumentsThatAreNotAnObjectCountAsEmpty) {
  for (const char* arguments : {R"("title")", "[\"title\"]", "null", "7"}) {
    SCOPED_TRACE(arguments);
    std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kelvo_create_todo","arguments":)" +
                          std::string(arguments) + "}}";
    EXPECT_EQ(error(request), parse(R"({"code":-32602,"message":"title required"})"));
  }
}

}  // namespace
}  // namespace kelvo::test

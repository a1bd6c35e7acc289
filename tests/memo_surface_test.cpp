// The memo and surface tools through the real kelvo-mcp against an in-test app.
#include "support/harness.h"
#include "support/peer.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::test {
namespace {

const std::string kMemoWritten = "\u2713 메모 작성: ";
const std::string kCardShown = "\u2713 카드 표시됨 (surfaceId: ";
const std::string kNoResponses = "대기 중 응답 없음";

using MemoSurfaceTest = WithApp;

TEST_F(MemoSurfaceTest, MissingRequiredArgumentsAreArgumentErrorsWithoutContactingTheApp) {
  expectRefused({
      {"kelvo_create_memo", R"({})", "title and content required"},
      {"kelvo_create_memo", R"({"title":"t"})", "title and content required"},
      {"kelvo_create_memo", R"({"content":"c"})", "title and content required"},
      {"kelvo_create_memo", R"({"title":1,"content":"c"})", "title and content required"},
      {"kelvo_create_memo", R"({"title":"t","content":null})", "title and content required"},
      {"kelvo_surface", R"({})", "message required"},
      {"kelvo_surface", R"({"message":""})", "message required"},
      {"kelvo_surface", R"({"message":5,"surfaceId":"s"})", "message required"},
      {"kelvo_surface", R"({"message":["m"],"context":["c"]})", "message required"},
  });
}

TEST_F(MemoSurfaceTest, SendsExactlyTheArgumentsOfTheRightType) {
  // Value equality tells 3 from 3.0, so an issueCount must arrive as an integer.
  expectSent(R"({"success":true,"data":{"surfaceId":"s","responses":[]}})", {
      {"kelvo_create_memo", R"({"title":"","content":"","project":"P"})", "create_memo",
       R"({"title":"","content":""})"},
      {"kelvo_create_memo", R"({"title":" 회의 ","content":"줄1\n줄2"})", "create_memo",
       R"({"title":" 회의 ","content":"줄1\n줄2"})"},
      {"kelvo_surface", R"({"message":" "})", "surface", R"({"message":" "})"},
      {"kelvo_surface",
       R"({"message":"빌드 실패","surfaceId":"","context":["a","나"],"issueCount":3,"priority":"urgent",)"
       R"("routes":[{"key":"fix","title":"고치기","extra":{"n":[1,2.5,null]}},{}],"title":"x","decision":"y"})",
       "surface",
       R"({"message":"빌드 실패","surfaceId":"","context":["a","나"],"issueCount":3,"priority":"urgent",)"
       R"("routes":[{"key":"fix","title":"고치기","extra":{"n":[1,2.5,null]}},{}]})"},
      {"kelvo_surface", R"({"message":"m","context":[],"routes":[]})", "surface",
       R"({"message":"m","context":[],"routes":[]})"},
      {"kelvo_surface", R"({"message":"m","issueCount":3.0})", "surface", R"({"message":"m","issueCount":3})"},
      {"kelvo_surface", R"({"message":"m","issueCount":-2})", "surface", R"({"message":"m","issueCount":-2})"},
      {"kelvo_surface", R"({"message":"m","issueCount":2.5})", "surface", R"({"message":"m"})"},
      {"kelvo_surface", R"({"message":"m","issueCount":"3"})", "surface", R"({"message":"m"})"},
      {"kelvo_surface", R"({"message":"m","issueCount":1e19})", "surface", R"({"message":"m"})"},
      {"kelvo_surface", R"({"message":"m","issueCount":true})", "surface", R"({"message":"m"})"},
      {"kelvo_surface", R"({"message":"m","context":["a",1],"routes":[{"key":"k"},"r"]})", "surface",
       R"({"message":"m"})"},
      {"kelvo_surface", R"({"message":"m","context":"a","routes":{"key":"k"},"surfaceId":5,"priority":1})",
       "surface", R"({"message":"m"})"},
      {"kelvo_surface_responses", R"({"surfaceId":"s-1","clear":false})", "surface_responses", R"({})"},
  });
}

TEST_F(MemoSurfaceTest, AnIssueCountAtTheIntegerEdgeIsSentAsTheNearestDoubleOrNotAtAll) {
  struct Case {
    const char* literal;
    const char* sent;  // the issueCount the app receives, or nullptr
  };
  const Case cases[] = {
      {"9.2233720368547748e18", "9223372036854774784"},
      {"9223372036854774784.0", "9223372036854774784"},
      {"9223372036854775807", "9223372036854775807"},
      {"9.223372036854775807e18", nullptr},  // rounds to 2^63
      {"9223372036854775808", nullptr},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9.223372036854775808e18", "-9223372036854775808"},
      {"-9223372036854775809", nullptr},
      {"-9223372036854775808.5", nullptr},
      {"-1e19", nullptr},
  };
  peer.answerLine(R"({"success":true,"data":{"surfaceId":"s"}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    server.toolText("kelvo_surface", std::string(R"({"message":"m","issueCount":)") + c.literal + "}");
    expectLastRequest(peer, "surface",
                      c.sent ? std::string(R"({"message":"m","issueCount":)") + c.sent + "}" : R"({"message":"m"})");
  }
}

TEST_F(MemoSurfaceTest, RendersMemoAndCardAnswers) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* answer;
    std::string text;
  };
  const Case cases[] = {
      {"kelvo_create_memo", R"({"title":"회의 \"메모\"","content":"c"})", R"({"success":true,"data":{"title":"x"}})",
       kMemoWritten + "\"회의 \"메모\"\""},
      {"kelvo_create_memo", R"({"title":"","content":""})", R"({"success":true})", kMemoWritten + "\"\""},
      {"kelvo_create_memo", R"({"title":"t","content":"c"})", R"({"success":1})", kMemoWritten + "\"t\""},
      {"kelvo_create_memo", R"({"title":"t","content":"c"})", R"({"success":"true"})", kAppUnusable},
      {"kelvo_create_memo", R"({"title":"t","content":"c"})", R"({"success":false,"error":"디스크 가득"})",
       kAppUnusable},
      {"kelvo_create_memo", R"({"title":"t","content":"c"})", R"({"success":false})", kAppUnusable},
      {"kelvo_create_memo", R"({"title":"t","content":"c"})", R"({"data":{}})", kAppUnusable},
      {"kelvo_surface", R"({"message":"m"})", R"({"success":true,"data":{"surfaceId":"s-42"}})",
       kCardShown + "s-42)"},
      {"kelvo_surface", R"({"message":"m","surfaceId":"mine"})", R"({"success":true,"data":{"surfaceId":"theirs"}})",
       kCardShown + "theirs)"},
      {"kelvo_surface", R"({"message":"m"})", R"({"success":1,"data":{"surfaceId":""}})", kCardShown + ")"},
      {"kelvo_surface", R"({"message":"m","surfaceId":"mine"})", R"({"success":true,"data":{}})", kAppUnusable},
      {"kelvo_surface", R"({"message":"m","surfaceId":"mine"})", R"({"success":true})", kAppUnusable},
      {"kelvo_surface", R"({"message":"m"})", R"({"success":true,"data":{"surfaceId":42}})", kAppUnusable},
      {"kelvo_surface", R"({"message":"m"})", R"({"success":true,"data":"s-42"})", kAppUnusable},
      {"kelvo_surface", R"({"message":"m"})", R"({"success":false,"data":{"surfaceId":"s-42"},"error":"e"})",
       kAppUnusable},
      {"kelvo_surface", R"({"message":"m"})", R"({"success":"true","data":{"surfaceId":"s-42"}})", kAppUnusable},
  };
  for (const Case& c : cases) expectToolCall(c.tool, c.arguments, c.answer, std::nullopt, c.text);
}

TEST_F(MemoSurfaceTest, ResponsesWithoutAnArrayOfObjectsAreUnusable) {
  struct Case {
    const char* answer;
    std::string text;
  };
  const Case cases[] = {
      {R"({"success":true,"data":{"responses":[]}})", kNoResponses},
      {R"({"success":false,"error":"e","data":{"responses":[]}})", kNoResponses},
      {R"({"success":true,"data":{"responses":[{"surfaceId":"s-1"},"s-2"]}})", kAppUnusable},
      {R"({"success":true,"data":{"responses":[[]]}})", kAppUnusable},
      {R"({"success":true,"data":{"responses":{"surfaceId":"s-1"}}})", kAppUnusable},
      {R"({"success":true,"data":{}})", kAppUnusable},
      {R"({"success":true,"data":[]})", kAppUnusable},
      {R"({"success":true,"responses":[]})", kAppUnusable},
  };
  for (const Case& c : cases) expectToolCall("kelvo_surface_responses", "{}", c.answer, std::nullopt, c.text);
}

TEST_F(MemoSurfaceTest, ResponsesComeBackAsCompactJsonInTheOrderReceived) {
  // Spaced out, with the Korean escaped and a slash: the text is written anew.
  const std::string responses =
      R"([ {"surfaceId" : "s-2", "decision" : "\uc2b9\uc778", "route" : {"key" : "fix/now", "n" : [1, -2, true, null]}} ,)"
      R"( {"surfaceId":"s-1","decision":"보류","note":"a\"b\\c"} ])";
  std::string answer = R"({"success":false,"data":{"responses":)" + responses + "}}";
  peer.answerLine(answer);
  std::string text = server.toolText("kelvo_surface_responses");

  EXPECT_EQ(parse(text), parse(responses));
  EXPECT_EQ(text.find_first_of(" \n\t\r"), std::string::npos) << text;
  EXPECT_NE(text.find("승인"), std::string::npos) << text;
  EXPECT_EQ(text.find("\\u"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(fix\/now)"), std::string::npos) << text;
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
}

// The real stand-in app: a memo, a card, a decision on it, and the queue emptied.
TEST(MemoSurfaceWithStandin, MemoCardAndDecision) {
  TempDir dir;
  Standin app(dir.file("app.sock"));
  Server server(dir.file("app.sock"));
  EXPECT_EQ(server.toolText("kelvo_create_memo", R"({"title":"회의","content":"내용"})"), kMemoWritten + "\"회의\"");
  EXPECT_EQ(server.toolText("kelvo_surface", R"({"message":"배포할까요?","surfaceId":"s-7"})"), kCardShown + "s-7)");
  EXPECT_EQ(server.toolText("kelvo_surface_responses"), kNoResponses);

  Finished decided = runCommand({KELVO_STANDIN_BINARY, "decide", "--socket", app.socketPath(), "s-7", "승인"});
  ASSERT_EQ(decided.exitCode, 0) << decided.out << decided.err;
  json::Value responses = parse(server.toolText("kelvo_surface_responses"));
  ASSERT_TRUE(responses.is_array() && responses.as_array().size() == 1 && responses.as_array()[0].is_object())
      << json::encode(responses);
  const json::Object& decision = responses.as_array()[0].as_object();
  EXPECT_EQ(json::getString(decision, "surfaceId"), "s-7");
  EXPECT_EQ(json::getString(decision, "decision"), "승인");
  EXPECT_EQ(server.toolText("kelvo_surface_responses"), kNoResponses);
  EXPECT_TRUE(app.stop());
}

}  // namespace
}  // namespace kelvo::test

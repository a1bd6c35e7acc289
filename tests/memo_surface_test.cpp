// The memo and surface tools through the real kelvo-mcp against an in-test
// app and the real stand-in. Their argument checks, requests and texts are
// transcripts in tests/transcripts/.
#include "json/encode.h"
#include "json/read.h"
#include "support/harness.h"
#include "support/peer.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::test {
namespace {

const std::string kMemoWritten = "\u2713 메모 작성: ";
const std::string kCardShown = "\u2713 카드 표시됨 (surfaceId: ";
const std::string kNoResponses = "대기 중 응답 없음";

using MemoSurfaceTest = WithApp;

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

using MemoSurfaceWithStandin = WithStandin;

// A memo, a card, a decision on it, and the queue emptied.
TEST_F(MemoSurfaceWithStandin, MemoCardAndDecision) {
  expectTexts(server, {
                          {"kelvo_create_memo", R"({"title":"회의","content":"내용"})", kMemoWritten + "\"회의\""},
                          {"kelvo_surface", R"({"message":"배포할까요?","surfaceId":"s-7"})", kCardShown + "s-7)"},
                          {"kelvo_surface_responses", "{}", kNoResponses},
                      });

  Finished decided = runStandin({"decide", "--socket", app.socketPath(), "s-7", "승인"});
  ASSERT_EQ(decided.exitCode, 0) << decided.out << decided.err;
  json::Value responses = parse(server.toolText("kelvo_surface_responses"));
  ASSERT_TRUE(responses.is_array() && responses.as_array().size() == 1 && responses.as_array()[0].is_object())
      << json::encode(responses);
  const json::Object& decision = responses.as_array()[0].as_object();
  EXPECT_EQ(json::getString(decision, "surfaceId"), "s-7");
  EXPECT_EQ(json::getString(decision, "decision"), "승인");
  EXPECT_EQ(server.toolText("kelvo_surface_responses"), kNoResponses);
}

}  // namespace
}  // namespace kelvo::test

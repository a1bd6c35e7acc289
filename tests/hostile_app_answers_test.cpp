// Apps that answer badly, through the real kelvo-mcp: they break off, reset,
// answer a million deep, with NUL bytes or 50 MB, never answer or never end
// their line. Each call gets the answer or the guidance, within bounded
// memory, and the requests queued meanwhile are served.
#include "bridge/client.h"
#include "json/value.h"
#include "support/hostile.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo::test {
namespace {

using HostileAppAnswers = Hostile;

TEST_F(HostileAppAnswers, AppAnswersThatBreakOffOrResetGiveTheGuidance) {
#ifdef __linux__
  {
    // The peer's reset is a real one: a plain client's read after it fails.
    peer.answer(PeerReply{{"{\"success\":"}, 0, false, true});
    wire::Connection app = wire::Connection::to(*wire::unixAddress(socket), std::chrono::seconds(10));
    ASSERT_TRUE(app.open());
    ASSERT_EQ(app.send("{}\n"), 0);
    char buffer[64];
    EXPECT_EQ(recv(app.fd(), buffer, sizeof buffer, 0), 11);
    EXPECT_EQ(recv(app.fd(), buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
  }
#endif
  const std::string written = kMemoWritten + "\"t\"";
  struct Case {
    const char* name;
    PeerReply reply;
    std::string text;
  };
  const Case cases[] = {
      {"closes without a byte", {{}}, kAppUnusable},
      {"closes mid-answer", {{R"({"success":true,"da)"}}, kAppUnusable},
      {"closes inside a character", {{"{\"success\":true,\"x\":\"\xEA\xB0"}}, kAppUnusable},
      {"closes mid-answer after a part was read", {.chunks = {R"({"success")", ":"}, .readApart = true}, kAppUnusable},
      {"resets before answering", {{}, 0, false, true}, kAppUnusable},
      {"resets mid-answer", {{R"({"success":tr)"}, 0, false, true}, kAppUnusable},
      // What came before the reset is the answer, as with a close.
      {"resets after a whole answer without line feed", {{R"({"success":true})"}, 0, false, true}, written},
      {"resets after a whole answer line", {{"{\"success\":true}\n"}, 0, false, true}, written},
      {"answers a million deep", {{repeat(R"({"success":true,"a":)", 1'000'000) + "\n"}}, kAppUnusable},
      {"answers with NUL bytes", {{"{\"success\":true}" + kNul + "\n"}}, kAppUnusable},
      {"answers an object then more on the same line", {{"{\"success\":true}{}\n"}}, kAppUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.answer(c.reply);
    EXPECT_EQ(memoText(), c.text);
    expectServed();
  }
  peer.answer(PeerReply{{"{\"success\":true}\n"}});
  EXPECT_EQ(memoText(), written);
}

TEST_F(HostileAppAnswers, AFiftyMegabyteAnswerIsDecodedOrGivesTheGuidance) {
  const std::string unit = "가x";
  constexpr std::size_t kUnits = (50 << 20) / 4;
  auto isFiller = [&](std::string_view text) {
    if (text.size() != kUnits * unit.size()) return false;
    for (std::size_t at = 0; at < text.size(); at += unit.size())
      if (text.compare(at, unit.size(), unit) != 0) return false;
    return true;
  };
  struct Case {
    const char* name;
    const char* tool;
    std::string head, tail;
    std::optional<std::string> text;  // absent: the filler itself
  };
  const Case cases[] = {
      {"one object in one line", "kelvo_create_memo", R"({"success":true,"pad":")", "\"}\n", kMemoWritten + "\"t\""},
      {"a project name, relayed whole", "kelvo_list_projects", R"({"success":true,"data":{"projects":[{"name":")",
       "\"}]}}\n", std::nullopt},
      {"no line feed, then close", "kelvo_create_memo", R"({"success":true,"pad":")", "\"}", kMemoWritten + "\"t\""},
      {"an unterminated string", "kelvo_create_memo", R"({"success":true,"pad":")", "\n", kAppUnusable},
      {"a bad byte at the end", "kelvo_create_memo", R"({"success":true,"pad":")", "\xFF\"}\n", kAppUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      PeerReply big;
      std::string& answer = big.chunks.emplace_back();
      answer.reserve(c.head.size() + kUnits * unit.size() + c.tail.size());
      answer += c.head;
      appendRepeated(answer, unit, kUnits);
      answer += c.tail;
      peer.answer(std::move(big));
    }
    std::string arguments = std::string(c.tool) == "kelvo_create_memo" ? R"({"title":"t","content":"c"})" : "{}";
    std::string text = toolText(c.tool, arguments, 60000);
    if (c.text) {
      EXPECT_EQ(text.substr(0, 200), *c.text);
    } else {
      EXPECT_TRUE(isFiller(text)) << text.size() << " bytes";
    }
    peer.answer(PeerReply{{"{\"success\":true}\n"}});  // frees the big reply
    expectServed();
  }
}

TEST_F(HostileAppAnswers, AnAppThatNeverAnswersOrNeverEndsItsLineIsGivenUpAndTheQueuedRequestsServed) {
  // An endless line is given up at the answer cap (or at the bound, if that
  // comes first): the server stops reading, so the app can write no more
  // than the cap and what the socket holds.
  const std::size_t kMostRead = kAnswerCap + (16 << 20);
  struct Case {
    const char* name;
    PeerReply reply;
  };
  const Case cases[] = {
      {"never answers", {{}, 0, true}},
      {"never ends its line", {{std::string(64 << 10, 'x')}, 0, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t sent = peer.bytesSent();
    peer.answer(c.reply);
    long id = nextId_++;
    // The next request is already waiting on stdin while the call hangs.
    server.write(memoLine(id) + "\n" + initializeLine(id + 1, "queued") + "\n");
    json::Value guidance = nextResponse(30000);
    EXPECT_EQ(guidance.at("id"), id);
    EXPECT_EQ(textOf(guidance), kAppUnusable);
    EXPECT_EQ(nextResponse(), initializeResponse(id + 1, "queued"));
    nextId_++;
    peer.answer(PeerReply{{"{\"success\":true}\n"}});
    EXPECT_EQ(memoText(), kMemoWritten + "\"t\"");
    EXPECT_LE(peer.bytesSent() - sent, kMostRead);
  }
}

}  // namespace
}  // namespace kelvo::test

// `kelvo-standin check` through the binary: against the stand-in, against
// nothing, against a folder of the wrong mode, against listeners that answer
// garbage, hang or belong to another user. It exits 0 only when the app
// answered as kelvo-mcp needs, and never shows the token.
#include "json/value.h"
#include "support/harness.h"
#include "support/peer.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <regex>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

const std::vector<std::string> kSteps = {"socket path", "folders", "socket", "listener", "token file", "exchange"};

/// `check` (with `extra` arguments) for the socket at `socket`, as kelvo-mcp would be given it.
Finished check(const std::string& socket, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"check"};
  args.insert(args.end(), extra.begin(), extra.end());
  return runStandin(args, baseEnvironment({{"KELVO_MCP_SOCKET", socket}}));
}

/// The skip lines of the steps after `failed`, which did not run.
std::vector<std::string> skippedAfter(const std::string& failed) {
  std::vector<std::string> lines;
  bool after = false;
  for (const std::string& step : kSteps) {
    if (after) lines.push_back("skip " + step + ": not checked: the " + failed + " step failed.");
    after = after || step == failed;
  }
  return lines;
}

/// The folder's line that every check of a socket in `folder` (0700, the user's) begins with.
std::vector<std::string> passedUpTo(const std::string& socket, const std::string& folder) {
  return {"ok   socket path: " + socket + " (from KELVO_MCP_SOCKET).",
          "ok   folders: every folder on the way to " + folder +
              " is yours or root's, and no one else may change it; " + folder + " is yours, mode 0700, and no link."};
}

TEST(StandinCheck, ThroughTheStandInEveryStepPassesAndTheTokenIsNeverShown) {
  TempDir dir;
  Standin app(dir.file("app.sock"));
  Finished text = check(app.socketPath());
  EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
  EXPECT_EQ(text.err, "");
  const std::vector<std::string> lines = linesOf(text.out);
  ASSERT_EQ(lines.size(), kSteps.size()) << text.out;
  const std::vector<std::string> first = passedUpTo(app.socketPath(), dir.path());
  EXPECT_EQ(lines[0], first[0]);
  EXPECT_EQ(lines[1], first[1]);
  EXPECT_EQ(lines[2], "ok   socket: a socket is there, and a listener took the connection.");
  EXPECT_EQ(lines[3], "ok   listener: runs as you (user " + std::to_string(geteuid()) + ").");
  EXPECT_EQ(lines[4], "ok   token file: " + app.tokenPath() + " is a file of yours of 33 bytes, within 4096.");
  EXPECT_TRUE(std::regex_match(
      lines[5], std::regex(R"(ok   exchange: list_projects answered in [0-9]+\.[0-9] ms, listing 0 project\(s\)\.)")))
      << lines[5];
  EXPECT_EQ(text.out.find(app.token()), std::string::npos);

  Finished asJson = check(app.socketPath(), {"--json"});
  EXPECT_EQ(asJson.exitCode, 0) << asJson.err;
  EXPECT_EQ(asJson.out.find(app.token()), std::string::npos);
  json::Value report = parse(asJson.out);
  ASSERT_TRUE(report.is_object()) << asJson.out;
  EXPECT_EQ(report.at("socket"), json::Value(app.socketPath()));
  EXPECT_EQ(report.at("ok"), true);
  const json::Array& steps = report.at("steps").as_array();
  ASSERT_EQ(steps.size(), kSteps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(kSteps[i]);
    EXPECT_EQ(steps[i].at("step"), json::Value(kSteps[i]));
    EXPECT_EQ(steps[i].at("verdict"), "ok");
    EXPECT_EQ(steps[i].as_object().contains("todo"), false);
    // The same words as the line (the exchange's time is another run's).
    if (kSteps[i] != "exchange") {
      EXPECT_NE(lines[i].find(std::string(steps[i].at("detail").as_string())), std::string::npos);
    }
  }
  ASSERT_TRUE(app.stop());
}

TEST(StandinCheck, AgainstNothingOrAFolderOthersMayWriteToItStopsThereAndSaysWhatToDo) {
  TempDir dir;
  const std::string socket = dir.file("app.sock");
  Finished nothing = check(socket);
  EXPECT_EQ(nothing.exitCode, 1) << nothing.err;
  std::vector<std::string> want = passedUpTo(socket, dir.path());
  want.push_back("FAIL socket: no socket file at " + socket +
                 ". Start Kelvo (or kelvo-standin), then run kelvo-standin check again.");
  for (const std::string& line : skippedAfter("socket")) want.push_back(line);
  EXPECT_EQ(linesOf(nothing.out), want);

  // Without KELVO_MCP_SOCKET: the container of the bundle, under the home of
  // the user database (as kelvo-mcp takes it), which here has no such app.
  const passwd* entry = getpwuid(getuid());
  const std::string home = entry && entry->pw_dir && *entry->pw_dir ? entry->pw_dir : std::getenv("HOME");
  const std::string bundle = "com.kelvo.check-test-" + std::to_string(getpid());
  const std::string folder = home + "/Library/Containers/" + bundle + "/Data/tmp";
  Finished container = runStandin({"check"}, baseEnvironment({{"KELVO_MCP_BUNDLE_ID", bundle}}));
  EXPECT_EQ(container.exitCode, 1) << container.err;
  want = {"ok   socket path: " + folder + "/kelvo-mcp.sock (the container of " + bundle +
              " (KELVO_MCP_BUNDLE_ID) under the home directory " + home + ").",
          "FAIL folders: cannot reach " + folder + ": " + std::strerror(ENOENT) +
              ". Check KELVO_MCP_SOCKET, or start Kelvo, which makes its folders."};
  for (const std::string& line : skippedAfter("folders")) want.push_back(line);
  EXPECT_EQ(linesOf(container.out), want);

  // The folder is its group's to change: nothing listening in it is asked anything.
  Peer peer(socket);
  ASSERT_EQ(chmod(dir.path().c_str(), 0770), 0);
  Finished open = check(socket);
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(open.exitCode, 1) << open.err;
  want = {"ok   socket path: " + socket + " (from KELVO_MCP_SOCKET).",
          "FAIL folders: " + dir.path() +
              " (mode 0770) may be written to by others than you; nothing was read or sent. Make it writable by you "
              "alone (chmod go-w), or give KELVO_MCP_SOCKET a socket path in a folder of your own that only you can "
              "write to."};
  for (const std::string& line : skippedAfter("folders")) want.push_back(line);
  EXPECT_EQ(linesOf(open.out), want);
  EXPECT_EQ(peer.connections(), 0u);

  Finished asJson = check(socket, {"--json"});
  EXPECT_EQ(asJson.exitCode, 1);
  json::Value report = parse(asJson.out);
  ASSERT_TRUE(report.is_object()) << asJson.out;
  EXPECT_EQ(report.at("ok"), false);
  const json::Array& steps = report.at("steps").as_array();
  ASSERT_EQ(steps.size(), kSteps.size());
  EXPECT_EQ(steps[1].at("verdict"), "ok");
  EXPECT_EQ(steps[2].at("verdict"), "ok");
  EXPECT_EQ(steps[5].at("verdict"), "fail");  // the stand-in peer's answer lists no projects
  EXPECT_TRUE(steps[5].as_object().contains("todo"));
}

TEST(StandinCheck, AListenerThatAnswersGarbageOrHangsFailsTheExchangeAfterOneReadOnlyRequest) {
  TempDir dir;
  const std::string socket = dir.file("app.sock");
  writeFile(dir.file("mcp-token"), "tok\n");
  Peer peer(socket);
  struct Case {
    const char* name;
    PeerReply reply;
    std::string exchange;  // the pattern of the exchange's line
  };
  const Case cases[] = {
      {"garbage",
       {{"garbage\n"}},
       R"(FAIL exchange: the answer to list_projects \(7 bytes, after [0-9.]+ ms\) is not a JSON object\. )"
       R"(The program at the socket is not Kelvo, or not one that kelvo-mcp can speak with: update both\.)"},
      {"an answer of another shape",
       {{R"({"success":true,"data":{"projects":{}}})"
         "\n"}},
       R"(FAIL exchange: the answer to list_projects \(after [0-9.]+ ms\) holds no list of projects\. When the app )"
       R"(says the token is wrong, quit Kelvo and start it again; otherwise update Kelvo and kelvo-mcp to versions )"
       R"(that go together\.)"},
      {"an end without a byte",
       {{}},
       R"(FAIL exchange: list_projects got no answer: the connection ended after [0-9.]+ ms\. Quit Kelvo and start )"
       R"(it again, then run kelvo-standin check again\.)"},
      // As long as kelvo-mcp waits, and no longer.
      {"no answer at all",
       {{}, 0, true},
       R"(FAIL exchange: list_projects got no answer within 10 s\. Quit Kelvo and start it again, then run )"
       R"(kelvo-standin check again\.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.answer(c.reply);
    const std::size_t before = peer.connections();
    Finished done = check(socket);
    EXPECT_EQ(done.exitCode, 1) << done.err;
    const std::vector<std::string> lines = linesOf(done.out);
    ASSERT_EQ(lines.size(), kSteps.size()) << done.out;
    EXPECT_EQ(lines[4], "ok   token file: " + dir.file("mcp-token") + " is a file of yours of 4 bytes, within 4096.");
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(c.exchange))) << lines[5];
    EXPECT_EQ(peer.connections(), before + 1);
    EXPECT_EQ(peer.lastRequest(), parse(R"({"action":"list_projects","token":"tok"})").as_object());
  }
}

TEST(StandinCheck, AListenerOfAnotherUserIsSentNothing) {
  std::string why;
  if (!canListenAs(kOtherUser, why)) GTEST_SKIP() << why;
  TempDir dir;
  writeFile(dir.file("mcp-token"), "tok\n");
  Peer neighbour(dir.file("app.sock"), kOtherUser);
  Finished done = check(dir.file("app.sock"));
  EXPECT_EQ(done.exitCode, 1);
  const std::vector<std::string> lines = linesOf(done.out);
  ASSERT_EQ(lines.size(), kSteps.size()) << done.out;
  EXPECT_EQ(lines[3], "FAIL listener: the program that listens runs as user " + std::to_string(kOtherUser) +
                          ", not as you (user " + std::to_string(geteuid()) +
                          "); nothing was sent. Give KELVO_MCP_SOCKET a socket path in a folder of your own that "
                          "only you can write to.");
  EXPECT_EQ(neighbour.requestsOnceThereAre(1), std::vector<std::string>{""}) << "connected, and sent not a byte";
}

TEST(StandinCheck, TheHelpNamesItAndItTakesOnlyJson) {
  Finished help = runStandin({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("kelvo-standin check [--json]"), std::string::npos) << help.out;
  Finished bad = runStandin({"check", "--socket", "/tmp/x.sock"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("check: bad argument --socket"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace kelvo::test

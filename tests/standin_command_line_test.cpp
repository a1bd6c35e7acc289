// kelvo-standin's command line: what it refuses before it makes anything,
// its help, and `paths`, which scripts ask where kelvo-mcp looks for the app.
#include "support/harness.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kelvo::test {
namespace {

TEST(StandinProcess, RefusesBadCommandLinesAndPathsThatDoNotFit) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string errPart;
  };
  const Case cases[] = {
      {"socket path longer than an address holds",
       {"--socket", "/tmp/" + std::string(200, 'k') + "/k.sock"},
       1,
       "bytes"},
      {"unknown fault mode", {"--socket", dir.file("k.sock"), "--fault", "explode"}, 2, "explode"},
      {"unknown option", {"--sockets", dir.file("k.sock")}, 2, "--sockets"},
      {"an idle bound of none", {"--socket", dir.file("k.sock"), "--idle-bound", "0"}, 2, "not 0"},
      {"an idle bound beyond the exchange's",
       {"--socket", dir.file("k.sock"), "--idle-bound", "10001"},
       2,
       "not 10001"},
      {"an idle bound that is no number", {"--socket", dir.file("k.sock"), "--idle-bound", "2s"}, 2, "not 2s"},
      {"decide without a decision", {"decide", "--socket", dir.file("k.sock"), "card-1"}, 2, "DECISION"},
      {"decide with no stand-in running", {"decide", "--socket", dir.file("k.sock"), "card-1", "ok"}, 1, "mcp-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished done = runStandin(c.args);
    EXPECT_EQ(done.exitCode, c.exitCode) << done.err;
    EXPECT_NE(done.err.find(c.errPart), std::string::npos) << done.err;
    EXPECT_TRUE(done.out.empty()) << done.out;
  }
  EXPECT_FALSE(exists(dir.file("k.sock")));
  EXPECT_FALSE(exists(dir.file("mcp-token")));

  Finished help = runStandin({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--fault", "--idle-bound"}) EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// `paths` is what scripts/run.sh asks before it starts a stand-in: the home
// comes from the user database whatever $HOME says, and a socket given in the
// environment changes the socket line only.
TEST(StandinProcess, PathsNameThisUsersContainerAndSocket) {
  const passwd* user = getpwuid(getuid());
  ASSERT_TRUE(user && user->pw_dir);
  const std::string bundle = "com.kelvo.paths-test-" + std::to_string(getpid());
  const std::string container = std::string(user->pw_dir) + "/Library/Containers/" + bundle;
  ASSERT_FALSE(exists(container));
  struct Case {
    std::string socketSetting, socket;
  };
  const Case cases[] = {
      {"", container + "/Data/tmp/kelvo-mcp.sock"},
      {"/tmp/elsewhere/app.sock", "/tmp/elsewhere/app.sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.socket);
    Finished done = runStandin({"paths"}, baseEnvironment({{"HOME", "/nonexistent-home"},
                                                           {"KELVO_MCP_BUNDLE_ID", bundle},
                                                           {"KELVO_MCP_SOCKET", c.socketSetting}}));
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(done.out, "container " + container + "\ncontainer-state absent\nsocket " + c.socket + "\n");
  }
  Finished extra = runStandin({"paths", "socket"});
  EXPECT_EQ(extra.exitCode, 2);
  EXPECT_EQ(extra.out, "");
}

}  // namespace
}  // namespace kelvo::test

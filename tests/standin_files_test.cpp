// What the real kelvo-standin makes on disk and takes away again: its socket's
// folder, made private, and refused where others could change it; a stale
// socket replaced, a live one left alone; and at its stop only the socket, the
// token file and the folders that are still the ones it made removed.
#include "json/value.h"
#include "support/answers.h"
#include "support/harness.h"
#include "support/peer.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace kelvo::test {
namespace {

using json::Object;

bool exitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(StandinProcess, ReplacesAStaleSocketButNotALiveOne) {
  TempDir dir;
  std::string socketPath = dir.file("k.sock");
  Standin first(socketPath);
  ASSERT_FALSE(first.token().empty()) << first.stderrText();
  const std::string firstToken = first.token();

  // A second stand-in on a live socket gives up and leaves the first one's token alone.
  Standin second(socketPath);
  EXPECT_TRUE(exitedWith(second.wait(), 1));
  EXPECT_NE(second.stderrText().find("another kelvo-standin is serving on " + socketPath), std::string::npos)
      << second.stderrText();
  EXPECT_EQ(first.token(), firstToken);
  EXPECT_TRUE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", firstToken}})));

  // Killed without clean-up, the first leaves its socket file behind; the next one removes it.
  first.stop(SIGKILL);
  ASSERT_TRUE(exists(socketPath));
  Standin third(socketPath);
  ASSERT_NE(third.token(), firstToken) << third.stderrText();
  EXPECT_NE(third.token(), firstToken);
  EXPECT_FALSE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", firstToken}})));
  EXPECT_TRUE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", third.token()}})));
  EXPECT_TRUE(third.stop(SIGINT));
  EXPECT_FALSE(exists(socketPath));
  EXPECT_FALSE(exists(socketPath + ".lock"));
}

// A socket that nothing seems to listen on, but that no stand-in left, may be
// another program's that is only too busy to take a connect (on macOS a full
// queue refuses one as a dead socket does): a stand-in leaves it and exits.
TEST(StandinProcess, LeavesASocketThatNoStandinLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string& socketPath)> make;
  };
  const auto closedSocket = [](const std::string& socketPath) { close(listenAt(socketPath)); };
  const Case cases[] = {
      {"no lock file beside it", closedSocket},
      {"in place of the one that a killed stand-in named",
       [&](const std::string& socketPath) {
         Standin killed(socketPath);
         ASSERT_FALSE(killed.token().empty()) << killed.stderrText();
         killed.stop(SIGKILL);
         ASSERT_TRUE(exists(socketPath + ".lock"));
         ASSERT_EQ(unlink(socketPath.c_str()), 0);
         closedSocket(socketPath);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string socketPath = dir.file("k.sock");
    c.make(socketPath);
    const std::string before = readFile(dir.file("mcp-token"));
    Standin standin(socketPath);
    const int status = standin.wait();
    if (status == -1) standin.stop();
    EXPECT_TRUE(exitedWith(status, 1)) << "it took over a socket that no stand-in left";
    EXPECT_NE(standin.stderrText().find("no kelvo-standin left it there"), std::string::npos) << standin.stderrText();
    EXPECT_TRUE(exists(socketPath));
    EXPECT_EQ(readFile(dir.file("mcp-token")), before);
  }
}

/// Every path below `folder`, relative to it, sorted.
std::vector<std::string> treeUnder(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
    paths.push_back(std::filesystem::relative(entry.path(), folder).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Whoever can change the socket's folder can swap in a socket and a token of
// their own, and receive the token and the requests meant for the stand-in.
TEST(StandinProcess, MakesItsFolderPrivateAndRefusesOneOthersCouldChange) {
  TempDir dir;
  // A fresh nested folder: every level it creates is 0700, the token and the
  // socket 0600, even under a umask that would allow more.
  const mode_t before = umask(0);
  {
    Standin standin(dir.file("new/a/b/k.sock"));
    ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
    for (const char* folder : {"new", "new/a", "new/a/b"}) EXPECT_EQ(permissions(dir.file(folder)), 0700u) << folder;
    EXPECT_EQ(permissions(dir.file("new/a/b/mcp-token")), 0600u);
    EXPECT_EQ(permissions(dir.file("new/a/b/k.sock")), 0600u);
    EXPECT_EQ(permissions(dir.file("new/a/b/k.sock.lock")), 0600u);
    EXPECT_TRUE(standin.stop());
  }
  umask(before);

  struct Case {
    const char* name;
    std::function<std::string(const std::string& folder)> make;  // makes `folder`; "" when it cannot, or why not
    const char* errPart;
  };
  auto folderWithMode = [](mode_t mode) {
    return [mode](const std::string& folder) {
      return mkdir(folder.c_str(), 0700) == 0 && chmod(folder.c_str(), mode) == 0 ? "" : std::strerror(errno);
    };
  };
  const Case cases[] = {
      {"world-writable", folderWithMode(0777), "others may write"},
      {"group-writable", folderWithMode(0770), "others may write"},
      {"world-writable with the sticky bit, like /tmp", folderWithMode(01777), "others may write"},
      {"a symbolic link to a private folder",
       [&](const std::string& folder) {
         std::string target = folder + "-target";
         return mkdir(target.c_str(), 0700) == 0 && symlink(target.c_str(), folder.c_str()) == 0 ? ""
                                                                                                 : std::strerror(errno);
       },
       "it is a symbolic link"},
      {"another user's",
       [&](const std::string& folder) -> std::string {
         const passwd* nobody = getpwnam("nobody");
         if (!nobody || nobody->pw_uid == geteuid()) return "there is no user nobody to own it";
         if (mkdir(folder.c_str(), 0755) != 0) return std::strerror(errno);
         if (chown(folder.c_str(), nobody->pw_uid, static_cast<gid_t>(-1)) != 0)
           return std::string("this test cannot give a folder away: ") + std::strerror(errno);
         return "";
       },
       "it belongs to user"},
  };
  std::string skipped;
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = dir.file("f" + std::to_string(++made));
    if (std::string why = c.make(folder); !why.empty()) {
      skipped += std::string(" ") + c.name + ": " + why + ".";
      continue;
    }
    Standin standin(folder + "/k.sock");
    int status = standin.wait(0);
    if (status == -1) {
      ADD_FAILURE() << "it serves in " << folder;
      standin.stop();
      continue;
    }
    EXPECT_TRUE(exitedWith(status, 1));
    EXPECT_NE(standin.stderrText().find("refusing the socket folder " + folder + ": " + c.errPart), std::string::npos)
        << standin.stderrText();
    EXPECT_EQ(treeUnder(folder), std::vector<std::string>()) << "it wrote into the folder";
  }
  if (!skipped.empty()) GTEST_SKIP() << "the other rows passed; skipped:" << skipped;
}

// A folder left behind on the app's container path passes for an installed
// app. A stand-in that stops removes the folders it made for its socket, and
// only those: none that was there before, none that is not empty, none that
// took the place of one it made.
TEST(StandinProcess, RemovesOnlyTheFoldersItMadeWhenItStops) {
  struct Case {
    const char* name;
    SocketGiven given;
    std::vector<std::string> before;                // folders there before it starts
    std::string socket;                             // every path is below a fresh temporary folder
    std::function<void(const TempDir&)> meanwhile;  // done while it runs
    std::vector<std::string> after;                 // everything left, sorted
  };
  const auto nothing = [](const TempDir&) {};
  const Case cases[] = {
      {"every folder made for it, given by --socket", SocketGiven::option, {}, "a/b/c/k.sock", nothing, {}},
      {"every folder made for it, given by KELVO_MCP_SOCKET",
       SocketGiven::environment,
       {},
       "a/b/c/k.sock",
       nothing,
       {}},
      {"the outer folder was there before", SocketGiven::option, {"a"}, "a/b/c/k.sock", nothing, {"a"}},
      {"the socket's own folder was there before",
       SocketGiven::option,
       {"a", "a/b"},
       "a/b/k.sock",
       nothing,
       {"a", "a/b"}},
      {"someone put a file into one it made",
       SocketGiven::option,
       {},
       "a/b/k.sock",
       [](const TempDir& dir) { writeFile(dir.file("a/note"), "mine\n"); },
       {"a", "a/note"}},
      {"one it made was moved away and another put in its place",
       SocketGiven::option,
       {},
       "a/b/k.sock",
       [](const TempDir& dir) {
         ASSERT_EQ(rename(dir.file("a").c_str(), dir.file("moved").c_str()), 0) << std::strerror(errno);
         ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0) << std::strerror(errno);
       },
       {"a", "moved", "moved/b", "moved/b/k.sock", "moved/b/k.sock.lock", "moved/b/mcp-token"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& folder : c.before) ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0700), 0) << folder;
    Standin standin(dir.file(c.socket), {}, "", c.given);
    ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
    c.meanwhile(dir);
    EXPECT_TRUE(standin.stop()) << standin.stderrText();
    EXPECT_EQ(treeUnder(dir.path()), c.after);
  }
}

// A second stand-in started where one is alive, however busy, leaves it
// alone; and a stand-in that stops removes only files that are still its own.
TEST(StandinProcess, TouchesOnlyTheSocketAndTokenItMade) {
  TempDir dir;
  std::string socketPath = dir.file("k.sock"), tokenPath = dir.file("mcp-token");
  Standin first(socketPath);
  const std::string token = first.token();
  ASSERT_FALSE(token.empty()) << first.stderrText();
  // Stopped, it takes no connection, so that its listen queue fills up and a
  // connect to it times out; running, it takes every one of the clients.
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "too busy to accept" : "serving many clients");
    if (stopped) first.signal(SIGSTOP);
    {
      SlowClients busy(socketPath, 0);
      Standin second(socketPath);
      int status = second.wait();
      if (status == -1) second.stop();
      EXPECT_TRUE(exitedWith(status, 1)) << "a second stand-in took over a busy one's socket";
      EXPECT_NE(second.stderrText().find("another kelvo-standin is serving on " + socketPath), std::string::npos)
          << second.stderrText();
    }
    if (stopped) first.signal(SIGCONT);
  }
  EXPECT_EQ(first.token(), token);
  EXPECT_TRUE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", token}})));

  // Someone else's socket and token in place of the first one's stay when it stops.
  ASSERT_EQ(unlink(socketPath.c_str()), 0);
  ASSERT_EQ(unlink(tokenPath.c_str()), 0);
  int replacement = listenAt(socketPath);
  writeFile(tokenPath, "someone else's\n");
  EXPECT_TRUE(first.stop());
  EXPECT_EQ(readFile(tokenPath), "someone else's\n");
  EXPECT_TRUE(connectTo(socketPath).open());
  close(replacement);
}

}  // namespace
}  // namespace kelvo::test

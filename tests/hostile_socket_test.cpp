// The app's socket where someone else could have put it, through the real
// kelvo-mcp: a socket that another user's program holds, and a socket path in
// a folder that others could change. Neither is sent anything, and each
// refusal names what is wrong.
#include "json/read.h"
#include "support/hostile.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::test {
namespace {

TEST(HostileNeighbour, ASocketThatAnotherUsersProgramHoldsIsSentNothing) {
  // Someone who could write the socket's folder listens at the path: the
  // request, with the token and the user's memo, must not reach them.
  std::string why;
  if (!canListenAs(kOtherUser, why)) GTEST_SKIP() << why;
  TempDir dir;
  writeFile(dir.file("mcp-token"), "tok\n");
  Peer neighbour(dir.file("app.sock"), kOtherUser);
  Server server(dir.file("app.sock"));
  EXPECT_EQ(server.toolText("kelvo_create_memo", R"({"title":"t","content":"private"})"),
            otherUsersListenerRefusal(dir.file("app.sock")));
  EXPECT_EQ(neighbour.requestsOnceThereAre(1), std::vector<std::string>{""}) << "connected, and sent not a byte";
  EXPECT_EQ(server.finish(), "");

  // The stand-in's decide carries the same token and checks the same way.
  Finished decide = runStandin({"decide", "--socket", dir.file("app.sock"), "s-1", "approve"});
  EXPECT_EQ(decide.exitCode, 1) << decide.err;
  EXPECT_NE(decide.err.find("another user"), std::string::npos) << decide.err;
  EXPECT_EQ(neighbour.requestsOnceThereAre(2), (std::vector<std::string>{"", ""}));
}

TEST(HostileNeighbour, ASocketPathInAFolderOthersCouldChangeIsSentNothing) {
  // The peer check lets through any socket of the user's own, so a link put
  // in a folder others may write, to another service of the user's, would be
  // handed the memo. The folder the path names (the working folder for a bare
  // name) must be a real directory of the user's that nobody else may write
  // to, and so must every folder above it (but a sticky one of root's); what
  // is in it, a link to a socket elsewhere included, is used as it is, and the
  // token is read beside the path as given, not beside the target. Each
  // refusal names the folder; a path that cannot be followed is no refusal.
  TempDir dir;
  Peer other(dir.file("other.sock"));  // the user's other service, in a private folder
  writeFile(dir.file("mcp-token"), "beside the target\n");
  writeFile(dir.file("file"), "a regular file\n");
  const std::string served = kMemoWritten + "\"t\"";
  struct Case {
    const char* name;
    const char* folder;  // the socket's folder in `dir`, made with a link to other.sock in it
    mode_t mode;         // 0: not made
    const char* linkTo;  // the folder is a link to this folder of `dir` instead
    bool bareName;       // the path is "app.sock", in the folder as working directory
    std::string text;
  };
  const Case cases[] = {
      {"shared with the sticky bit, like /tmp", "shared", 01777, nullptr, false,
       othersMayWriteRefusal(dir.file("shared"))},
      {"writable by its group", "group", 0770, nullptr, false, othersMayWriteRefusal(dir.file("group"))},
      {"writable by others", "others", 0703, nullptr, false, othersMayWriteRefusal(dir.file("others"))},
      {"private", "private", 0700, nullptr, false, served},
      {"a link to a private folder", "linked", 0, "private", false, socketFolderIsLinkRefusal(dir.file("linked"))},
      {"private, in a folder others may write to", "open/inner", 0700, nullptr, false,
       othersMayWriteRefusal(dir.file("open"))},
      {"missing", "missing", 0, nullptr, false, kAppNotRunning},
      {"a regular file", "file", 0, nullptr, false,
       "⚠️ Kelvo에 연결하지 못했습니다 (오류 20: Not a directory). Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요."},
      {"private, as the working folder of a bare name", "here", 0700, nullptr, true, served},
      {"writable by its group, as the working folder of a bare name", "there", 0770, nullptr, true,
       othersMayWriteRefusal(dir.file("there"))},
  };
  ASSERT_EQ(mkdir(dir.file("open").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("open").c_str(), 0777), 0);  // whatever the umask
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.file(c.folder);
    if (c.mode) {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(symlink(dir.file("other.sock").c_str(), (folder + "/app.sock").c_str()), 0);
      writeFile(folder + "/mcp-token", "beside the path\n");
      ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    }
    if (c.linkTo) {
      ASSERT_EQ(symlink(dir.file(c.linkTo).c_str(), folder.c_str()), 0);
    }
    const std::size_t before = other.connections();
    Server server(c.bareName ? "app.sock" : folder + "/app.sock", {}, ChildPipes::blocking, c.bareName ? folder : "");
    EXPECT_EQ(server.toolText("kelvo_create_memo", R"({"title":"t","content":"private"})"), c.text);
    EXPECT_EQ(server.finish(), "");
    if (c.text != served) {
      EXPECT_EQ(other.connections(), before) << "not even a connect";
      continue;
    }
    EXPECT_EQ(other.connections(), before + 1);
    // A bare name has no folder to read the token beside: it is looked for at
    // "/mcp-token", which the test has not written.
    EXPECT_EQ(json::getString(other.lastRequest(), "token"),
              c.bareName ? std::nullopt : std::optional<std::string_view>("beside the path"));
  }
}

}  // namespace
}  // namespace kelvo::test

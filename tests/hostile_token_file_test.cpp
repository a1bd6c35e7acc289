// The token file beside the app's socket, as someone who can write its
// folder could plant it, through the real kelvo-mcp: a file of any bytes still
// leaves the request one valid line, and a path that is not the user's own
// small regular file (a FIFO, a device, a link, a large file, another user's)
// sends no token and does not stop the server.
#include "json/read.h"
#include "support/hostile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>  // makedev; macOS declares it in <sys/types.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

using HostileTokenFile = Hostile;

TEST_F(HostileTokenFile, ATokenFileOfAnyBytesLeavesTheRequestOneValidLine) {
  struct Case {
    std::string name, file;
    std::optional<std::string> token;  // what the app must get; absent: no "token" member
  };
  std::vector<Case> cases;
  for (const Bytes& bad : kIllFormedUtf8) cases.push_back({bad.name, "tok" + bad.bytes + "\n", std::nullopt});
  cases.push_back({"NUL inside", "tok" + kNul + "en\n", "tok" + kNul + "en"});
  cases.push_back({"only NULs", kNul + kNul, kNul + kNul});  // NUL is no white space
  cases.push_back({"a line feed inside", "line one\nline two\n", "line one\nline two"});
  cases.push_back({"a second request line after a quote", "\"}\n{\"action\":\"delete_todo\"}\n",
                   "\"}\n{\"action\":\"delete_todo\"}"});
  cases.push_back({"JSON escapes as text", R"(\u0000\"\\)", R"(\u0000\"\\)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("mcp-token"), c.file);
    EXPECT_EQ(memoText(), kMemoWritten + "\"t\"");
    const std::string raw = peer.requests().back();
    EXPECT_EQ(raw.find('\n'), raw.size() - 1) << "the request is not exactly one line";
    EXPECT_EQ(raw.find(kNul), std::string::npos);
    json::Object want = parse(R"({"title":"t","content":"c","action":"create_memo"})").as_object();
    if (c.token) want["token"] = *c.token;
    EXPECT_EQ(peer.lastRequest(), want);  // decodes as strict JSON, so it is UTF-8
  }
  expectServed();
}

TEST_F(HostileTokenFile, ATokenPathThatIsNotTheUsersOwnSmallFileSendsNoTokenAndDoesNotStopTheServer) {
  // Nothing writes to a FIFO at the token path, so a read of the token that
  // waits for a writer never ends; /dev/zero never ends either. A link, a
  // file of another user and a large file are what someone who can write the
  // folder plants to have another file of the user's sent as the token (the
  // server's own environment, a key) or to stall every call. None holds a
  // token: the call goes on without one.
  const std::string tokenPath = dir.file("mcp-token");
  const std::string elsewhere = dir.file("elsewhere");
  writeFile(elsewhere, "stolen\n");
  struct Kind {
    const char* name;
    std::function<int()> make;  // 0, or the errno that kept it from being made
    const char* cannotSkip = nullptr;  // when set, a row that cannot be made is skipped with this reason
  };
  std::vector<Kind> kinds = {
      {"a FIFO", [&] { return mkfifo(tokenPath.c_str(), 0600) == 0 ? 0 : errno; }},
      {"a link to /dev/zero", [&] { return symlink("/dev/zero", tokenPath.c_str()) == 0 ? 0 : errno; }},
      {"a link to a file that holds a token",
       [&] { return symlink(elsewhere.c_str(), tokenPath.c_str()) == 0 ? 0 : errno; }},
      {"a link to the server's environment",
       [&] { return symlink("/proc/self/environ", tokenPath.c_str()) == 0 ? 0 : errno; }},
      {"a file of 5 KiB",
       [&] {
         writeFile(tokenPath, std::string(5 << 10, 't'));
         return 0;
       }},
      {"a device like /dev/zero",
       [&] { return mknod(tokenPath.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0 ? 0 : errno; },
       "device nodes cannot be made here"},
      {"a file of another user",
       [&] {
         writeFile(tokenPath, "tok\n");
         return chown(tokenPath.c_str(), kOtherUser, kOtherUser) == 0 ? 0 : errno;
       },
       "files of another user can be made by root only"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    unlink(tokenPath.c_str());
    if (int error = kind.make(); error != 0 && kind.cannotSkip) {
      std::printf("[  SKIPPED ] %s: %s (%s)\n", kind.name, kind.cannotSkip, std::strerror(error));
      continue;
    } else {
      ASSERT_EQ(error, 0) << std::strerror(error);
    }
    long id = nextId_++;
    server.write(memoLine(id) + "\n");
    auto line = server.readLine(20000);
    if (!line) {
      ADD_FAILURE() << "no answer while the token path is " << kind.name;
      // A writer that comes and goes lets a server waiting in open() read an empty token.
      int fd = open(tokenPath.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      line = server.readLine(20000);
    }
    ASSERT_TRUE(line);
    json::Value response = asResponse(*line);
    EXPECT_EQ(response.at("id"), id);
    EXPECT_EQ(textOf(response), kMemoWritten + "\"t\"");
    EXPECT_EQ(peer.lastRequest(), parse(R"({"title":"t","content":"c","action":"create_memo"})").as_object());
  }
  unlink(tokenPath.c_str());
  writeFile(tokenPath, "tok\n");
  EXPECT_EQ(memoText(), kMemoWritten + "\"t\"");
  EXPECT_EQ(json::getString(peer.lastRequest(), "token"), "tok");
  expectServed();
}

}  // namespace
}  // namespace kelvo::test

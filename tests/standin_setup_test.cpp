// The stand-in's set-up steps on their own, on real folders and sockets:
// which folder it takes to hold its socket and in what words it refuses one,
// the lock that marks a running stand-in, and what at the socket path it
// clears away as left over by a stand-in that was killed. The whole program is
// driven in standin_files_test.
#include "bridge/wire.h"
#include "standin/setup.h"
#include "support/harness.h"
#include "support/peer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace kelvo::test {
namespace {

/// The stand-in's whole complaint about the socket folder `folder`.
std::string refusal(const std::string& folder, const std::string& problem) {
  return "refusing the socket folder " + folder + ": " + problem +
         "; give a socket path in a folder of your own that only you can write to";
}

/// Puts what a case needs at the path it is given (a folder, a file, a socket,
/// or nothing); 0, or the errno of the call that failed.
using Make = std::function<int(const std::string& path)>;

/// A fresh path in `dir` with what `make` put there; "" with a test failure
/// when it could not.
std::string madeIn(const TempDir& dir, const Make& make) {
  static int made = 0;
  const std::string path = dir.file("p" + std::to_string(++made));
  if (int error = make(path)) {
    ADD_FAILURE() << "cannot make " << path << ": " << std::strerror(error);
    return "";
  }
  return path;
}

Make folderWithMode(mode_t mode) {
  return [mode](const std::string& folder) {
    return mkdir(folder.c_str(), 0700) == 0 && chmod(folder.c_str(), mode) == 0 ? 0 : errno;
  };
}

TEST(StandinFolderCheck, TakesOnlyARealFolderOfThisUsersThatNobodyElseMayWrite) {
  struct Case {
    const char* name;
    Make make;
    std::string problem;  // "" when the folder is taken
  };
  const Case cases[] = {
      {"private", folderWithMode(0700), ""},
      {"others may look in", folderWithMode(0755), ""},
      {"group-writable", folderWithMode(0770), "others may write to it (mode 0770)"},
      {"writable by others only", folderWithMode(0702), "others may write to it (mode 0702)"},
      {"world-writable with the sticky bit, like /tmp", folderWithMode(01777), "others may write to it (mode 1777)"},
      {"a symbolic link to a private folder",
       [](const std::string& folder) {
         const std::string target = folder + "-target";
         return mkdir(target.c_str(), 0700) == 0 && symlink(target.c_str(), folder.c_str()) == 0 ? 0 : errno;
       },
       "it is a symbolic link"},
      {"a file", [](const std::string& path) { return support::writeFile(path, "not a folder\n"); },
       "it is not a directory"},
      {"missing", [](const std::string&) { return 0; }, std::strerror(ENOENT)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = madeIn(dir, c.make);
    if (folder.empty()) continue;
    std::string why;
    EXPECT_EQ(standin::folderIsOurs(folder, why), c.problem.empty());
    EXPECT_EQ(why, c.problem.empty() ? "" : refusal(folder, c.problem));
  }
}

// Only root can give a folder away; as anyone else there is no such folder to try.
TEST(StandinFolderCheck, RefusesAnotherUsersFolderHoweverPrivate) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a folder that belongs to another user";
  TempDir dir;
  const std::string folder = dir.file("theirs");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << std::strerror(errno);
  ASSERT_EQ(chown(folder.c_str(), kOtherUser, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
  std::string why;
  EXPECT_FALSE(standin::folderIsOurs(folder, why));
  EXPECT_EQ(why, refusal(folder, "it belongs to user " + std::to_string(kOtherUser) + ", not to this user (0)"));
}

// One stand-in at a time holds the lock of a socket path, and only a regular
// file of this user's there is taken for a lock file: a link or anything else
// that someone put there stays as it is.
TEST(StandinSocketLock, IsTakenOnlyAsAFileOfOurOwnThatNoRunningStandinHolds) {
  struct Case {
    const char* name;
    Make make;        // what to put at the lock path (which ends in ".lock")
    std::string why;  // with SOCKET for the socket path; "" when the lock is taken
  };
  auto file = [](const std::string& path) { return support::writeFile(path, ""); };
  const Case cases[] = {
      {"nothing there", [](const std::string&) { return 0; }, ""},
      {"the file of a stand-in that was killed", file, ""},
      {"a symbolic link to a file of ours",
       [&](const std::string& path) {
         const std::string target = path + "-target";
         if (int error = file(target)) return error;
         return symlink(target.c_str(), path.c_str()) == 0 ? 0 : errno;
       },
       "SOCKET.lock is a symbolic link; leaving it alone"},
      {"a folder", [](const std::string& path) { return mkdir(path.c_str(), 0700) == 0 ? 0 : errno; },
       "SOCKET.lock is not a lock file of this user's; leaving it alone"},
      {"a named pipe", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0 ? 0 : errno; },
       "SOCKET.lock is not a lock file of this user's; leaving it alone"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh socket path, with the case's thing at its lock path.
    const std::string socket = madeIn(dir, [&](const std::string& path) { return c.make(path + ".lock"); });
    if (socket.empty()) continue;
    const std::string lockPath = standin::SocketLock::pathFor(socket);
    const std::optional<standin::FileId> before = standin::idAt(lockPath);
    std::string why;
    {
      standin::SocketLock lock;
      EXPECT_EQ(lock.take(socket, why), c.why.empty());
      std::string expected = c.why;
      if (auto at = expected.find("SOCKET"); at != std::string::npos) expected.replace(at, 6, socket);
      EXPECT_EQ(why, expected);
      if (c.why.empty()) {
        EXPECT_EQ(permissions(lockPath), 0600u);
        standin::SocketLock second;
        EXPECT_FALSE(second.take(socket, why));
        EXPECT_EQ(why, "another kelvo-standin is serving on " + socket + "; leaving it alone");
      }
    }
    if (c.why.empty()) {
      EXPECT_FALSE(exists(lockPath)) << "the lock file stayed when its holder let it go";
    } else {
      EXPECT_TRUE(before && standin::idAt(lockPath) == before) << "it touched what was there";
    }
  }
}

// A lock file that is no longer the one its holder locked is someone else's,
// and stays when the holder lets go; the next stand-in takes that one.
TEST(StandinSocketLock, ItsHolderRemovesOnlyTheFileItLocked) {
  TempDir dir;
  const std::string socket = dir.file("k.sock"), lockPath = standin::SocketLock::pathFor(socket);
  std::string why;
  {
    standin::SocketLock lock;
    ASSERT_TRUE(lock.take(socket, why)) << why;
    ASSERT_EQ(unlink(lockPath.c_str()), 0);
    writeFile(lockPath, "someone's\n");
    standin::SocketLock next;
    EXPECT_TRUE(next.take(socket, why)) << why;
    EXPECT_FALSE(next.recorded());
  }
  EXPECT_FALSE(exists(lockPath)) << "the one that locked the new file left it";
}

/// A socket at `path` that nobody listens on, as a killed stand-in leaves one; 0 or the errno.
int closedSocketAt(const std::string& path) {
  int listener = support::listenAt(path);
  if (listener < 0) return errno;
  close(listener);
  return 0;
}

/// clearStaleSocket at `path`, with `recorded` as the lock's last holder named it; `why` as it says.
bool clearStale(const std::string& path, const std::optional<standin::FileId>& recorded, std::string& why) {
  std::optional<sockaddr_un> address = wire::unixAddress(path);
  if (!address) {
    ADD_FAILURE() << "no address for " << path;
    return false;
  }
  return standin::clearStaleSocket(path, *address, recorded, why);
}

/// What clearStaleSocket says of a socket at `path` that no stand-in named,
/// when a connect to it fails with `error`.
std::string notAStandinsSocket(const std::string& path, int error) {
  if (wire::isTimeout(error)) return "something listens on " + path + " but is too busy to accept; leaving it alone";
  return "a connect to " + path + ": " + std::strerror(error) +
         ", but no kelvo-standin left it there: it may be another program's socket, so it stays; remove it if nothing "
         "uses it";
}

// The socket that a killed stand-in named in its lock file goes; anything else
// at the path stays, also a socket that nothing seems to listen on, which
// may be another program's.
TEST(StandinStaleSocket, RemovesOnlyTheSocketThatAKilledStandinNamed) {
  struct Case {
    const char* name;
    Make make;        // what to put at the path
    bool named;       // whether the lock's last holder named what is there
    std::string why;  // with PATH for the path; "" when the path is cleared
  };
  const Case cases[] = {
      {"nothing there", [](const std::string&) { return 0; }, false, ""},
      {"the socket that a killed stand-in named", closedSocketAt, true, ""},
      {"a socket nobody listens on that no stand-in named", closedSocketAt, false, "REFUSED"},
      {"a file", [](const std::string& path) { return support::writeFile(path, "someone's\n"); }, true,
       "PATH exists and is not a socket; leaving it alone"},
      {"a symbolic link to a socket nobody listens on",
       [](const std::string& path) {
         const std::string target = path + "-target";
         if (int error = closedSocketAt(target)) return error;
         return symlink(target.c_str(), path.c_str()) == 0 ? 0 : errno;
       },
       true, "PATH exists and is not a socket; leaving it alone"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = madeIn(dir, c.make);
    if (path.empty()) continue;
    const std::optional<standin::FileId> before = standin::idAt(path);
    std::string why;
    const bool cleared = clearStale(path, c.named ? before : std::nullopt, why);
    EXPECT_EQ(cleared, c.why.empty());
    std::string expected = c.why == "REFUSED" ? notAStandinsSocket(path, ECONNREFUSED) : c.why;
    if (auto at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, path);
    EXPECT_EQ(why, expected);
    if (cleared) {
      EXPECT_FALSE(exists(path));
    } else {
      EXPECT_TRUE(before && standin::idAt(path) == before) << "it touched what was there";
    }
  }
}

// A listener is alive whether it takes connections at once or is too busy to
// take one in time: its socket stays, whatever a connect to it says.
TEST(StandinStaleSocket, LeavesALiveListenerAloneEvenWhenItIsTooBusyToAccept) {
  TempDir dir;
  const std::string path = dir.file("k.sock");
  const int listener = listenAt(path);
  ASSERT_GE(listener, 0);
  const std::optional<standin::FileId> socketFile = standin::idAt(path);
  std::string why;
  EXPECT_FALSE(clearStale(path, std::nullopt, why));
  EXPECT_EQ(why, "something is already listening on " + path);
  {
    // It never accepts, so these fill its queue until a connect fails.
    SlowClients queue(path, 0);
    ASSERT_GT(queue.size(), 0u);
    why.clear();
    EXPECT_FALSE(clearStale(path, std::nullopt, why));
    EXPECT_EQ(why, notAStandinsSocket(path, fullQueueError()));
  }
  EXPECT_TRUE(socketFile && standin::idAt(path) == socketFile) << "it touched the socket";
  close(listener);
}

}  // namespace
}  // namespace kelvo::test

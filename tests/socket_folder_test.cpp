// The way to the app's socket: the folder rule from the root down over
// planted layouts, and the folder that was checked being the one that the
// token is read from and the connection goes through, whatever is swapped in
// its place meanwhile (in this process, and through the real kelvo-mcp).
#include "bridge/client.h"
#include "bridge/socket_folder.h"
#include "support/harness.h"
#include "support/peer.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {
namespace {

// --- The rule over planted layouts -------------------------------------------

/// Who owns an entry of a layout: the user the walk runs as, root, or a
/// third user that is neither.
enum class Owner { user, root, other };

/// One file of a layout, made in order; the modes are set once all are made,
/// the last first, so that a folder closed to its owner can still be filled.
struct Entry {
  std::string path;  // in the layout's folder
  char kind;         // 'd' a folder, 'f' a regular file, 'l' a link
  mode_t mode;       // folders and files
  Owner owner;
  std::string target = "";  // links
};

/// The users that a layout can be made with and the walk run as. As root on
/// Linux the walk runs in a thread of its own as an unprivileged user (a
/// thread's own credentials, changed by the raw system call), so that "the
/// user" and "root" are two owners, as for anyone who runs kelvo-mcp; files
/// of root's and of a third user are made with lchown. As a normal user the
/// walk runs here, and the rows that need files of root's or of another user
/// are skipped, as only root can make those.
struct Users {
  uid_t user;
  bool canGiveAway;  // files of root's and of `other` can be made
  uid_t other;

  static std::optional<Users> here(std::string& why) {
    if (geteuid() != 0) return Users{geteuid(), false, 0};
#ifdef __linux__
    (void)why;
    return Users{kOtherUser, true, kOtherUser - 1};
#else
    why = "as root, a walk as a normal user takes a thread of another user, which Linux gives";
    return std::nullopt;
#endif
  }

  uid_t of(Owner owner) const { return owner == Owner::user ? user : owner == Owner::root ? 0 : other; }

  /// `work`, run as `user`.
  SocketFolder walkAs(const std::function<SocketFolder()>& work) const {
    if (user == geteuid()) return work();
    SocketFolder result;
#ifdef __linux__
    std::thread([&] {
      if (syscall(SYS_setresuid, -1, user, -1) != 0) std::abort();
      result = work();
      if (syscall(SYS_setresuid, -1, 0, -1) != 0) std::abort();  // this process must stay root
    }).join();
#endif
    return result;
  }
};

/// Makes `layout` in `base`; false, with the reason in `why`, when this user
/// cannot make it.
bool make(const std::string& base, const std::vector<Entry>& layout, const Users& users, std::string& why) {
  for (const Entry& e : layout) {
    if (e.owner != Owner::user && !users.canGiveAway) {
      why = "files of root's or of another user can be made by root only";
      return false;
    }
  }
  for (const Entry& e : layout) {
    const std::string path = base + "/" + e.path;
    int made = e.kind == 'd'   ? mkdir(path.c_str(), 0700)
               : e.kind == 'l' ? symlink(e.target.c_str(), path.c_str())
                               : support::writeFile(path, "x");
    if (made != 0 || (users.canGiveAway && lchown(path.c_str(), users.of(e.owner), 0) != 0)) {
      why = e.path + ": " + std::strerror(errno);
      return false;
    }
  }
  for (auto e = layout.rbegin(); e != layout.rend(); ++e) {
    if (e->kind != 'l' && chmod((base + "/" + e->path).c_str(), e->mode) != 0) {
      why = e->path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

/// Gives every folder of `layout` back to its owner's full use, so that the
/// layout can be removed.
void reopen(const std::string& base, const std::vector<Entry>& layout) {
  for (const Entry& e : layout)
    if (e.kind == 'd') chmod((base + "/" + e.path).c_str(), 0700);
}

TEST(SocketFolderWalk, EveryFolderFromTheRootDownMustBeTheUsersOrRootsAndClosedToOthers) {
  std::string why;
  std::optional<Users> users = Users::here(why);
  if (!users) GTEST_SKIP() << why;
  const Owner user = Owner::user, root = Owner::root, other = Owner::other;
  const std::string container = "home/Library/Containers/com.kelvo.Kelvo";
  struct Row {
    const char* name;
    std::vector<Entry> layout;
    std::string socket;  // in the row's folder, unless it starts with a slash
    PathFault fault;
    std::string where;  // in the row's folder, unless it starts with a slash
    int error;
  };
  const Row rows[] = {
      {"private folders all the way", {{"a", 'd', 0700, user}}, "a/app.sock", PathFault::none, "", 0},
      {"the app's container path",
       {{"home", 'd', 0750, user},
        {"home/Library", 'd', 0700, user},
        {"home/Library/Containers", 'd', 0700, user},
        {container, 'd', 0700, user},
        {container + "/Data", 'd', 0700, user},
        {container + "/Data/tmp", 'd', 0700, user}},
       container + "/Data/tmp/kelvo-mcp.sock",
       PathFault::none,
       "",
       0},
      {"a link of root's in a folder of root's, as /tmp and /var are on macOS",
       {{"private", 'd', 0755, root},
        {"private/tmp", 'd', 01777, root},
        {"private/tmp/mine", 'd', 0700, user},
        {"tmp", 'l', 0, root, "private/tmp"}},
       "tmp/mine/app.sock",
       PathFault::none,
       "",
       0},
      {"a link of the user's one level up",
       {{"a", 'd', 0700, user},
        {"a/real", 'd', 0700, user},
        {"a/real/sub", 'd', 0700, user},
        {"a/kelvo", 'l', 0, user, "real"}},
       "a/kelvo/sub/app.sock",
       PathFault::none,
       "",
       0},
      {"`..` where it really leads, through a link of the user's",
       {{"a", 'd', 0700, user},
        {"a/real", 'd', 0700, user},
        {"a/real/sub", 'd', 0700, user},
        {"a/kelvo", 'l', 0, user, "real/sub"}},
       "a/kelvo/../app.sock",
       PathFault::none,
       "",
       0},
      {"a link planted one level up by another user, in a sticky folder of root's",
       {{"shared", 'd', 01777, root},
        {"elsewhere", 'd', 0755, user},
        {"elsewhere/sub", 'd', 0700, user},
        {"shared/kelvo", 'l', 0, other, "../elsewhere"}},
       "shared/kelvo/sub/app.sock",
       PathFault::otherOwnersLink,
       "shared/kelvo",
       0},
      {"a folder renamed away in a world-writable folder without the sticky bit",
       {{"open", 'd', 0777, user}, {"open/app", 'd', 0700, user}},
       "open/app/app.sock",
       PathFault::othersMayWrite,
       "open",
       0},
      {"the same folder of root's",
       {{"open", 'd', 0777, root}, {"open/app", 'd', 0700, user}},
       "open/app/app.sock",
       PathFault::othersMayWrite,
       "open",
       0},
      {"a sticky folder that is not root's",
       {{"sticky", 'd', 01777, user}, {"sticky/app", 'd', 0700, user}},
       "sticky/app/app.sock",
       PathFault::othersMayWrite,
       "sticky",
       0},
      {"a folder its group may write to",
       {{"group", 'd', 0770, user}, {"group/app", 'd', 0700, user}},
       "group/app/app.sock",
       PathFault::othersMayWrite,
       "group",
       0},
      {"a folder of another user on the way",
       {{"theirs", 'd', 0755, other}, {"theirs/app", 'd', 0700, user}},
       "theirs/app/app.sock",
       PathFault::otherOwner,
       "theirs",
       0},
      {"`..` through a link into a world-writable folder (as spelled, the path stays in a private one)",
       {{"mine", 'd', 0700, user},
        {"open", 'd', 0777, user},
        {"open/inner", 'd', 0700, user},
        {"mine/link", 'l', 0, user, "../open/inner"}},
       "mine/link/../app.sock",
       PathFault::othersMayWrite,
       "open",
       0},
      {"`..` through a link of another user",
       {{"mine", 'd', 0700, user}, {"mine/sub", 'd', 0700, user}, {"mine/link", 'l', 0, other, "sub"}},
       "mine/link/../app.sock",
       PathFault::otherOwnersLink,
       "mine/link",
       0},
      {"the socket's folder is itself a link",
       {{"a", 'd', 0700, user}, {"a/real", 'd', 0700, user}, {"a/linked", 'l', 0, user, "real"}},
       "a/linked/app.sock",
       PathFault::socketFolderIsLink,
       "a/linked",
       0},
      {"the socket's folder is root's, not the user's", {}, "/kelvo-no-such-app.sock", PathFault::otherOwner, "/", 0},
      {"the socket's folder is a sticky folder of root's, like /tmp",
       {{"shared", 'd', 01777, root}},
       "shared/app.sock",
       PathFault::otherOwner,
       "shared",
       0},
      {"the socket's folder may be written by others",
       {{"a", 'd', 0703, user}},
       "a/app.sock",
       PathFault::othersMayWrite,
       "a",
       0},
      {"a missing folder", {{"a", 'd', 0700, user}}, "a/missing/app.sock", PathFault::none, "", ENOENT},
      {"a dangling link on the way",
       {{"a", 'd', 0700, user}, {"a/gone", 'l', 0, user, "nowhere"}},
       "a/gone/sub/app.sock",
       PathFault::none,
       "",
       ENOENT},
      {"a regular file as the socket's folder",
       {{"a", 'd', 0700, user}, {"a/file", 'f', 0600, user}},
       "a/file/app.sock",
       PathFault::none,
       "",
       ENOTDIR},
      {"a regular file further up",
       {{"a", 'd', 0700, user}, {"a/file", 'f', 0600, user}},
       "a/file/sub/app.sock",
       PathFault::none,
       "",
       ENOTDIR},
      {"a link to itself on the way",
       {{"a", 'd', 0700, user}, {"a/loop", 'l', 0, user, "loop"}},
       "a/loop/sub/app.sock",
       PathFault::none,
       "",
       ELOOP},
      {"two links that lead to each other",
       {{"a", 'd', 0700, user}, {"a/x", 'l', 0, user, "y"}, {"a/y", 'l', 0, user, "x"}},
       "a/x/sub/app.sock",
       PathFault::none,
       "",
       ELOOP},
      {"a folder that may not be searched",
       {{"a", 'd', 0700, user}, {"a/closed", 'd', 0600, user}, {"a/closed/sub", 'd', 0700, user}},
       "a/closed/sub/app.sock",
       PathFault::none,
       "",
       EACCES},
  };
  TempDir dir;
  // Open to the walk's user, as /tmp above it is; a folder of root's or of the
  // user's own, and nobody else may write to it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string base = dir.file(std::to_string(index++));
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    if (!make(base, row.layout, *users, why)) {
      std::printf("[  SKIPPED ] %s: %s\n", row.name, why.c_str());
      reopen(base, row.layout);
      continue;
    }
    const std::string socket = row.socket.front() == '/' ? row.socket : base + "/" + row.socket;
    SocketFolder at = users->walkAs([&] { return openSocketFolder(socket); });
    reopen(base, row.layout);
    EXPECT_EQ(at.error, row.error) << std::strerror(at.error);
    EXPECT_EQ(at.fault, row.fault) << at.where;
    const std::string where = row.where.empty() || row.where.front() == '/' ? row.where : base + "/" + row.where;
    EXPECT_EQ(at.where, where);
    EXPECT_EQ(at.reached(), row.error == 0 && row.fault == PathFault::none);
    if (at.reached()) {
      EXPECT_EQ(at.name, socket.substr(socket.rfind('/') + 1));
    }
  }
}

TEST(SocketFolderWalk, WhenTheUserIsRootRootsFoldersAreTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as root";
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
  ASSERT_EQ(mkdir(dir.file("shared/mine").c_str(), 0700), 0);
  SocketFolder mine = openSocketFolder(dir.file("shared/mine/app.sock"));
  EXPECT_TRUE(mine.reached()) << mine.where << " " << std::strerror(mine.error);
  // Root's own sticky folder is still one that others may write to.
  SocketFolder shared = openSocketFolder(dir.file("shared/app.sock"));
  EXPECT_EQ(shared.fault, PathFault::othersMayWrite);
  EXPECT_EQ(shared.where, dir.file("shared"));
}

// --- The folder that was checked is the one used -------------------------------

/// A socket folder of the user's with an app and a token in it, and beside it
/// the user's other service in a folder of its own, with a token of its own:
/// what a swap of the folder for a link would put in its place.
class Swapped : public ::testing::Test {
 protected:
  /// The two folders, made before the apps listen in them.
  bool makeFolders() {
    for (const char* folder : {"app", "other"}) {
      EXPECT_EQ(mkdir(dir.file(folder).c_str(), 0700), 0);
      writeFile(dir.file(folder) + "/mcp-token", std::string(folder) + "-token\n");
    }
    return true;
  }

  /// Puts a link to the other service's folder where the app's folder was.
  void swap() {
    ASSERT_EQ(rename(dir.file("app").c_str(), dir.file("moved").c_str()), 0);
    ASSERT_EQ(symlink("other", dir.file("app").c_str()), 0);
  }

  TempDir dir;
  bool made = makeFolders();
  std::string socket = dir.file("app/app.sock");
  Peer app{socket};
  Peer other{dir.file("other/app.sock")};
};

TEST_F(Swapped, TheTokenAndTheConnectionGoThroughTheFolderThatWasChecked) {
  SocketFolder at = openSocketFolder(socket);
  ASSERT_TRUE(at.reached());
  swap();
  EXPECT_EQ(readTokenBeside(at).token, "app-token");
  wire::Connection connection = connectIn(at, kConnectionBound);
  ASSERT_TRUE(connection.open()) << std::strerror(connection.error());
  ASSERT_EQ(connection.send("{}\n"), 0);
  EXPECT_EQ(connection.readLine(wire::kNoCap).line, R"({"success":true})");
  EXPECT_EQ(app.connections(), 1u);
  EXPECT_EQ(other.connections(), 0u);
  // Walked again, the path now has a link for the socket's folder.
  SocketFolder again = openSocketFolder(socket);
  EXPECT_EQ(again.fault, PathFault::socketFolderIsLink);
  EXPECT_EQ(again.where, dir.file("app"));
}

TEST_F(Swapped, AnExchangeSendsTheCheckedFoldersTokenToItsSocketWhateverComesBetween) {
  // The swap comes after the token is read and before the connection is made.
  ExchangeResult result = socketExchange(
      socket,
      [&](const std::optional<std::string>& token) {
        swap();
        return requestLine("list_todos", {}, token);
      },
      kConnectionBound);
  EXPECT_EQ(result.line, R"({"success":true})");
  EXPECT_EQ(other.connections(), 0u);
  EXPECT_EQ(app.lastRequest(), parse(R"({"action":"list_todos","token":"app-token"})").as_object());
}

TEST_F(Swapped, ARelativeNameConnectsInTheFolderGivenAndLeavesTheWorkingFolderAsItWas) {
  // The route a connect takes where it cannot go through /proc: the folder
  // as the working folder for that one connect.
  char before[4096], after[4096];
  ASSERT_TRUE(getcwd(before, sizeof before));
  Descriptor folder(open(dir.file("app").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.open());
  std::optional<sockaddr_un> name = wire::unixAddress("app.sock");
  ASSERT_TRUE(name);
  wire::Connection connection = wire::Connection::to(*name, kConnectionBound, folder.fd());
  ASSERT_TRUE(connection.open()) << std::strerror(connection.error());
  ASSERT_TRUE(getcwd(after, sizeof after));
  EXPECT_STREQ(after, before);
  ASSERT_EQ(connection.send("{}\n"), 0);
  EXPECT_EQ(connection.readLine(wire::kNoCap).line, R"({"success":true})");
  EXPECT_EQ(other.connections(), 0u);
  wire::Connection missing = wire::Connection::to(*wire::unixAddress("missing.sock"), kConnectionBound, folder.fd());
  EXPECT_EQ(missing.error(), ENOENT);
}

/// Exchanges the names of two files at once (the kernel's own swap).
bool swapNames(const std::string& a, const std::string& b) {
#ifdef __APPLE__
  return renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0;
#else
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#endif
}

TEST_F(Swapped, CallsWhileTheFolderIsSwappedWithALinkAsFastAsItCanBeReachOnlyTheApp) {
  // The real server, while a thread swaps the app's folder and a link to the
  // other service's back and forth: each call is served by the app, with its
  // token, or refused for a socket folder that is a link; none reaches the
  // other service.
  ASSERT_EQ(symlink("other", dir.file("spare").c_str()), 0);
  Server server(socket);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop)
      if (swapNames(dir.file("app"), dir.file("spare"))) ++swaps;
  });
  const std::string served = "\u2713 메모 작성: \"t\"", refused = socketFolderIsLinkRefusal(dir.file("app"));
  int servedCount = 0, refusedCount = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string text = server.toolText("kelvo_create_memo", R"({"title":"t","content":"c"})");
    servedCount += text == served;
    refusedCount += text == refused;
    if (text != served && text != refused) ADD_FAILURE() << text;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(server.finish(), "");
  EXPECT_GT(swaps, 0);
  std::printf("%d calls served, %d refused, over %ld swaps\n", servedCount, refusedCount, swaps.load());
  EXPECT_EQ(other.connections(), 0u);
  for (const std::string& request : app.requests())
    EXPECT_NE(request.find(R"("token":"app-token")"), std::string::npos) << request;
}

}  // namespace
}  // namespace kelvo::test

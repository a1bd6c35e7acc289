#include "bridge/socket_folder.h"

#include "bridge/paths.h"

#include <fcntl.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <vector>

namespace kelvo {

namespace {

// A folder is held without being read, so on Linux it takes no read
// permission, only the search permission that a path walk needs too.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// As many links as the kernel follows in one path before it gives ELOOP.
#ifdef __linux__
constexpr int kMostLinks = 40;
#else
constexpr int kMostLinks = MAXSYMLINKS;
#endif

/// Whether a folder or link of `owner`'s may stand on the way of `user`'s: the user's own or root's.
bool ownOrRoots(uid_t owner, uid_t user) { return owner == user || owner == 0; }

/// A folder on the way, by the rule in the header, for `user`.
PathFault onTheWay(const struct stat& info, uid_t user) {
  if (!ownOrRoots(info.st_uid, user)) return PathFault::otherOwner;
  const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool stickyOfRoot = info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
  return othersMayWrite && !stickyOfRoot ? PathFault::othersMayWrite : PathFault::none;
}

/// The socket's own folder, by wire::checkFolder's rule (a folder the walk
/// holds is a directory and no link).
PathFault ownFolder(const struct stat& info) {
  switch (wire::checkFolder(info).fault) {
    case wire::FolderFault::none: return PathFault::none;
    case wire::FolderFault::othersMayWrite: return PathFault::othersMayWrite;
    default: return PathFault::otherOwner;
  }
}

/// The names of `path` in order, without the empty ones that slashes leave.
std::deque<std::string> namesOf(std::string_view path) {
  std::deque<std::string> names;
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

/// `spelled`, the path of a folder as the walk reached it, one step further.
std::string stepped(const std::string& spelled, const std::string& name) {
  if (name != "..") return spelled == "/" ? "/" + name : spelled + "/" + name;
  if (spelled == "/") return spelled;
  const std::size_t slash = spelled.rfind('/');
  const std::string_view last = slash == std::string::npos ? spelled : std::string_view(spelled).substr(slash + 1);
  if (last == "." || last == "..") return (spelled == "." ? std::string("..") : spelled + "/..");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : spelled.substr(0, slash);
}

/// The working folder's path, for messages; "." when it cannot be told.
std::string workingFolder() {
  std::vector<char> path(PATH_MAX + 1);
  if (getcwd(path.data(), path.size()) == nullptr || path[0] != '/') return ".";
  return path.data();
}

/// The target of the link `name` in `folder`; absent with errno set.
std::optional<std::string> linkTarget(int folder, const std::string& name) {
  std::vector<char> target(PATH_MAX + 1);
  ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
  if (length < 0) return std::nullopt;
  if (static_cast<std::size_t>(length) >= target.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  return std::string(target.data(), static_cast<std::size_t>(length));
}

/// Records in `at` that `where`, of which `info` tells, breaks the rule by `fault`.
void markBreach(SocketFolder& at, PathFault fault, const std::string& where, const struct stat& info) {
  at.fault = fault;
  at.where = where;
  at.owner = info.st_uid;
  at.mode = info.st_mode & 07777;
}

/// One walk: where it is, how it spells that, and what is still ahead.
class Walk {
 public:
  explicit Walk(SocketFolder& at) : at_(at) {}

  /// Goes to the folder that `path` names; true when it got there and every
  /// folder on the way passed.
  bool to(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    if (!begin(absolute)) return false;
    ahead_ = namesOf(path);
    while (!ahead_.empty()) {
      std::string name = std::move(ahead_.front());
      ahead_.pop_front();
      if (name == ".") continue;
      if (!step(name, ahead_.empty())) return false;
    }
    return true;
  }

  Descriptor take() { return std::move(current_); }
  const std::string& spelled() const { return spelled_; }
  int fd() const { return current_.fd(); }
  /// What fstat() told of the folder the walk is in.
  const struct stat& info() const { return info_; }

 private:
  /// Starts at the root or at the working folder, which must pass too.
  bool begin(bool absolute) {
    return enter(Descriptor(open(absolute ? "/" : ".", kFolderFlags)), absolute ? "/" : workingFolder());
  }

  /// Takes the next name from the folder the walk is in; `last` when the
  /// path names nothing after it. The name is opened as a folder first, never
  /// through a link, so that what was looked at is what is entered; only when
  /// that fails is it looked at to tell a link from a file. A name that the
  /// user (or root: nobody else may change this folder) replaces meanwhile
  /// is taken again, as often as a path may hold links.
  bool step(const std::string& name, bool last) {
    if (name == "..") return enter(Descriptor(openat(current_.fd(), "..", kFolderFlags)), stepped(spelled_, name));
    for (int tries = 0;; ++tries) {
      Descriptor next(openat(current_.fd(), name.c_str(), kFolderFlags));
      if (next.open()) return enter(std::move(next), stepped(spelled_, name));
      const int error = errno;
      if (error != ELOOP && error != ENOTDIR) return fail(error);
      struct stat info;
      if (fstatat(current_.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
      const bool changed = S_ISDIR(info.st_mode);
      if (S_ISLNK(info.st_mode)) {
        if (std::optional<bool> followed = follow(name, info, last)) return *followed;
      } else if (!changed) {
        return fail(ENOTDIR);
      }
      if (tries >= kMostLinks) return fail(error);
    }
  }

  /// Goes on along the link `name` in the folder the walk is in: whether the
  /// walk goes on; none when the name is a link no more.
  std::optional<bool> follow(const std::string& name, const struct stat& link, bool last) {
    const std::string where = stepped(spelled_, name);
    if (last) return breach(PathFault::socketFolderIsLink, where, link);
    if (!ownOrRoots(link.st_uid, user_)) return breach(PathFault::otherOwnersLink, where, link);
    if (++links_ > kMostLinks) return fail(ELOOP);
    std::optional<std::string> target = linkTarget(current_.fd(), name);
    if (!target && errno == EINVAL) return std::nullopt;
    if (!target) return fail(errno);
    if (target->empty()) return fail(ENOENT);
    std::deque<std::string> names = namesOf(*target);
    ahead_.insert(ahead_.begin(), names.begin(), names.end());
    return target->front() != '/' || begin(true);
  }

  /// Moves into `next`, a folder just opened, if it passes.
  bool enter(Descriptor next, std::string where) {
    if (!next.open() || fstat(next.fd(), &info_) != 0) return fail(errno);
    current_ = std::move(next);
    spelled_ = std::move(where);
    if (PathFault fault = onTheWay(info_, user_); fault != PathFault::none) return breach(fault, spelled_, info_);
    return true;
  }

  bool fail(int error) {
    at_.error = error;
    return false;
  }

  bool breach(PathFault fault, const std::string& where, const struct stat& info) {
    markBreach(at_, fault, where, info);
    return false;
  }

  SocketFolder& at_;
  const uid_t user_ = geteuid();
  Descriptor current_;
  struct stat info_{};
  std::string spelled_;
  std::deque<std::string> ahead_;
  int links_ = 0;
};

#ifdef __linux__
/// The name of the file open as `fd` in /proc.
std::string procName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

/// Whether /proc shows the file open as `fd` (it is mounted).
bool procShows(int fd) {
  struct stat viaProc, direct;
  return stat(procName(fd).c_str(), &viaProc) == 0 && fstat(fd, &direct) == 0 && viaProc.st_dev == direct.st_dev &&
         viaProc.st_ino == direct.st_ino;
}
#endif

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SocketFolder openSocketFolder(std::string_view socketPath) {
  SocketFolder at;
  at.name = socketName(socketPath);
  at.bareName = socketPath.find('/') == std::string_view::npos;
  if (!wire::unixAddress(socketPath)) {
    at.error = ENAMETOOLONG;
    return at;
  }
  // An empty path is no file (and on Linux an empty address would name the
  // abstract socket namespace instead).
  if (at.name.empty()) {
    at.error = ENOENT;
    return at;
  }
  Walk walk(at);
  if (!walk.to(directoryPart(socketPath))) return at;
  if (PathFault fault = ownFolder(walk.info()); fault != PathFault::none) {
    markBreach(at, fault, walk.spelled(), walk.info());
    return at;
  }
  at.folder = walk.take();
  return at;
}

wire::TokenRead readTokenBeside(const SocketFolder& at) {
  const std::string name(kTokenFileName);
  if (!at.bareName) return wire::readTokenFileAt(at.folder.fd(), name);
  SocketFolder root;
  Walk walk(root);
  if (!walk.to("/")) return wire::TokenRead{std::nullopt, wire::TokenFault::unopened, root.error ? root.error : EACCES};
  return wire::readTokenFileAt(walk.fd(), name);
}

wire::Connection connectIn(const SocketFolder& at, wire::Bound bound) {
#ifdef __linux__
  // Linux has no connect relative to a folder. The socket itself, opened
  // through the folder's descriptor (a link there followed, as connect
  // follows it), is reached through /proc without a path that anyone could
  // change; only where /proc cannot show it does the connect go from the
  // folder as the working folder (wire::Connection::to).
  Descriptor socket(openat(at.folder.fd(), at.name.c_str(), O_PATH | O_CLOEXEC));
  if (!socket.open()) return wire::Connection::failed(errno, bound);
  // The name fits: "/proc/self/fd/" and a descriptor's digits. A file held
  // open is always there, so only a /proc that is not mounted gives ENOENT.
  wire::Connection viaProc = wire::Connection::to(*wire::unixAddress(procName(socket.fd())), bound);
  if (viaProc.open() || viaProc.error() != ENOENT || procShows(socket.fd())) return viaProc;
#endif
  std::optional<sockaddr_un> name = wire::unixAddress(at.name);  // it fits: the whole path did
  if (!name) return wire::Connection::failed(ENAMETOOLONG, bound);
  return wire::Connection::to(*name, bound, at.folder.fd());
}

}  // namespace kelvo

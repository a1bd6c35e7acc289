#include "standin/setup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/paths.h"
#include "bridge/wire.h"
#include "standin/messages.h"
#include "standin/store.h"

namespace kelvo::standin {

namespace {

constexpr wire::Bound kProbeBound = std::chrono::seconds(1);  // how long a connect to an old socket may take
constexpr std::size_t kTokenBytes = 16;
constexpr int kLockTries = 8;  // a lock file removed under us is opened anew at most this often

std::string octal(unsigned mode) {
  std::array<char, 16> digits{};
  std::snprintf(digits.data(), digits.size(), "%04o", mode);
  return digits.data();
}

FileId idOf(const struct stat& info) {
#ifdef __APPLE__
  return FileId{info.st_dev, info.st_ino, info.st_ctimespec};
#else
  return FileId{info.st_dev, info.st_ino, info.st_ctim};
#endif
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// A lock file's record of a socket: its device, inode and status-change
/// time, in decimal on one line.
std::string recordOf(const FileId& socket) {
  return std::to_string(static_cast<unsigned long long>(socket.device)) + " " +
         std::to_string(static_cast<unsigned long long>(socket.inode)) + " " +
         std::to_string(static_cast<long long>(socket.changed.tv_sec)) + " " +
         std::to_string(static_cast<long long>(socket.changed.tv_nsec)) + "\n";
}

/// The socket that the lock file open at `fd` names; absent when it names none.
std::optional<FileId> recordIn(int fd) {
  std::array<char, 128> text{};
  const ssize_t n = pread(fd, text.data(), text.size() - 1, 0);
  unsigned long long device = 0, inode = 0;
  long long seconds = 0, nanoseconds = 0;
  if (n <= 0 || std::sscanf(text.data(), "%llu %llu %lld %lld", &device, &inode, &seconds, &nanoseconds) != 4)
    return std::nullopt;
  FileId socket{};
  socket.device = static_cast<dev_t>(device);
  socket.inode = static_cast<ino_t>(inode);
  socket.changed.tv_sec = static_cast<time_t>(seconds);
  socket.changed.tv_nsec = static_cast<long>(nanoseconds);
  return socket;
}

}  // namespace

std::optional<sockaddr_un> socketAddress(const std::string& path, std::string& why) {
  std::optional<sockaddr_un> address = path.empty() ? std::nullopt : wire::unixAddress(path);
  if (!address)
    why = "socket path is " + std::to_string(path.size()) + " bytes; a Unix socket address here holds at most " +
          std::to_string(sizeof(sockaddr_un::sun_path) - 1) + ": " + path;
  return address;
}

MadeFolders::~MadeFolders() {
  for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
    struct stat info{};
    if (lstat(folder->path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == folder->device &&
        info.st_ino == folder->inode)
      rmdir(folder->path.c_str());  // fails, as it should, on a folder that is not empty
  }
}

bool MadeFolders::make(const std::string& directory, std::string& why) {
  for (std::size_t pos = 1;; ++pos) {
    pos = directory.find('/', pos);
    std::string prefix = directory.substr(0, pos);
    if (mkdir(prefix.c_str(), 0700) == 0) {
      struct stat info{};
      if (lstat(prefix.c_str(), &info) == 0) made_.push_back(Folder{prefix, info.st_dev, info.st_ino});
    } else if (errno != EEXIST) {
      why = describeErrno("cannot create directory " + prefix, errno);
      return false;
    }
    if (pos == std::string::npos) break;
  }
  return true;
}

bool folderIsOurs(const std::string& directory, std::string& why) {
  const wire::FolderCheck check = wire::checkFolder(directory);
  std::string problem;
  switch (check.fault) {
    case wire::FolderFault::none: return true;
    case wire::FolderFault::unseen: problem = std::strerror(check.error); break;
    case wire::FolderFault::link: problem = "it is a symbolic link"; break;
    case wire::FolderFault::notDirectory: problem = "it is not a directory"; break;
    case wire::FolderFault::otherOwner:
      problem = "it belongs to user " + std::to_string(check.owner) + ", not to this user (" +
                std::to_string(geteuid()) + ")";
      break;
    case wire::FolderFault::othersMayWrite: problem = "others may write to it (mode " + octal(check.mode) + ")"; break;
  }
  why = "refusing the socket folder " + directory + ": " + problem +
        "; give a socket path in a folder of your own that only you can write to";
  return false;
}

std::optional<std::string> randomToken(std::string& why) {
  std::array<unsigned char, kTokenBytes> bytes{};
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = describeErrno("cannot open /dev/urandom", errno);
    return std::nullopt;
  }
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got < bytes.size()) {
    why = "cannot read /dev/urandom";
    return std::nullopt;
  }
  return lowerHex(bytes);
}

std::optional<FileId> idAt(const std::string& path) {
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  return idOf(info);
}

void removeIfOurs(const std::string& path, const std::optional<FileId>& ours) {
  if (ours && idAt(path) == ours) unlink(path.c_str());
}

std::optional<FileId> writeTokenFile(const std::string& path, const std::string& token, std::string& why) {
  std::string pattern = directoryPart(path) + "/.mcp-token.XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    why = describeErrno("cannot create a token file in " + directoryPart(path), errno);
    return std::nullopt;
  }
  std::string content = token + "\n";
  bool written =
      fchmod(fd, 0600) == 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  int error = errno;
  written = close(fd) == 0 && written;
  // Taken after the rename, which changes the file's status-change time.
  if (written && rename(temp.data(), path.c_str()) == 0) {
    if (auto id = idAt(path)) return id;
    why = describeErrno("cannot inspect the token file " + path, errno);
    return std::nullopt;
  }
  if (written) error = errno;
  unlink(temp.data());
  why = describeErrno("cannot write the token file " + path, error);
  return std::nullopt;
}

SocketLock::~SocketLock() {
  if (fd_ < 0) return;
  // Removed before it is let go, and only while it is the file locked here:
  // a stand-in that opened it meanwhile then finds it gone, and opens anew.
  struct stat held{};
  if (fstat(fd_, &held) == 0) removeIfOurs(path_, idOf(held));
  close(fd_);
}

bool SocketLock::take(const std::string& socketPath, std::string& why) {
  const std::string path = pathFor(socketPath);
  for (int tries = 0; tries < kLockTries; ++tries) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat opened{}, there{};
    const bool usable = fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid();
    if (!usable) {
      const int error = errno;
      if (fd >= 0) close(fd);
      if (fd < 0 && error == ELOOP)
        why = path + " is a symbolic link; leaving it alone";
      else if (fd >= 0 || error == EISDIR)
        why = path + " is not a lock file of this user's; leaving it alone";
      else
        why = describeErrno("cannot open the lock file " + path, error);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      why = error == EWOULDBLOCK ? "another kelvo-standin is serving on " + socketPath + "; leaving it alone"
                                 : describeErrno("cannot lock " + path, error);
      return false;
    }
    // The stand-in that held it may have removed it between our open and our
    // lock: then what is locked here guards nothing, and the file at the
    // path now is tried instead.
    if (lstat(path.c_str(), &there) == 0 && sameFile(opened, there)) {
      path_ = path;
      fd_ = fd;
      recorded_ = recordIn(fd);
      return true;
    }
    close(fd);
  }
  why = "cannot lock " + path + ": it is replaced again and again";
  return false;
}

bool SocketLock::record(const FileId& socket) {
  const std::string text = recordOf(socket);
  return fd_ >= 0 && ftruncate(fd_, 0) == 0 &&
         pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

bool clearStaleSocket(const std::string& path, const sockaddr_un& address, const std::optional<FileId>& recorded,
                      std::string& why) {
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    why = describeErrno("cannot inspect " + path, errno);
    return false;
  }
  if (!S_ISSOCK(info.st_mode)) {
    why = path + " exists and is not a socket; leaving it alone";
    return false;
  }
  if (recorded && idOf(info) == *recorded) {
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    why = describeErrno("cannot remove the stale socket " + path, errno);
    return false;
  }
  // Not one that a stand-in left: what a connect says is only told.
  wire::Connection probe = wire::Connection::to(address, kProbeBound);
  if (probe.open()) {
    why = "something is already listening on " + path;
    return false;
  }
  if (probe.error() == ENOENT) return true;  // removed since we looked
  if (wire::isTimeout(probe.error()))
    why = "something listens on " + path + " but is too busy to accept; leaving it alone";
  else
    why = describeErrno("a connect to " + path, probe.error()) +
          ", but no kelvo-standin left it there: it may be another program's socket, so it stays; remove it if "
          "nothing uses it";
  return false;
}

}  // namespace kelvo::standin

#include "bridge/wire.h"

#include "text/unicode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace kelvo::wire {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // Linux: no SIGPIPE from a closed peer
#else
constexpr int kSendFlags = 0;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

constexpr std::size_t kReceiveChunk = 64 * 1024;

/// Bounds every send and receive on `fd` to `bound` without progress, and on
/// macOS keeps a write to a closed peer from raising SIGPIPE.
void setExchangeOptions(int fd, Bound bound) {
  timeval limit{};
  limit.tv_sec = static_cast<decltype(limit.tv_sec)>(bound.count() / 1000);
  limit.tv_usec = static_cast<decltype(limit.tv_usec)>(bound.count() % 1000 * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
#ifdef SO_NOSIGPIPE
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

/// Reads the whole of `fd` into `content` unless it holds more than `cap` bytes.
bool readAtMost(int fd, std::size_t cap, std::string& content) {
  content.resize(cap + 1);
  std::size_t got = 0;
  while (got < content.size()) {
    ssize_t n = read(fd, content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return got <= cap;
}

/// Closes `fd` without changing errno.
void closeKeepingErrno(int fd) {
  int error = errno;
  close(fd);
  errno = error;
}

}  // namespace

std::optional<sockaddr_un> unixAddress(std::string_view path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

int listenUnix(const sockaddr_un& address, int backlog) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
    closeKeepingErrno(fd);
    return -1;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

bool isTimeout(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

Connection::Connection(int fd, Bound bound) : fd_(fd) {
  if (fd_ >= 0) setExchangeOptions(fd_, bound);
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::exchange(other.error_, 0)) {}

Connection Connection::to(const sockaddr_un& address, Bound bound) {
  Connection connection(socket(AF_UNIX, SOCK_STREAM, 0), bound);
  if (!connection.open()) {
    connection.error_ = errno;
    return connection;
  }
  int connected;
  do connected = connect(connection.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  while (connected < 0 && errno == EINTR);
  if (connected < 0) {
    connection.error_ = errno;
    close(std::exchange(connection.fd_, -1));
  }
  return connection;
}

bool Connection::peerIsOwnUser() const {
#ifdef __linux__
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
  return peer.uid == geteuid();
#else
  uid_t user;
  gid_t group;
  if (getpeereid(fd_, &user, &group) != 0) return false;
  return user == geteuid();
#endif
}

int Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EPIPE;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

LineRead Connection::readLine(std::size_t cap, bool (*stop)()) {
  LineRead read;
  std::vector<char> chunk(kReceiveChunk);
  for (;;) {
    // Room for the rest of the line and its line feed, never more than the chunk.
    std::size_t left = cap - read.line.size();
    std::size_t room = left < chunk.size() ? left + 1 : chunk.size();
    ssize_t n = recv(fd_, chunk.data(), room, 0);
    if (n < 0 && errno == EINTR && !(stop && stop())) continue;
    if (n < 0) read.error = errno;
    if (n <= 0) return read;
    // Only the bytes just received can hold the first line feed.
    std::size_t got = static_cast<std::size_t>(n);
    if (const void* lf = std::memchr(chunk.data(), '\n', got)) {
      read.line.append(chunk.data(), static_cast<std::size_t>(static_cast<const char*>(lf) - chunk.data()));
      return read;
    }
    if (got > left) {
      read.line.append(chunk.data(), left);
      read.error = EMSGSIZE;
      return read;
    }
    read.line.append(chunk.data(), got);
  }
}

std::optional<std::string> readTokenFile(const std::string& path) {
  // Opening without waiting and checking the kind first keeps a FIFO (whose
  // open and read would wait for a writer forever) or a device such as
  // /dev/zero from stalling every call. Not following a link, and taking only
  // a file of the user's own, keeps whoever could plant a file or link here
  // from having the content of any file the user can read sent as the token.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat info;
  std::string content;
  bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                info.st_size >= 0 && static_cast<std::size_t>(info.st_size) <= kTokenFileCap &&
                readAtMost(fd, kTokenFileCap, content);
  close(fd);
  if (!usable || !text::isValidUtf8(content)) return std::nullopt;
  std::string_view token = text::trimWhitespaceAndNewlines(content);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

}  // namespace kelvo::wire

#include "bridge/wire.h"

#include "text/bytes.h"
#include "text/unicode.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef __APPLE__
// The calling thread's own working folder, or the process's again with -1.
// libSystem has it since macOS 10.12; the SDK's headers do not declare it.
extern "C" int pthread_fchdir_np(int fd);
#endif

namespace kelvo::wire {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;  // Linux: no SIGPIPE from a closed peer
#else
constexpr int kSendFlags = MSG_DONTWAIT;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

/// A line's first receive asks for this much, and each one after it for as
/// much again as the line has so far, so that a short line takes a small
/// buffer and a long one few receives.
constexpr std::size_t kFirstReceive = 4096;
// A send that does not block takes no more than the socket buffer holds, so
// offering it more only costs (a checker such as valgrind reads all of it).
constexpr std::size_t kSendChunk = 256 * 1024;

using Clock = std::chrono::steady_clock;

/// The time left until `deadline`, for poll(): whole milliseconds rounded up,
/// so a wait never ends just short of it; 0 once it has passed.
int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

/// Sets the socket timeout `option` (SO_RCVTIMEO or SO_SNDTIMEO) of `fd` to `limit` (positive).
void setTimeout(int fd, int option, std::chrono::microseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<decltype(value.tv_sec)>(limit.count() / 1000000);
  value.tv_usec = static_cast<decltype(value.tv_usec)>(limit.count() % 1000000);
  setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

/// Bounds each blocking send and receive made on `fd` itself, outside this
/// module, to `bound`, and on macOS keeps a write to a closed peer from
/// raising SIGPIPE.
void setSocketOptions(int fd, Bound bound) {
  setTimeout(fd, SO_RCVTIMEO, bound);
  setTimeout(fd, SO_SNDTIMEO, bound);
#ifdef SO_NOSIGPIPE
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

/// Bounds a blocking connect on `fd` (which waits only on a full listen
/// queue, and honours the send timeout) to the time left until `deadline`.
/// False when none is left.
bool boundConnect(int fd, Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;  // a zero timeout would mean none at all
  setTimeout(fd, SO_SNDTIMEO, left);
  return true;
}

/// Makes the buffer hold at least `need` bytes, all of them usable. It grows
/// by doubling, as append does, but along the halvings of `limit`, so that it
/// never ends up larger than that (append alone can leave it at almost twice
/// the limit): to the smallest halving that holds `need` and is larger than
/// the buffer (whose size the library may have rounded up a little).
void makeRoom(std::string& bytes, std::size_t need, std::size_t limit) {
  if (need <= bytes.size()) return;
  std::size_t target = limit;
  while (target / 2 >= need && target / 2 > bytes.size()) target /= 2;
  bytes.reserve(target);
  bytes.resize(bytes.capacity());
}

/// Reads the whole of `fd` into `content` unless it holds more than `cap`
/// bytes (`content` then holds cap + 1 of them) or a read fails (`content` is
/// then empty).
bool readAtMost(int fd, std::size_t cap, std::string& content) {
  content.resize(cap + 1);
  std::size_t got = 0;
  while (got < content.size()) {
    ssize_t n = read(fd, content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      content.clear();
      return false;
    }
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

/// connect() of `fd` to `address`, whose relative path is taken in the folder
/// open as `folder` (AT_FDCWD: the working folder). Neither system has a
/// connect relative to a folder, so the connect runs with that folder as the
/// working folder: on macOS the calling thread's own, which no other thread
/// sees; on Linux the process's, and back, which is sound only while no
/// other thread resolves a relative path meanwhile (kelvo-mcp and the
/// stand-in's client commands run one thread; see connectIn for the route
/// that Linux takes first).
int connectFrom(int folder, int fd, const sockaddr_un& address) {
  const auto* name = reinterpret_cast<const sockaddr*>(&address);
  if (folder == AT_FDCWD) return connect(fd, name, sizeof address);
#ifdef __APPLE__
  if (pthread_fchdir_np(folder) != 0) return -1;
  int result = connect(fd, name, sizeof address);
  int error = errno;
  pthread_fchdir_np(-1);
#else
#ifdef O_PATH
  int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  if (here < 0) return -1;
  // Going to where it is already proves that it can be gone back to: a
  // process left in the socket's folder would take every relative path there.
  if (fchdir(here) != 0 || fchdir(folder) != 0) {
    closeKeepingErrno(here);
    return -1;
  }
  int result = connect(fd, name, sizeof address);
  int error = errno;
  [[maybe_unused]] int back = fchdir(here);  // it was there a moment ago
  close(here);
#endif
  errno = error;
  return result;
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

Connection::Connection(int fd, Bound bound) : fd_(fd), deadline_(Clock::now() + bound) {
  if (fd_ >= 0) setSocketOptions(fd_, bound);
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::exchange(other.error_, 0)), deadline_(other.deadline_) {}

Connection Connection::to(const sockaddr_un& address, Bound bound, int folder) {
  Connection connection(socket(AF_UNIX, SOCK_STREAM, 0), bound);
  if (!connection.open()) {
    connection.error_ = errno;
    return connection;
  }
  // EAGAIN, as a timed-out connect reports it, also when the time ran out
  // between interrupted attempts.
  // The first attempt has the whole bound, which the constructor set; an
  // interrupted one is tried again with what is left.
  int error = EAGAIN;
  for (bool first = true; first || boundConnect(connection.fd_, connection.deadline_); first = false) {
    if (connectFrom(folder, connection.fd_, address) == 0) return connection;
    if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  connection.error_ = error;
  close(std::exchange(connection.fd_, -1));
  return connection;
}

Connection Connection::failed(int error, Bound bound) {
  Connection connection(-1, bound);
  connection.error_ = error;
  return connection;
}

std::optional<uid_t> Connection::peerUser() const {
#ifdef __linux__
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
  return peer.uid;
#else
  uid_t user;
  gid_t group;
  if (getpeereid(fd_, &user, &group) != 0) return std::nullopt;
  return user;
#endif
}

bool Connection::peerIsOwnUser() const { return peerUser() == geteuid(); }

int Connection::await(short events) const {
  for (;;) {
    int left = millisecondsUntil(deadline_);
    if (left == 0) return EAGAIN;
    pollfd watch{fd_, events, 0};
    int ready = poll(&watch, 1, left);
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

// Sends and receives do not block, and wait in await() against the one
// deadline: a peer that takes or gives a byte at a time gets no more time
// than one that stalls. A send is tried first (a request usually fits the
// socket buffer at once) and waits only when the buffer is full; a receive
// waits first, as the answer takes the app a while.
int Connection::send(std::string_view bytes) {
  if (millisecondsUntil(deadline_) == 0) return EAGAIN;
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), std::min(bytes.size(), kSendChunk), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && isTimeout(errno)) {
      if (int error = await(POLLOUT)) return error;
      continue;
    }
    if (n < 0) return errno;
    if (n == 0) return EPIPE;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void LineBuffer::releaseAbove(std::size_t keep) {
  if (bytes_.size() > keep) std::string().swap(bytes_);
  size_ = 0;
}

int Connection::receiveLine(LineBuffer& into, std::size_t cap, std::size_t padding) {
  std::string& bytes = into.bytes_;
  std::size_t& size = into.size_;
  size = 0;
  const std::size_t limit = std::min(cap, kNoCap - padding) + padding;
  int error = 0;
  char probe;  // at the cap, the one byte more that tells a line of exactly the cap from a longer one
  // The answer takes the app a while, so the first receive waits; those after
  // it try first, as the rest has usually come by then.
  for (bool waited = false;;) {
    const std::size_t left = cap - size;
    if (bytes.size() < size + padding + std::min(left, kFirstReceive))
      makeRoom(bytes, size + padding + std::min(left, std::max(kFirstReceive, size)), limit);
    char* const at = left == 0 ? &probe : bytes.data() + size;
    const std::size_t room = left == 0 ? 1 : std::min(left, bytes.size() - size - padding);
    if (millisecondsUntil(deadline_) == 0) {
      error = EAGAIN;
      break;
    }
    if (!waited && (error = await(POLLIN)) != 0) break;
    waited = true;
    ssize_t n = recv(fd_, at, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && isTimeout(errno)) {
      waited = false;
      continue;
    }
    if (n < 0) error = errno;
    if (n <= 0) break;
    if (left == 0) {
      if (probe != '\n') error = EMSGSIZE;
      break;
    }
    // Only the bytes just received can hold the first line feed.
    const char* lf = text::findByte(at, at + n, '\n');
    size += static_cast<std::size_t>(lf - at);
    if (lf != at + n) break;
  }
  if (padding > 0) std::memset(bytes.data() + size, 0, padding);
  return error;
}

LineRead Connection::readLine(std::size_t cap, std::size_t padding) {
  LineBuffer buffer;
  LineRead read;
  read.error = receiveLine(buffer, cap, padding);
  read.line = std::move(buffer.bytes_);
  read.line.resize(buffer.size_);  // the padding after it stays
  return read;
}

FolderCheck checkFolder(const std::string& directory) {
  struct stat info;
  if (lstat(directory.c_str(), &info) == 0) return checkFolder(info);
  FolderCheck check;
  check.fault = FolderFault::unseen;
  check.error = errno;
  return check;
}

FolderCheck checkFolder(const struct stat& info) {
  FolderCheck check;
  if (S_ISLNK(info.st_mode)) {
    check.fault = FolderFault::link;
  } else if (!S_ISDIR(info.st_mode)) {
    check.fault = FolderFault::notDirectory;
  } else if (info.st_uid != geteuid()) {
    check.fault = FolderFault::otherOwner;
    check.owner = info.st_uid;
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    check.fault = FolderFault::othersMayWrite;
    check.mode = info.st_mode & 07777;
  }
  return check;
}

TokenRead readTokenFileAt(int folder, const std::string& name) {
  // Opening without waiting and checking the kind first keeps a FIFO (whose
  // open and read would wait for a writer forever) or a device such as
  // /dev/zero from stalling every call. Not following a link, and taking only
  // a file of the user's own, keeps whoever could plant a file or link here
  // from having the content of any file the user can read sent as the token.
  TokenRead read;
  int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    read.fault = TokenFault::unopened;
    read.error = errno;
    return read;
  }
  struct stat info;
  std::string content;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular) read.bytes = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
  if (!regular)
    read.fault = TokenFault::notRegular;
  else if (info.st_uid != geteuid())
    read.fault = TokenFault::otherOwner;
  else if (read.bytes > kTokenFileCap)
    read.fault = TokenFault::tooLarge;
  else if (!readAtMost(fd, kTokenFileCap, content))
    read.fault = content.size() > kTokenFileCap ? TokenFault::tooLarge : TokenFault::unreadable;
  close(fd);
  if (read.fault != TokenFault::none) return read;
  read.bytes = content.size();
  if (!text::isValidUtf8(content)) {
    read.fault = TokenFault::notUtf8;
    return read;
  }
  std::string_view token = text::trimWhitespaceAndNewlines(content);
  if (token.empty())
    read.fault = TokenFault::blank;
  else
    read.token = std::string(token);
  return read;
}

std::optional<std::string> readTokenFile(const std::string& path) { return readTokenFileAt(AT_FDCWD, path).token; }

}  // namespace kelvo::wire

#include "support/scripted_peer.h"

#include "json/decode.h"
#include "json/document.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/syscall.h>
#endif
#ifdef __APPLE__
#include <libproc.h>
#include <sys/un.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvo::support {

namespace {
// Longer than any wait of the server's, so the peer never gives up first.
constexpr wire::Bound kPeerBound = std::chrono::seconds(60);

/// The bytes sent on the stream socket `fd` that the process at the other end
/// has not read yet; absent where that cannot be told.
std::optional<std::size_t> notYetRead(int fd) {
#if defined(__linux__)
  // What a Unix stream socket still holds for its reader is charged to the
  // sender until the reader has taken it.
  int unread = 0;
  if (ioctl(fd, SIOCOUTQ, &unread) != 0 || unread < 0) return std::nullopt;
  return static_cast<std::size_t>(unread);
#elif defined(__APPLE__)
  // XNU puts what is sent straight into the reader's receive buffer, and
  // shows it there only: among the reading process's sockets, the one
  // connected to this one (its peer's control block is ours) tells.
  constexpr int kInfoSize = sizeof(socket_fdinfo);
  pid_t reader = 0;
  socklen_t size = sizeof reader;
  socket_fdinfo own{};
  if (getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &reader, &size) != 0 ||
      proc_pidfdinfo(getpid(), fd, PROC_PIDFDSOCKETINFO, &own, kInfoSize) != kInfoSize)
    return std::nullopt;
  const int listed = proc_pidinfo(reader, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (listed <= 0) return std::nullopt;
  std::vector<proc_fdinfo> files(static_cast<std::size_t>(listed) / sizeof(proc_fdinfo));
  const int room = static_cast<int>(files.size() * sizeof(proc_fdinfo));
  const int filled = proc_pidinfo(reader, PROC_PIDLISTFDS, 0, files.data(), room);
  if (filled <= 0) return std::nullopt;
  files.resize(static_cast<std::size_t>(filled) / sizeof(proc_fdinfo));
  for (const proc_fdinfo& file : files) {
    socket_fdinfo theirs{};
    if (file.proc_fdtype != PROX_FDTYPE_SOCKET ||
        proc_pidfdinfo(reader, file.proc_fd, PROC_PIDFDSOCKETINFO, &theirs, kInfoSize) != kInfoSize)
      continue;
    if (theirs.psi.soi_kind == SOCKINFO_UN && theirs.psi.soi_proto.pri_un.unsi_conn_pcb == own.psi.soi_pcb)
      return theirs.psi.soi_rcv.sbi_cc;
  }
  return std::nullopt;
#else
  (void)fd;
  return std::nullopt;
#endif
}

}  // namespace

int listenAt(const std::string& path) {
  unlink(path.c_str());
  auto address = wire::unixAddress(path);
  if (!address) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return wire::listenUnix(*address, 16);
}

int listenAs(const std::string& path, uid_t user) {
  // Linux records the credentials at listen(), so one thread switches its own
  // effective user (the raw system call changes only the calling thread,
  // unlike seteuid) for that call alone.
  unlink(path.c_str());
  auto address = wire::unixAddress(path);
  if (!address) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  fcntl(listener, F_SETFD, FD_CLOEXEC);
  int error = ENOTSUP;
#ifdef __linux__
  error = 0;
  if (bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) error = errno;
  if (error == 0) {
    std::thread([&] {
      if (syscall(SYS_setresuid, -1, user, -1) != 0) {
        error = errno;
        return;
      }
      if (listen(listener, 16) != 0) error = errno;
      if (syscall(SYS_setresuid, -1, 0, -1) != 0) std::abort();  // this process must stay root
    }).join();
  }
#else
  (void)user;
#endif
  if (error == 0) return listener;
  close(listener);
  errno = error;
  return -1;
}

int acceptClosedOnExec(int listener) {
#ifdef __linux__
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  int fd = accept(listener, nullptr, nullptr);
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

wire::Connection connectTo(const std::string& path, wire::Bound bound) {
  auto address = wire::unixAddress(path);
  return address ? wire::Connection::to(*address, bound) : wire::Connection(-1, bound);
}

bool connectable(const std::string& path) { return connectTo(path, std::chrono::seconds(1)).open(); }

int fullQueueError() {
#ifdef __APPLE__
  return ECONNREFUSED;
#else
  return EAGAIN;
#endif
}

Received receiveAll(const wire::Connection& connection) {
  Received got;
  std::array<char, 65536> chunk{};
  for (;;) {
    ssize_t n = recv(connection.fd(), chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) got.timedOut = wire::isTimeout(errno);
    if (n <= 0) return got;
    got.bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

bool canListenAs(uid_t user, std::string& why) {
#ifdef __linux__
  if (geteuid() == 0) return user != 0;
  why = "listening as another user takes root";
#else
  why = "listening as another user is done on Linux only";
#endif
  (void)user;
  return false;
}

ScriptedPeer::ScriptedPeer(std::string socketPath, std::optional<uid_t> listenAsUser) : path_(std::move(socketPath)) {
  reply_.chunks = {"{\"success\":true}\n"};
  listener_ = listenAsUser ? listenAs(path_, *listenAsUser) : listenAt(path_);
  if (listener_ < 0) listenError_ = errno;
  thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  stopping_ = true;
  thread_.join();
  if (listener_ >= 0) close(listener_);
  unlink(path_.c_str());
}

void ScriptedPeer::answer(PeerReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

void ScriptedPeer::answerLine(std::string line) { answer(PeerReply{{line + "\n"}}); }

std::vector<std::string> ScriptedPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedPeer::requestsOnceThereAre(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  requested_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  return requests_;
}

std::optional<json::Object> ScriptedPeer::lastRequest() const {
  auto all = requests();
  if (all.empty()) return std::nullopt;
  std::string line = all.back();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  auto object = json::decodeObject(line);
  if (!object) return std::nullopt;
  return json::copyOf(*object);
}

void ScriptedPeer::awaitRead(int fd) const {
  const auto deadline = std::chrono::steady_clock::now() + kPeerBound;
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    std::optional<std::size_t> unread = notYetRead(fd);
    if (!unread || *unread == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool ScriptedPeer::sendCounted(wire::Connection& connection, std::string_view bytes) {
  if (connection.send(bytes) != 0) return false;
  bytesSent_ += bytes.size();
  return true;
}

void ScriptedPeer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    wire::Connection server(acceptClosedOnExec(listener_), kPeerBound);
    if (!server.open()) continue;
    const int fd = server.fd();
    bool reset;
    {
      std::lock_guard lock(mutex_);
      reset = reply_.reset;
    }
    // A reset peeks at the request instead of reading it: on a Unix stream it
    // is closing with unread bytes that fails the other side's next read with
    // ECONNRESET (SO_LINGER alone does that only on TCP).
    std::string request;
    char chunk[65536];
    for (;;) {
      pollfd c{fd, POLLIN, 0};
      if (poll(&c, 1, 5000) <= 0) break;
      ssize_t n = recv(fd, chunk, sizeof chunk, reset ? MSG_PEEK : 0);
      if (n <= 0) break;
      if (reset) request.clear();
      request.append(chunk, static_cast<std::size_t>(n));
      if (request.find('\n') != std::string::npos) break;
      if (reset) {
        if (static_cast<std::size_t>(n) == sizeof chunk) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // peeked data stays readable
      }
    }
    PeerReply reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      reply = reply_;
    }
    requested_.notify_all();
    ++connections_;
    // A client that has gone (a send fails) is sent no more.
    bool sending = true;
    for (std::size_t i = 0; sending && i < reply.chunks.size(); ++i) {
      if (i > 0 && reply.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
      if (i > 0 && reply.readApart) awaitRead(fd);
      sending = sendCounted(server, reply.chunks[i]);
    }
    while (sending && reply.endless && !reply.chunks.empty() && !stopping_)
      sending = sendCounted(server, reply.chunks.back());
    if (reply.reset) {
      linger abortive{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    } else if (reply.hang) {
      // Hold the connection until the client gives up and closes it.
      while (!stopping_) {
        pollfd c{fd, POLLIN, 0};
        if (poll(&c, 1, 20) > 0 && recv(fd, chunk, sizeof chunk, 0) <= 0) break;
      }
    }
  }
}

}  // namespace kelvo::support

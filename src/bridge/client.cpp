#include "bridge/client.h"

#include "server/config.h"
#include "text/unicode.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kelvo {

std::int32_t lastConnectErrno = 0;

namespace {

Exchange currentExchange = socketExchange;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // Linux: no SIGPIPE from a closed peer
#else
constexpr int kSendFlags = 0;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

std::optional<std::string> readToken(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  std::array<char, 4096> chunk;
  for (;;) {
    ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(chunk.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  if (!text::isValidUtf8(content)) return std::nullopt;
  std::string_view token = text::trimWhitespaceAndNewlines(content);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

/// Closes the socket on every path out of the exchange.
struct SocketGuard {
  int fd;
  ~SocketGuard() {
    if (fd >= 0) close(fd);
  }
};

bool isTimeout(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void setTimeouts(int fd) {
  timeval limit{};
  limit.tv_sec = kBridgeTimeoutSeconds;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
#ifdef SO_NOSIGPIPE
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

}  // namespace

std::optional<std::string> readAnswerLine(int fd) {
  std::string answer;
  std::array<char, 4096> chunk{};
  for (;;) {
    ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && isTimeout(errno)) return std::nullopt;
    if (n <= 0) return answer;  // end of stream, or a failed read: what came is the answer
    // Only the bytes just received can hold the first line feed.
    const void* lf = std::memchr(chunk.data(), '\n', static_cast<std::size_t>(n));
    if (lf) {
      answer.append(chunk.data(), static_cast<std::size_t>(static_cast<const char*>(lf) - chunk.data()));
      return answer;
    }
    answer.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

json::Object bridgeRequest(std::string_view action, const json::Object& params, const std::string& tokenPath) {
  json::Object request = params;
  request["action"] = action;
  if (auto token = readToken(tokenPath)) request["token"] = *token;
  return request;
}

std::optional<std::string> socketExchange(std::string_view request) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that does not fit is refused rather than cut: a cut path names
  // another socket, which would then be handed the access token.
  if (kelvoSockPath.size() + 1 > sizeof address.sun_path) {
    lastConnectErrno = ENAMETOOLONG;
    return std::nullopt;
  }
  std::memcpy(address.sun_path, kelvoSockPath.data(), kelvoSockPath.size());

  SocketGuard socket_{socket(AF_UNIX, SOCK_STREAM, 0)};
  if (socket_.fd < 0) {
    lastConnectErrno = errno;
    return std::nullopt;
  }
  setTimeouts(socket_.fd);
  int connected;
  do connected = connect(socket_.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  while (connected < 0 && errno == EINTR);
  if (connected < 0) {
    // A blocking connect only reports EAGAIN when the send timeout ran out
    // on a full listen queue: the app is there but does not take calls.
    if (!isTimeout(errno)) lastConnectErrno = errno;
    return std::nullopt;
  }

  while (!request.empty()) {
    ssize_t n = send(socket_.fd, request.data(), request.size(), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && isTimeout(errno)) return std::nullopt;
    if (n <= 0) break;  // the app closed its end; what it sent decides
    request.remove_prefix(static_cast<std::size_t>(n));
  }

  return readAnswerLine(socket_.fd);
}

void setExchange(Exchange exchange) { currentExchange = exchange ? exchange : socketExchange; }

std::optional<json::Object> callKelvo(std::string_view action, const json::Object& params) {
  lastConnectErrno = 0;
  std::string line = json::encode(bridgeRequest(action, params, kelvoTokenPath));
  line.push_back('\n');
  auto answer = currentExchange(line);
  if (!answer) return std::nullopt;
  return json::decodeObject(*answer);
}

}  // namespace kelvo

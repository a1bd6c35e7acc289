#include "bridge/client.h"

#include "server/config.h"
#include "server/unix_socket.h"
#include "text/unicode.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvo {

std::int32_t lastConnectErrno = 0;

namespace {

Exchange currentExchange = socketExchange;

std::optional<std::string> readToken(const std::string& path) {
  // Only a regular file holds a token. Opening without waiting and checking
  // the kind first keeps a FIFO (whose open and read would wait for a writer
  // forever) or a device such as /dev/zero from stalling every call.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }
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

json::Object bridgeRequest(std::string_view action, json::Object params, const std::string& tokenPath) {
  json::Object request = std::move(params);
  request["action"] = action;
  if (auto token = readToken(tokenPath)) request["token"] = *token;
  return request;
}

std::optional<std::string> socketExchange(std::string_view request) {
  // A path that does not fit is refused rather than cut: a cut path names
  // another socket, which would then be handed the access token.
  std::optional<sockaddr_un> address = unixAddress(kelvoSockPath);
  if (!address) {
    lastConnectErrno = ENAMETOOLONG;
    return std::nullopt;
  }

  SocketGuard socket_{connectUnix(*address, kBridgeTimeoutSeconds)};
  if (socket_.fd < 0) {
    // A blocking connect only reports EAGAIN when the send timeout ran out
    // on a full listen queue: the app is there but does not take calls.
    if (!isTimeout(errno)) lastConnectErrno = errno;
    return std::nullopt;
  }

  // A failed write is not the end: an app that closed its end may still have answered.
  if (isTimeout(sendAll(socket_.fd, request))) return std::nullopt;
  return readAnswerLine(socket_.fd);
}

void setExchange(Exchange exchange) { currentExchange = exchange ? exchange : socketExchange; }

std::optional<json::Object> callKelvo(std::string_view action, json::Object params) {
  lastConnectErrno = 0;
  std::string line = json::encode(bridgeRequest(action, std::move(params), kelvoTokenPath));
  line.push_back('\n');
  auto answer = currentExchange(line);
  if (!answer) return std::nullopt;
  return json::decodeObject(*answer);
}

}  // namespace kelvo

#include "server/stdio.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo {

namespace {

/// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), or reports a
/// hang-up or an error, retrying EINTR; the next read or write tells which.
void awaitReady(int fd, short events) {
  pollfd watch{fd, events, 0};
  while (poll(&watch, 1, -1) < 0 && errno == EINTR) {
  }
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

ssize_t readSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;  // a signal is not the end of input
    if (!wouldBlock(errno)) return -1;
    awaitReady(fd, POLLIN);  // a non-blocking stdin with nothing yet
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(errno)) {
      awaitReady(fd, POLLOUT);
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kelvo

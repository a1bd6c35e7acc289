// Small pieces of Unix-domain stream sockets shared by the bridge client and
// the stand-in app, portable between Linux and macOS.
#ifndef KELVO_SERVER_UNIX_SOCKET_H
#define KELVO_SERVER_UNIX_SOCKET_H

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

namespace kelvo {

/// The address of a socket path, or absent when the path and its terminating
/// zero do not fit the platform's sun_path (104 bytes on macOS, 108 on Linux).
std::optional<sockaddr_un> unixAddress(std::string_view path);

/// Bounds every send and receive on `fd` to `seconds` without progress, and
/// on macOS keeps a write to a closed peer from raising SIGPIPE.
void setExchangeOptions(int fd, int seconds);

/// A new stream socket with setExchangeOptions(`seconds`), connected to
/// `address` (EINTR retried); -1 with errno set when socket() or connect()
/// failed. EAGAIN from connect means the send timeout ran out on a full queue.
int connectUnix(const sockaddr_un& address, int seconds);

/// Sends all of `bytes`, completing short writes and retrying EINTR, never
/// raising SIGPIPE. 0 on success, else the errno of the send that failed
/// (EAGAIN/EWOULDBLOCK when the send timeout ran out).
int sendAll(int fd, std::string_view bytes);

/// Whether an errno is what a socket timeout reports.
bool isTimeout(int error);

}  // namespace kelvo

#endif

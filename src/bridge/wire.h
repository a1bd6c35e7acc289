// The wire between kelvo-mcp and the companion app: a Unix-domain stream
// socket carrying one request line and one answer line per connection, and
// the access token in a file beside the socket. The bridge client, the
// stand-in app and the tests all speak it through this module, so both ends
// frame, bound and guard an exchange the same way on Linux and macOS.
#ifndef KELVO_BRIDGE_WIRE_H
#define KELVO_BRIDGE_WIRE_H

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::wire {

/// How long one exchange may go on in all (positive): a connection's connect,
/// sends and receives share one deadline, this long after the connection
/// began, so a peer that trickles bytes cannot stretch it.
using Bound = std::chrono::milliseconds;

/// A line reader's byte cap that never stops a line.
inline constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

/// The address of a socket path, or absent when the path and its terminating
/// zero do not fit the platform's sun_path (104 bytes on macOS, 108 on Linux).
std::optional<sockaddr_un> unixAddress(std::string_view path);

/// A stream socket bound to `address` and listening, close-on-exec; -1 with
/// errno set when socket(), bind() or listen() failed.
int listenUnix(const sockaddr_un& address, int backlog);

/// Whether an errno is what a socket timeout reports.
bool isTimeout(int error);

/// How a line read ended.
struct LineRead {
  /// The bytes before the first line feed, or all that came when none did.
  std::string line;
  /// 0 when a line feed or the end of the stream ended the read. Otherwise it
  /// ended early: the errno of the receive that failed (EAGAIN when the
  /// deadline passed), or EMSGSIZE when more than the cap came without a line feed (`line` then
  /// holds the first cap bytes).
  int error = 0;
};

/// The bytes of a line read by Connection::receiveLine, in memory kept from one
/// line to the next: a line that follows a long one is received straight into
/// the room that one left, with no allocation and no copy.
class LineBuffer {
 public:
  /// The line of the last read: good until the next read or release.
  std::string_view line() const { return {bytes_.data(), size_}; }
  /// The memory it holds.
  std::size_t capacity() const { return bytes_.size(); }
  /// Gives its memory back when it holds more than `keep` bytes.
  void releaseAbove(std::size_t keep);

 private:
  friend class Connection;
  std::string bytes_;  // all of it usable: its size is the room a receive may write into
  std::size_t size_ = 0;  // of the line
};

/// One connected stream socket whose exchange is bounded, closed when it goes.
/// Sends never raise SIGPIPE.
class Connection {
 public:
  /// Takes `fd` (an accepted or connected socket; -1 for none); everything
  /// that follows on it through this class must be done within `bound` from
  /// now. A blocking receive or send on fd() itself gives up after `bound`
  /// without progress.
  Connection(int fd, Bound bound);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// A new connection to `address`, EINTR retried; the connect counts against
  /// `bound`. A relative path in `address` is taken in the folder open as
  /// `folder` (AT_FDCWD: the working folder). When it could not be made the
  /// result is not open() and error() holds the errno of socket() or
  /// connect(); EAGAIN means the bound ran out on a full listen queue.
  static Connection to(const sockaddr_un& address, Bound bound, int folder = AT_FDCWD);

  /// No connection, for `error` (an errno).
  static Connection failed(int error, Bound bound);

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  /// The errno that kept to() from connecting; 0 otherwise.
  int error() const { return error_; }

  /// The user that the process at the other end runs as; absent when its
  /// credentials cannot be read.
  std::optional<uid_t> peerUser() const;

  /// Whether the process at the other end runs as this process's effective
  /// user. False when its credentials cannot be read.
  bool peerIsOwnUser() const;

  /// Sends all of `bytes`, completing short writes and retrying EINTR. 0 on
  /// success, else the errno of the send that failed (EAGAIN when the
  /// deadline passed).
  int send(std::string_view bytes);

  /// Reads up to the first line feed, or to the end of the stream, into
  /// `into`; at most `cap` bytes of line, and never a buffer larger than the
  /// cap and `padding` (one that is already larger is used as it is). The
  /// bytes are received straight into the buffer, and only those of each
  /// receive are searched for the line feed, so a long line costs linear
  /// time. A signal that interrupts the wait is retried. The line is followed
  /// by `padding` zero bytes, for a parser that reads past the end (the line
  /// is decoded where it was received).
  /// Returns LineRead::error's value: 0, an errno, or EMSGSIZE.
  int receiveLine(LineBuffer& into, std::size_t cap, std::size_t padding = 0);
  /// The same into a string of the line's own.
  LineRead readLine(std::size_t cap, std::size_t padding = 0);

 private:
  /// Waits until `events` are ready on the socket: 0, or EAGAIN once the
  /// deadline has passed, or the errno of poll(); a signal is retried.
  int await(short events) const;

  int fd_ = -1;
  int error_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

/// What makes a folder unfit to hold the app's socket. Whoever may change the
/// folder can put a socket of their own at the path, or a link to another
/// socket of this user's that the peer check would let through, and be handed
/// the token and the requests.
enum class FolderFault {
  none,            // a real directory of this user's that nobody else may write to
  unseen,          // it cannot be looked at (missing, or a permission lacking on the way)
  link,            // a symbolic link, whatever it points to
  notDirectory,
  otherOwner,      // another user's
  othersMayWrite,  // its group or others may write to it
};

/// The verdict on one folder, with what the messages about it name.
struct FolderCheck {
  FolderFault fault = FolderFault::none;
  int error = 0;    // unseen: the errno of lstat()
  uid_t owner = 0;  // otherOwner: whose it is
  mode_t mode = 0;  // othersMayWrite: its permission bits
};

/// Looks at `directory` itself, not through a link there (lstat): it must be
/// a real directory of this process's effective user that neither its group
/// nor others may write to.
FolderCheck checkFolder(const std::string& directory);

/// The same rule over what lstat() or fstat() told of a folder.
FolderCheck checkFolder(const struct stat& info);

/// The largest token file that is read.
inline constexpr std::size_t kTokenFileCap = 4096;

/// Why a token file gave no token.
enum class TokenFault {
  none,
  unopened,    // it cannot be opened: missing, a symbolic link (ELOOP), no permission (`error` says)
  notRegular,  // a FIFO, a device, a folder, a socket
  otherOwner,  // another user's
  tooLarge,    // more than kTokenFileCap bytes
  unreadable,  // a read failed
  notUtf8,
  blank,       // nothing but white space and line ends
};

/// What reading a token file found.
struct TokenRead {
  std::optional<std::string> token;
  TokenFault fault = TokenFault::none;
  int error = 0;          // unopened: the errno of open()
  std::size_t bytes = 0;  // the file's size, once it was opened
};

/// The access token in the file `name` of the folder open as `folder`
/// (AT_FDCWD: `name` is a path as any other): its content trimmed of white
/// space and line ends. None when the file is missing, is a symbolic link or
/// no regular file (a FIFO or a device would stall the read), belongs to
/// another user, holds more than kTokenFileCap bytes, cannot be read, is not
/// UTF-8, or is blank: only a small file of the user's own, at the path
/// itself, is taken as what the app wrote.
TokenRead readTokenFileAt(int folder, const std::string& name);

/// readTokenFileAt(AT_FDCWD, path).token.
std::optional<std::string> readTokenFile(const std::string& path);

}  // namespace kelvo::wire

#endif

// The way to the app's socket, walked from the root (or from the working
// folder, for a relative path) down to the socket's own folder. Each folder
// is checked as it is reached and then held open, and the walk goes on from
// the descriptor, never by name again: so the folder that was checked is the
// folder that the token is read from and that the connection goes through,
// whatever is renamed or linked meanwhile. Links on the way are followed by
// the walk itself, and `..` goes to the real parent of where the walk is.
//
// The rule: every folder on the way belongs to this user or to root, and
// neither its group nor others may write to it, except a sticky folder of
// root's (such as /tmp), where others may add names but not rename or remove
// this user's; a link is followed only when the link itself belongs to this
// user or to root (it lies in a folder that passed). The socket's own folder
// is held to the stricter rule of wire::checkFolder: this user's own, closed
// to group and others, and not itself a link. Whoever could change any of
// them could put another socket of this user's in the way, which the peer
// check lets through, and be handed the token and the requests.
//
// A path that the system cannot follow is no breach: a missing folder, a
// file on the way, a link loop or a folder that may not be searched end the
// walk with the errno that a connect by that path gives.
#ifndef KELVO_BRIDGE_SOCKET_FOLDER_H
#define KELVO_BRIDGE_SOCKET_FOLDER_H

#include "bridge/wire.h"

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

namespace kelvo {

/// An open file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

/// What makes a socket path one that others could change.
enum class PathFault {
  none,
  othersMayWrite,      // a folder that its group or others may write to
  otherOwner,          // a folder that belongs to another user (the socket's own folder: to anyone but this user)
  otherOwnersLink,     // a link on the way that belongs to neither this user nor root
  socketFolderIsLink,  // the socket's own folder, as the path names it, is a symbolic link
};

/// Where the walk to a socket ended.
struct SocketFolder {
  /// The socket's folder, open, once the walk has reached it and it passed.
  Descriptor folder;
  /// The socket's name in it (paths.h socketName).
  std::string name;
  /// The path cannot be followed, or does not fit a socket address
  /// (ENAMETOOLONG): the errno; 0 otherwise.
  int error = 0;
  /// The path breaks the rule: how, and where, as the walk reached it (links
  /// followed, `..` taken).
  PathFault fault = PathFault::none;
  std::string where;
  uid_t owner = 0;   // of what breaks the rule
  mode_t mode = 0;   // its permission bits
  /// Whether the socket path has no slash: its token file is then "/mcp-token"
  /// (paths.h tokenPathFor), not one in the socket's folder.
  bool bareName = false;

  bool reached() const { return folder.open(); }
};

/// Walks `socketPath` to the socket's folder. A path that does not fit a
/// socket address is not walked (ENAMETOOLONG): a cut path names another
/// socket.
SocketFolder openSocketFolder(std::string_view socketPath);

/// The token file beside the socket of a folder that was reached: the file
/// kTokenFileName in it, read through the descriptor. A bare name's, at the
/// root, is read through a descriptor of the root folder.
wire::TokenRead readTokenBeside(const SocketFolder& at);

/// A connection to the socket of a folder that was reached, through the
/// descriptor; as wire::Connection::to otherwise.
wire::Connection connectIn(const SocketFolder& at, wire::Bound bound);

}  // namespace kelvo

#endif

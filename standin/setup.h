// The stand-in's place on disk, set up before it serves and taken down after:
// the socket's address, its folder (made when missing, refused where others
// could change it), the lock beside the socket that marks a running stand-in,
// a stale socket that a killed stand-in left behind, and the access token in a
// file beside the socket; and at exit the removal of each, only while it is
// still the one made here. Nothing here writes a message:
// a step that fails says why in `why`, in the words the stand-in complains
// with, so that each step can be tried on its own.
#ifndef KELVO_STANDIN_SETUP_H
#define KELVO_STANDIN_SETUP_H

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::standin {

/// The address of `path`; absent when the path is empty or does not fit.
std::optional<sockaddr_un> socketAddress(const std::string& path, std::string& why);

/// The folders that the stand-in made for its socket, removed again when it
/// stops: a folder left behind on the app's container path would look like
/// an installed app to whoever checks for one. Only a folder made here goes,
/// only while it is empty and still the one made (its device and inode; a
/// folder's status-change time moves with every file put into it), and the
/// deepest first. A folder that was there before is never touched.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders();

  /// mkdir -p; the directories it creates are the user's alone (the umask is
  /// 077 by now, so each is made 0700 exactly).
  bool make(const std::string& directory, std::string& why);

 private:
  struct Folder {
    std::string path;
    dev_t device;
    ino_t inode;
  };
  std::vector<Folder> made_;  // outermost first
};

/// Whoever may change the socket's folder can put their own socket and token
/// in place of ours, and have the token and every request sent to them. So
/// the folder must be a real directory (not a symbolic link to one) of this
/// user's, which nobody else may write to: the rule kelvo-mcp applies too.
bool folderIsOurs(const std::string& directory, std::string& why);

/// A fresh access token: 16 bytes of /dev/urandom in lowercase hexadecimal.
std::optional<std::string> randomToken(std::string& why);

/// Which file a path named when we made it, so that at exit we remove only
/// what is still ours, and not what someone has put in its place since. The
/// device and inode alone do not tell: a file made after ours was removed
/// often gets its inode number. Its status-change time tells them apart.
struct FileId {
  dev_t device;
  ino_t inode;
  timespec changed;

  friend bool operator==(const FileId& a, const FileId& b) {
    return a.device == b.device && a.inode == b.inode && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec;
  }
};

/// The file at `path` itself (not what a link there points to); absent, with
/// errno set, when there is none.
std::optional<FileId> idAt(const std::string& path);

/// Removes the file at `path` when it is still `ours`.
void removeIfOurs(const std::string& path, const std::optional<FileId>& ours);

/// Writes the token into a private temporary file beside `path` and renames
/// it into place, so that a reader never sees a half-written token. mkstemp
/// makes the file 0600 (and the umask is 077), so no other user can read it
/// at any moment. The file written, or absent.
std::optional<FileId> writeTokenFile(const std::string& path, const std::string& token, std::string& why);

/// The lock file beside the socket, "<socket>.lock", which a running stand-in
/// holds locked (flock) from before it looks at the socket path until after
/// it has removed its socket: only a live process holds a lock, however busy
/// it is, so that the lock tells a live stand-in from a dead one where a
/// connect cannot (XNU refuses a connect to a full listen queue at once, as it
/// does one to a socket that nobody listens on). It also names the socket that
/// its holder made, so that the next stand-in knows the one that a killed
/// stand-in left. It lies in the socket's folder, which only this user may
/// change, and the stand-in that made it removes it when it stops, while it is
/// still the file it locked.
class SocketLock {
 public:
  SocketLock() = default;
  SocketLock(const SocketLock&) = delete;
  SocketLock& operator=(const SocketLock&) = delete;
  ~SocketLock();

  /// The lock file of the socket at `socketPath`.
  static std::string pathFor(const std::string& socketPath) { return socketPath + ".lock"; }

  /// Takes the lock of the socket at `socketPath`, making its file (0600)
  /// when there is none. False, with `why`, when another stand-in holds it,
  /// or what is at the path is not a regular file of this user's (a link is
  /// not followed).
  bool take(const std::string& socketPath, std::string& why);
  /// The socket that the stand-in which held the lock before named; absent
  /// when none did.
  const std::optional<FileId>& recorded() const { return recorded_; }
  /// Names `socket` as the one that this stand-in made; false when that
  /// could not be written (a socket left by a kill is then not taken over).
  bool record(const FileId& socket);

 private:
  std::string path_;
  int fd_ = -1;
  std::optional<FileId> recorded_;
};

/// Makes the socket path free for a new socket. A socket there that the lock's
/// last holder named, `recorded`, is what a stand-in that was killed left
/// behind, and goes (the caller holds the lock, so that stand-in is gone).
/// Anything else at the path is left alone: something that is not a socket, a
/// socket that something listens on, however busy, and also one that nothing
/// seems to listen on, which may be another program's (a refused connect
/// alone proves nothing on every system). True when the path is free.
bool clearStaleSocket(const std::string& path, const sockaddr_un& address, const std::optional<FileId>& recorded,
                      std::string& why);

}  // namespace kelvo::standin

#endif

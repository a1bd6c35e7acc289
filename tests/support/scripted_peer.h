// An in-process companion app: listens on a Unix socket in a thread, records
// each request line byte for byte and answers with scripted bytes, so the
// bridge client can be driven through faults a real app would rarely produce.
// Also the socket helpers beside it. Nothing here knows a test framework:
// failures come back as values (see peer.h for the tests' layer).
#ifndef KELVO_TESTS_SUPPORT_SCRIPTED_PEER_H
#define KELVO_TESTS_SUPPORT_SCRIPTED_PEER_H

#include "bridge/wire.h"
#include "json/value.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvo::support {

/// How the peer answers one connection.
struct PeerReply {
  std::vector<std::string> chunks;  // written in order, with `pauseMs` between them
  int pauseMs = 0;
  bool hang = false;  // after the chunks, keep the connection open until the client closes it
  bool reset = false;  // leave the request unread and, after the chunks, reset the connection
  bool endless = false;  // after the chunks, send the last one again and again until the client goes
  // Each chunk only once the client has read the one before, so that they
  // reach it in reads of their own (told on Linux and macOS; elsewhere the
  // chunks follow each other at once).
  bool readApart = false;
};

class ScriptedPeer {
 public:
  /// Listens at `socketPath` (any file there is replaced); with `listenAs`,
  /// as that user (see canListenAs). listenError() tells whether it does.
  explicit ScriptedPeer(std::string socketPath, std::optional<uid_t> listenAs = std::nullopt);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  /// 0 when it listens, else the errno of the call that failed.
  int listenError() const { return listenError_; }
  const std::string& path() const { return path_; }

  /// Every following connection is answered with `reply`.
  void answer(PeerReply reply);
  /// Shorthand: every following connection gets `line` plus a line feed.
  void answerLine(std::string line);

  /// The raw request bytes of every connection so far (up to and including the first line feed).
  std::vector<std::string> requests() const;
  /// requests() once there are `count` of them, or after `limit`. A client
  /// that closes without waiting for an answer can be done before this peer
  /// has even taken its connection.
  std::vector<std::string> requestsOnceThereAre(std::size_t count,
                                                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  /// The last request, decoded; absent when there is none or it is not a JSON object.
  std::optional<json::Object> lastRequest() const;
  std::size_t connections() const { return connections_; }
  /// The answer bytes written so far, over every connection (a client that
  /// has gone takes none).
  std::size_t bytesSent() const { return bytesSent_; }

 private:
  void serve();
  /// Sends `bytes` and counts them; false when the client has gone.
  bool sendCounted(wire::Connection& connection, std::string_view bytes);
  /// Waits until the client has read every byte sent on `fd`, or has gone
  /// (at once where that cannot be told).
  void awaitRead(int fd) const;

  std::string path_;
  int listener_ = -1;
  int listenError_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> bytesSent_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable requested_;  // a request was recorded
  PeerReply reply_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

/// A listening socket at `path` (any file there is replaced), close-on-exec;
/// -1 with errno set when it cannot be made, a path too long for an address
/// included (ENAMETOOLONG): such a path is refused, never cut.
int listenAt(const std::string& path);

/// A listening socket at `path` whose credentials, as a connecting client
/// reads them, are those of `user` (Linux, as root); -1 with errno set.
int listenAs(const std::string& path, uid_t user);

/// The next connection on `listener`, closed on exec, so that no child
/// started meanwhile holds it open; -1 with errno set.
int acceptClosedOnExec(int listener);

/// A connection to the socket at `path`, made within `bound`, which then
/// bounds the whole exchange on it. Not open() when none could be made:
/// error() holds the errno of the connect, 0 when the path does not fit an
/// address.
wire::Connection connectTo(const std::string& path, wire::Bound bound);

/// Whether a connection to the socket at `path` can be made now.
bool connectable(const std::string& path);

/// The errno of a connect to a listener whose queue is full: Linux lets the
/// connect wait until its time runs out (EAGAIN), XNU refuses it at once
/// (ECONNREFUSED, as for a socket that nobody listens on).
int fullQueueError();

/// What a client received on one connection.
struct Received {
  std::string bytes;
  bool timedOut = false;  // the connection's bound passed before the other end closed it
};

/// Reads until the other end closes the connection or the connection's bound passes.
Received receiveAll(const wire::Connection& connection);

/// An unprivileged user that is not this process's: nobody.
inline constexpr uid_t kOtherUser = 65534;

/// Whether a peer can listen as `user`, which takes root on Linux; when not,
/// `why` says so.
bool canListenAs(uid_t user, std::string& why);

}  // namespace kelvo::support

#endif

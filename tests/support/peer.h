// The in-test companion app of scripted_peer.h for the tests: a peer that
// fails the test when it cannot listen or was sent no usable request, and the
// fixture of the real server beside it. Also the other side: clients of an
// app's socket (the real stand-in's, mostly) that fail the test when they
// cannot connect, and crowds of clients that misbehave.
#ifndef KELVO_TESTS_SUPPORT_PEER_H
#define KELVO_TESTS_SUPPORT_PEER_H

#include "json/value.h"
#include "support/harness.h"
#include "support/scripted_peer.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvo::test {

using support::PeerReply;

class Peer : public support::ScriptedPeer {
 public:
  /// Listens at `socketPath`; with `listenAs`, as that user (see canListenAs).
  explicit Peer(std::string socketPath, std::optional<uid_t> listenAs = std::nullopt);
  /// The last request, decoded (fails the test when there is none or it is not an object).
  json::Object lastRequest() const;
};

/// The real server, an in-test app on its socket, and a token file "tok".
class WithApp : public ::testing::Test {
 protected:
  WithApp() { writeFile(dir.file("mcp-token"), "tok\n"); }

  TempDir dir;
  std::string socket = dir.file("app.sock");
  Peer peer{socket};
  Server server{socket};
};

/// A listening socket at `path` (any file there is replaced); -1 with a test failure.
int listenAt(const std::string& path);

using support::canListenAs;
using support::fullQueueError;
using support::kOtherUser;

using support::receiveAll;
using support::Received;

/// How long a test's connection to an app may take in all, unless it says otherwise.
inline constexpr wire::Bound kConnectionBound = std::chrono::seconds(10);

/// A connection to the app at `path` (a test failure when there is none).
wire::Connection connectTo(const std::string& path, wire::Bound bound = kConnectionBound);

/// Sends one request line and returns everything the app wrote back.
Received roundTrip(const std::string& socketPath, std::string_view line);

/// The answer object of one request; empty when the answer was no object line
/// (a test failure).
json::Object ask(const std::string& socketPath, json::Object request);

/// Clients that connect to a stand-in and then send one byte of a request
/// every half second, never a whole line. A stand-in that waited on each of
/// them in turn, with a bound that each byte restarts, would serve nobody else.
class SlowClients {
 public:
  /// `count` of them; with `count` 0, as many as get through, until a connect
  /// no longer does (the stand-in's queue is full: fullQueueError()).
  /// Each one gives up on its own once `bound` has passed since its connect.
  SlowClients(const std::string& path, std::size_t count, wire::Bound bound = std::chrono::milliseconds(300));
  ~SlowClients();
  std::size_t size() const { return connections_.size(); }
  /// Whether the stand-in has ended every one of them within `limit`, before
  /// any gave up on its own.
  bool allEndedWithin(std::chrono::seconds limit);

 private:
  static constexpr std::size_t kMost = 1000;

  void drip();

  std::vector<wire::Connection> connections_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> ended_;
  bool gaveUp_ = false;  // one of them reached its own bound
  bool stopping_ = false;
  std::thread dripper_;
};

/// Clients that connect to a stand-in and each send `head` (the start of a
/// request, as fast as the stand-in takes it) and then, with `trickle`, one
/// byte more every half second, never a line feed; with neither they send
/// nothing at all. Each one that the stand-in lets go connects again at once,
/// as a flood of reconnecting clients would, so that as many are connected
/// all along.
class ReconnectingClients {
 public:
  ReconnectingClients(const std::string& path, std::size_t count, std::string head = "", bool trickle = false);
  ~ReconnectingClients();
  /// Whether at least `count` times one of them has sent its whole head, within `limit`.
  bool sentHeadAtLeast(std::size_t count, std::chrono::seconds limit);
  /// Whether the stand-in has let go at least `count` of them within `limit`.
  bool letGoAtLeast(std::size_t count, std::chrono::seconds limit);
  /// The bytes that the stand-in has sent them so far.
  std::size_t received();

 private:
  struct Client {
    std::optional<wire::Connection> connection;
    std::size_t sent = 0;  // of the head
  };
  /// A fresh connection for `client` (not open() when the connect failed,
  /// which is a test failure; it is tried again on the next round).
  void connect(Client& client);
  /// Takes what the stand-in sent `client`; false once its connection has ended.
  bool drain(Client& client);
  /// Sends what `client` may send now; false once its connection has ended.
  bool sendSome(Client& client, bool dripNow);
  /// Drives all of them from one thread, until the destructor.
  void run();

  const std::string path_;
  const std::string head_;
  const bool trickle_;
  std::vector<Client> clients_;  // only run() touches them once it runs
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t headsSent_ = 0, letGo_ = 0, received_ = 0;
  std::thread runner_;
};

}  // namespace kelvo::test

#endif

// The in-test companion app of scripted_peer.h for the tests: a peer that
// fails the test when it cannot listen or was sent no usable request, and the
// fixture of the real server beside it.
#ifndef KELVO_TESTS_SUPPORT_PEER_H
#define KELVO_TESTS_SUPPORT_PEER_H

#include "json/json.h"
#include "support/harness.h"
#include "support/scripted_peer.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <optional>
#include <string>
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
using support::kOtherUser;

/// The member names of an object, sorted.
std::vector<std::string> keysOf(const json::Object& object);

}  // namespace kelvo::test

#endif

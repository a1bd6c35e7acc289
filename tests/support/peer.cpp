#include "support/peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvo::test {

Peer::Peer(std::string socketPath, std::optional<uid_t> listenAsUser)
    : ScriptedPeer(std::move(socketPath), listenAsUser) {
  if (listenError() == 0) return;
  if (listenAsUser)
    ADD_FAILURE() << "cannot listen at " << path() << " as user " << *listenAsUser << ": "
                  << std::strerror(listenError());
  else
    ADD_FAILURE() << "cannot listen at " << path() << ": " << std::strerror(listenError());
}

json::Object Peer::lastRequest() const {
  if (requests().empty()) {
    ADD_FAILURE() << "the peer received no request";
    return {};
  }
  auto request = ScriptedPeer::lastRequest();
  if (!request) {
    ADD_FAILURE() << "request is not a JSON object: " << requests().back();
    return {};
  }
  return std::move(*request);
}

int listenAt(const std::string& path) {
  int listener = support::listenAt(path);
  if (listener < 0) ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
  return listener;
}

std::vector<std::string> keysOf(const json::Object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace kelvo::test

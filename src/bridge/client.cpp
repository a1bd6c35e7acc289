#include "bridge/client.h"

#include "server/config.h"

#include <cerrno>
#include <utility>

namespace kelvo {

std::int32_t lastConnectErrno = 0;

namespace {

std::optional<std::string> appExchange(std::string_view request) {
  return socketExchange(kelvoSockPath, request, kBridgeBound);
}

Exchange currentExchange = appExchange;

/// What the request sets beside the parameter members: "action", and "token"
/// when the token file holds one.
json::Object bridgeMembers(std::string_view action) {
  json::Object members;
  members["action"] = action;
  if (auto token = wire::readTokenFile(kelvoTokenPath)) members["token"] = *token;
  return members;
}

}  // namespace

std::optional<std::string> socketExchange(const std::string& socketPath, std::string_view request, wire::Bound bound,
                                          std::size_t cap) {
  // A path that does not fit is refused rather than cut: a cut path names
  // another socket, which would then be handed the access token.
  std::optional<sockaddr_un> address = wire::unixAddress(socketPath);
  if (!address) {
    lastConnectErrno = ENAMETOOLONG;
    return std::nullopt;
  }

  // Whoever may change the folder the path names could put a link there to
  // another socket of this user's, which the peer check lets through, and
  // have it handed the request: such a folder is refused as another user's
  // socket is. One that cannot be looked at is left to connect, which fails
  // on it for a reason of its own (no such folder, no permission).
  const std::string folder = directoryPart(socketPath);
  const wire::FolderFault folderFault = wire::checkFolder(folder.empty() ? "." : folder).fault;
  if (folderFault != wire::FolderFault::none && folderFault != wire::FolderFault::unseen) {
    lastConnectErrno = kPeerNotOwnUser;
    return std::nullopt;
  }

  wire::Connection app = wire::Connection::to(*address, bound);
  if (!app.open()) {
    // A blocking connect only reports EAGAIN when the send timeout ran out
    // on a full listen queue: the app is there but does not take calls.
    if (!wire::isTimeout(app.error())) lastConnectErrno = app.error();
    return std::nullopt;
  }
  // The request carries the token and the user's data: a socket that another
  // user's program holds (a shared folder, a path taken over) is told nothing.
  if (!app.peerIsOwnUser()) {
    lastConnectErrno = kPeerNotOwnUser;
    return std::nullopt;
  }

  // A failed write is not the end: an app that closed its end may still have answered.
  if (wire::isTimeout(app.send(request))) return std::nullopt;
  wire::LineRead answer = app.readLine(cap);
  // A receive that failed otherwise (a reset) ends the answer as a close does.
  if (wire::isTimeout(answer.error) || answer.error == EMSGSIZE) return std::nullopt;
  return std::move(answer.line);
}

void setExchange(Exchange exchange) { currentExchange = exchange ? exchange : appExchange; }

json::Document callKelvo(std::string_view action, const json::Object& params) {
  lastConnectErrno = 0;
  std::string line = json::encodeLine(params, bridgeMembers(action));
  auto answer = currentExchange(line);
  if (!answer) return {};
  return json::decodeObject(*answer);
}

}  // namespace kelvo

#include "bridge/client.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kelvo {

namespace {

/// What the request sets beside the parameter members: "action", and "token"
/// when the token file holds one.
json::Object bridgeMembers(std::string_view action, const std::string& tokenPath) {
  json::Object members;
  members["action"] = action;
  if (auto token = wire::readTokenFile(tokenPath)) members["token"] = *token;
  return members;
}

/// No connection could be made, for `error`.
ExchangeResult notConnected(std::int32_t error) { return ExchangeResult{std::nullopt, 0, error}; }

/// The answers are received here, one exchange after another: a listing's
/// answer, some hundred KiB, then needs neither fresh memory nor a copy.
struct AnswerBuffer {
  wire::LineBuffer buffer;
  std::size_t longest = 0;  // since settleAnswerBuffer() was last called
};

AnswerBuffer& answerBuffer() {
  thread_local AnswerBuffer kept;
  return kept;
}

}  // namespace

ExchangeResult socketExchange(const std::string& socketPath, std::string_view request, wire::Bound bound,
                              std::size_t cap) {
  // A path that does not fit is refused rather than cut: a cut path names
  // another socket, which would then be handed the access token.
  std::optional<sockaddr_un> address = wire::unixAddress(socketPath);
  if (!address) return notConnected(ENAMETOOLONG);

  // Whoever may change the folder the path names could put a link there to
  // another socket of this user's, which the peer check lets through, and
  // have it handed the request: such a folder is refused as another user's
  // socket is. One that cannot be looked at is left to connect, which fails
  // on it for a reason of its own (no such folder, no permission).
  const std::string folder = directoryPart(socketPath);
  const wire::FolderFault folderFault = wire::checkFolder(folder.empty() ? "." : folder).fault;
  if (folderFault != wire::FolderFault::none && folderFault != wire::FolderFault::unseen)
    return notConnected(kPeerNotOwnUser);

  wire::Connection app = wire::Connection::to(*address, bound);
  if (!app.open()) {
    // A blocking connect only reports EAGAIN when the send timeout ran out
    // on a full listen queue: the app is there but does not take calls.
    return notConnected(wire::isTimeout(app.error()) ? 0 : app.error());
  }
  // The request carries the token and the user's data: a socket that another
  // user's program holds (a shared folder, a path taken over) is told nothing.
  if (!app.peerIsOwnUser()) return notConnected(kPeerNotOwnUser);

  // A failed write is not the end: an app that closed its end may still have answered.
  if (wire::isTimeout(app.send(request))) return {};
  AnswerBuffer& received = answerBuffer();
  const int error = app.receiveLine(received.buffer, cap, json::kDecodePadding);
  received.longest = std::max(received.longest, received.buffer.line().size());
  // A receive that failed otherwise (a reset) ends the answer as a close does.
  if (wire::isTimeout(error) || error == EMSGSIZE) return {};
  return ExchangeResult{received.buffer.line(), json::kDecodePadding, 0};
}

std::size_t settleAnswerBuffer() {
  AnswerBuffer& received = answerBuffer();
  received.buffer.releaseAbove(kKeptAnswerBuffer + json::kDecodePadding);
  return std::exchange(received.longest, 0);
}

Bridge::Bridge(AppPaths paths)
    : paths_(std::move(paths)), exchange_([socket = paths_.kelvoSockPath](std::string_view request) {
        return socketExchange(socket, request, kBridgeBound);
      }) {}

Bridge::Bridge(AppPaths paths, Exchange exchange) : paths_(std::move(paths)), exchange_(std::move(exchange)) {}

ExchangeResult Bridge::exchange(std::string_view action, const json::Object& params) const {
  return exchange_(json::encodeLine(params, bridgeMembers(action, paths_.kelvoTokenPath)));
}

AppAnswer Bridge::callKelvo(std::string_view action, const json::Object& params) const {
  ExchangeResult result = exchange(action, params);
  if (!result.line) return AppAnswer{{}, result.lastConnectErrno};
  return AppAnswer{json::decodeObject(*result.line, result.room), 0};
}

}  // namespace kelvo

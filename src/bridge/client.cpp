#include "bridge/client.h"

#include "json/decode.h"
#include "json/encode.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kelvo {

namespace {

/// No connection could be made, for `reach`.
ExchangeResult notConnected(Reach reach) { return ExchangeResult{std::nullopt, 0, std::move(reach)}; }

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

std::string requestLine(std::string_view action, const json::Object& params, const std::optional<std::string>& token) {
  json::Object members;
  members["action"] = action;
  if (token) members["token"] = *token;
  return json::encodeLine(params, members);
}

ExchangeResult socketExchange(const std::string& socketPath, const RequestLine& request, wire::Bound bound,
                              std::size_t cap) {
  // Nothing is read or sent before the path has passed: a path that others
  // could change leads them the token and the requests.
  SocketFolder at = openSocketFolder(socketPath);
  if (at.fault != PathFault::none)
    return notConnected(Reach{Reach::Cause::unsafeFolder, 0, at.fault, std::move(at.where)});
  if (at.error) return notConnected(Reach::connectFailure(at.error));

  const std::string line = request(readTokenBeside(at).token);
  wire::Connection app = connectIn(at, bound);
  if (!app.open()) {
    // A blocking connect only reports EAGAIN when the send timeout ran out
    // on a full listen queue: the app is there but does not take calls.
    return wire::isTimeout(app.error()) ? ExchangeResult{} : notConnected(Reach::connectFailure(app.error()));
  }
  // The request carries the token and the user's data: a socket that another
  // user's program holds (a shared folder, a path taken over) is told nothing.
  if (!app.peerIsOwnUser())
    return notConnected(Reach{Reach::Cause::otherUsersListener, 0, PathFault::none, socketPath});
  return exchangeOn(app, line, cap);
}

ExchangeResult exchangeOn(wire::Connection& app, std::string_view request, std::size_t cap) {
  // A failed write is not the end: an app that closed its end may still have answered.
  if (wire::isTimeout(app.send(request))) return {};
  AnswerBuffer& received = answerBuffer();
  const int error = app.receiveLine(received.buffer, cap, json::kDecodePadding);
  received.longest = std::max(received.longest, received.buffer.line().size());
  // A receive that failed otherwise (a reset) ends the answer as a close does.
  if (wire::isTimeout(error) || error == EMSGSIZE) return {};
  return ExchangeResult{received.buffer.line(), json::kDecodePadding, {}};
}

std::size_t settleAnswerBuffer() {
  AnswerBuffer& received = answerBuffer();
  received.buffer.releaseAbove(kKeptAnswerBuffer + json::kDecodePadding);
  return std::exchange(received.longest, 0);
}

Bridge::Bridge(AppPaths paths)
    : paths_(std::move(paths)), exchange_([socket = paths_.kelvoSockPath](const RequestLine& request) {
        return socketExchange(socket, request, kBridgeBound);
      }) {}

Bridge::Bridge(AppPaths paths, Exchange exchange) : paths_(std::move(paths)), exchange_(std::move(exchange)) {}

ExchangeResult Bridge::exchange(std::string_view action, const json::Object& params) const {
  return exchange_([&](const std::optional<std::string>& token) { return requestLine(action, params, token); });
}

AppAnswer Bridge::callKelvo(std::string_view action, const json::Object& params) const {
  ExchangeResult result = exchange(action, params);
  if (!result.line) return AppAnswer{{}, std::move(result.reach)};
  return AppAnswer{json::decodeObject(*result.line, result.room), {}};
}

}  // namespace kelvo

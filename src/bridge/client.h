// The bridge client: one request/answer exchange with the companion app over
// its Unix-domain socket, a fresh connection and a fresh token read per call.
// Why a call got no answer travels in the value it returns.
#ifndef KELVO_BRIDGE_CLIENT_H
#define KELVO_BRIDGE_CLIENT_H

#include "bridge/paths.h"
#include "bridge/socket_folder.h"
#include "bridge/wire.h"
#include "json/document.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

/// The whole exchange with the app, connect, request and answer together,
/// ends within this.
inline constexpr wire::Bound kBridgeBound = std::chrono::seconds(10);

/// The longest answer line taken. No real answer comes near it (a listing of
/// 100,000 todos is about 20 MB), and a todo with a title of 100 MB still
/// lists; beyond it the answer is unusable, so an app that never ends its
/// line costs bounded memory.
inline constexpr std::size_t kAnswerCap = std::size_t{256} << 20;

/// How far one bridge call got towards the app, and when it stopped short,
/// why: what the user is told when no usable answer came.
struct Reach {
  enum class Cause {
    reached,             // the app took the connection, whatever it answered or failed to answer
    connectFailed,       // socket() or connect() failed, or the path cannot be followed or does not fit
    unsafeFolder,        // a folder or link on the way breaks the folder rule: nothing was read or sent
    otherUsersListener,  // another user's program holds the socket: nothing was sent
  };
  Cause cause = Cause::reached;
  /// connectFailed: the errno of this one call (lastConnectErrno, as the
  /// failure texts are chosen by it: ENOENT for no socket file, ECONNREFUSED
  /// for no listener, ENAMETOOLONG for a path that does not fit an address,
  /// ENOTDIR, ELOOP or EACCES for a path that cannot be followed, ...); 0
  /// for every other cause.
  std::int32_t connectErrno = 0;
  /// unsafeFolder: how the rule is broken, and the folder or link that
  /// breaks it; otherUsersListener: the socket path.
  PathFault fault = PathFault::none;
  std::string where;

  /// No connection could be made, for `error`.
  static Reach connectFailure(std::int32_t error) { return Reach{Cause::connectFailed, error, PathFault::none, {}}; }
};

/// What one exchange brought back: the answer line (the bytes before the
/// first line feed, or all bytes received when none came), or none and why.
struct ExchangeResult {
  /// A line of the socket is a view into the answer buffer that exchanges
  /// keep (see settleAnswerBuffer): good until the next exchange.
  std::optional<std::string_view> line;
  /// Zero bytes readable after the line's end, within its capacity (see json::kDecodePadding).
  std::size_t room = 0;
  /// Why no line came; reached also when the app was there but its answer
  /// ran past the bound or the cap, and after a connect that timed out on a
  /// full listen queue (the app is there but does not take calls).
  Reach reach;
};

/// Writes the request line (with its line feed), given the token that the
/// app's folder holds; none when it holds none.
using RequestLine = std::function<std::string(const std::optional<std::string>& token)>;

/// Carries one request to the app: the line is written once the token could
/// be read where the request is to go.
using Exchange = std::function<ExchangeResult(const RequestLine& request)>;

/// The bridge request line for `action` and `params`, with `token` when there is one.
std::string requestLine(std::string_view action, const json::Object& params, const std::optional<std::string>& token);

/// The exchange over the socket at `socketPath`, within `bound` in all and
/// with an answer line of at most `cap` bytes: the socket's folder is walked
/// and checked, the token read through it, the connection made through it
/// and its listener checked, and only then is the request sent.
ExchangeResult socketExchange(const std::string& socketPath, const RequestLine& request, wire::Bound bound,
                              std::size_t cap = kAnswerCap);

/// The request and its answer line over `app`, a connection to a listener of
/// this user's, with an answer line of at most `cap` bytes.
ExchangeResult exchangeOn(wire::Connection& app, std::string_view request, std::size_t cap = kAnswerCap);

/// The answer buffer is kept from one exchange to the next while it holds at
/// most a line of this size and its padding.
inline constexpr std::size_t kKeptAnswerBuffer = std::size_t{16} << 20;

/// Once the answers of a request are no longer needed: gives back the answer
/// buffer when an answer made it grow past kKeptAnswerBuffer, and returns the
/// length of the longest answer line received since it was last called.
std::size_t settleAnswerBuffer();

/// What one bridge call brought back: the app's answer object, or none and why.
struct AppAnswer {
  json::Document object;
  /// As for ExchangeResult; reached also when an answer came that is not a JSON object.
  Reach reach;

  explicit operator bool() const noexcept { return static_cast<bool>(object); }
  const json::Object& operator*() const noexcept { return *object; }
  const json::Object* operator->() const noexcept { return object.operator->(); }
};

/// The way to the app: its paths, and the exchange that carries a request.
class Bridge {
 public:
  /// The app at `paths`, over its socket, each exchange within kBridgeBound.
  explicit Bridge(AppPaths paths);
  /// The app at `paths`, reached through `exchange` instead, which also
  /// decides the token that the request carries: for tests and fuzzing.
  Bridge(AppPaths paths, Exchange exchange);

  /// Sends `action` with `params` (and the token, when the token file holds
  /// one) and returns the app's answer object; absent when no usable answer
  /// came. The request line is written straight from `params`, so a large
  /// argument (a memo's content) is not copied into a request object first.
  AppAnswer callKelvo(std::string_view action, const json::Object& params) const;

  /// The same exchange, its answer line left for the caller to decode: a
  /// line of the socket comes with json::kDecodePadding zero bytes readable
  /// after its end, as ExchangeResult::room tells.
  ExchangeResult exchange(std::string_view action, const json::Object& params) const;

 private:
  AppPaths paths_;
  Exchange exchange_;
};

}  // namespace kelvo

#endif

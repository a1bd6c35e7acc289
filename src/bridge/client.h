// The bridge client: one request/answer exchange with the companion app over
// its Unix-domain socket, a fresh connection and a fresh token read per call.
// Why a call got no answer travels in the value it returns.
#ifndef KELVO_BRIDGE_CLIENT_H
#define KELVO_BRIDGE_CLIENT_H

#include "bridge/paths.h"
#include "bridge/wire.h"
#include "json/json.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

/// The errno for a socket held by a program of another user, or in a folder
/// that is not the user's own or that others may write to, which is sent
/// nothing: its text names the reason, and it is none of those with guidance
/// of their own (a missing app, a refused access).
#ifdef EAUTH
inline constexpr std::int32_t kPeerNotOwnUser = EAUTH;  // "Authentication error"
#else
inline constexpr std::int32_t kPeerNotOwnUser = EKEYREJECTED;  // "Key was rejected by service"
#endif

/// The whole exchange with the app, connect, request and answer together,
/// ends within this.
inline constexpr wire::Bound kBridgeBound = std::chrono::seconds(10);

/// The longest answer line taken. No real answer comes near it (a listing of
/// 100,000 todos is about 20 MB), yet a todo made with a title of 100 MB, the
/// size of line the server takes, still lists; beyond it the answer is
/// unusable, so an app that never ends its line costs bounded memory.
inline constexpr std::size_t kAnswerCap = std::size_t{256} << 20;

/// What one exchange brought back: the answer line (the bytes before the
/// first line feed, or all bytes received when none came), or none and why.
struct ExchangeResult {
  /// A line of the socket is a view into the answer buffer that exchanges
  /// keep (see settleAnswerBuffer): good until the next exchange.
  std::optional<std::string_view> line;
  /// Zero bytes readable after the line's end, within its capacity (see json::kDecodePadding).
  std::size_t room = 0;
  /// Why no connection could be made: the errno of socket() or connect(),
  /// ENAMETOOLONG for a socket path that does not fit an address, or
  /// kPeerNotOwnUser. 0 when the app was reached, whatever it answered or
  /// failed to answer (the exchange ran past its bound, the answer past its
  /// cap), and after a connect that timed out on a full listen queue (the app
  /// is there).
  std::int32_t lastConnectErrno = 0;
};

/// Carries one request line (with its line feed) to the app.
using Exchange = std::function<ExchangeResult(std::string_view request)>;

/// The exchange over the socket at `socketPath`, within `bound` in all and
/// with an answer line of at most `cap` bytes.
ExchangeResult socketExchange(const std::string& socketPath, std::string_view request, wire::Bound bound,
                              std::size_t cap = kAnswerCap);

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
  /// As for ExchangeResult; 0 also when an answer came that is not a JSON object.
  std::int32_t lastConnectErrno = 0;

  explicit operator bool() const noexcept { return static_cast<bool>(object); }
  const json::Object& operator*() const noexcept { return *object; }
  const json::Object* operator->() const noexcept { return object.operator->(); }
};

/// The way to the app: its paths, and the exchange that carries a request.
class Bridge {
 public:
  /// The app at `paths`, over its socket, each exchange within kBridgeBound.
  explicit Bridge(AppPaths paths);
  /// The token file of `paths` with another exchange, for tests and fuzzing.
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

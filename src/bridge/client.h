// The bridge client: one request/answer exchange with the companion app over
// its Unix-domain socket, a fresh connection and a fresh token read per call.
#ifndef KELVO_BRIDGE_CLIENT_H
#define KELVO_BRIDGE_CLIENT_H

#include "bridge/wire.h"
#include "json/json.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

/// Why the last connection to the app could not be made: the errno of
/// socket() or connect(), ENAMETOOLONG for a socket path that does not fit
/// an address, or kPeerNotOwnUser (also for a socket in a folder that others
/// could change). 0 after a call that reached the app
/// (whatever it answered), and after a connect that timed out on a full
/// listen queue (the app is there).
extern std::int32_t lastConnectErrno;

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

/// Sends `action` with `params` (and the token, when the token file holds one)
/// and returns the app's answer object; absent when no usable answer came.
/// The request line is written straight from `params`, so a large argument
/// (a memo's content) is not copied into a request object first.
json::Document callKelvo(std::string_view action, const json::Object& params);

/// Carries one request line (with its line feed) to the app and returns the
/// answer line: the bytes before the first line feed, or all bytes received
/// when none came. Absent when no connection could be made, or the socket is
/// another user's or in a folder others could change (with lastConnectErrno
/// set), or the exchange ran past its bound or the answer past its cap
/// (lastConnectErrno 0).
using Exchange = std::optional<std::string> (*)(std::string_view request);

/// The exchange over the socket at `socketPath`, within `bound` in all and
/// with an answer line of at most `cap` bytes.
std::optional<std::string> socketExchange(const std::string& socketPath, std::string_view request, wire::Bound bound,
                                          std::size_t cap = kAnswerCap);

/// Replaces the exchange callKelvo uses, for tests and fuzzing; nullptr
/// restores the socket at kelvoSockPath with kBridgeBound.
void setExchange(Exchange exchange);

}  // namespace kelvo

#endif

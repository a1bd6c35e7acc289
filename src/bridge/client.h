// The bridge client: one request/answer exchange with the companion app over
// its Unix-domain socket, a fresh connection and a fresh token read per call.
#ifndef KELVO_BRIDGE_CLIENT_H
#define KELVO_BRIDGE_CLIENT_H

#include "bridge/wire.h"
#include "json/json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

/// Why the last connection to the app could not be made: the errno of
/// socket() or connect(), or ENAMETOOLONG for a socket path that does not fit
/// an address. 0 after a call that reached the app (whatever it answered), and
/// after a connect that timed out on a full listen queue (the app is there).
extern std::int32_t lastConnectErrno;

/// The bound on one exchange with the app.
inline constexpr wire::Bound kBridgeBound = std::chrono::seconds(10);

/// Sends `action` with `params` (and the token, when the token file holds one)
/// and returns the app's answer object; absent when no usable answer came.
/// `params` is taken by value and becomes the request, so a large argument
/// (a memo's content) is held once rather than copied.
json::Document callKelvo(std::string_view action, json::Object params);

/// Carries one request line (with its line feed) to the app and returns the
/// answer line: the bytes before the first line feed, or all bytes received
/// when none came. Absent when no connection could be made (with
/// lastConnectErrno set) or the exchange stalled (lastConnectErrno 0).
using Exchange = std::optional<std::string> (*)(std::string_view request);

/// The exchange over the socket at `socketPath`, bounded by `bound`.
std::optional<std::string> socketExchange(const std::string& socketPath, std::string_view request, wire::Bound bound);

/// Replaces the exchange callKelvo uses, for tests and fuzzing; nullptr
/// restores the socket at kelvoSockPath with kBridgeBound.
void setExchange(Exchange exchange);

}  // namespace kelvo

#endif

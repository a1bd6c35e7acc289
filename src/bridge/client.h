// The bridge client: one request/answer exchange with the companion app over
// its Unix-domain socket, a fresh connection and a fresh token read per call.
#ifndef KELVO_BRIDGE_CLIENT_H
#define KELVO_BRIDGE_CLIENT_H

#include "json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

/// errno of the last failed socket() or connect(); 0 after a call that reached
/// the app (whatever it answered) or that gave up without a connect error.
extern std::int32_t lastConnectErrno;

/// Seconds without progress after which connect, write or read gives up.
inline constexpr int kBridgeTimeoutSeconds = 10;

/// Sends `action` with `params` (and the token, when the token file holds one)
/// and returns the app's answer object; absent when no usable answer came.
/// `params` is taken by value and becomes the request, so a large argument
/// (a memo's content) is held once rather than copied.
std::optional<json::Object> callKelvo(std::string_view action, json::Object params);

/// The request object: the parameter members, "action", and "token" when the
/// token file at `tokenPath` reads as UTF-8 and is not blank after trimming.
json::Object bridgeRequest(std::string_view action, json::Object params, const std::string& tokenPath);

/// Carries one request line (with its line feed) to the app and returns the
/// answer line: the bytes before the first line feed, or all bytes received
/// when none came. Absent when no connection could be made (with
/// lastConnectErrno set) or the exchange stalled (lastConnectErrno 0).
using Exchange = std::optional<std::string> (*)(std::string_view request);

/// Reads the answer on a connected socket: the bytes before the first line
/// feed, or everything up to the end of the stream (or a read error). Absent
/// when the receive timeout runs out first.
std::optional<std::string> readAnswerLine(int fd);

/// The exchange over the socket at kelvoSockPath.
std::optional<std::string> socketExchange(std::string_view request);

/// Replaces the exchange for fuzzing and benchmarks; nullptr restores the socket.
void setExchange(Exchange exchange);

}  // namespace kelvo

#endif

// What the user reads when the companion app cannot be used.
#ifndef KELVO_BRIDGE_FAILURE_H
#define KELVO_BRIDGE_FAILURE_H

#include "json/json.h"

#include <cstdint>
#include <string>

namespace kelvo {

struct KelvoMCPConnectFailure {
  /// The Korean guidance for an errno of socket()/connect(); 0 means the app
  /// was reached but its answer could not be used.
  static std::string message(std::int32_t errnoValue);
};

/// The content array of the connection-failure result for the errno that
/// the bridge call left (AppAnswer::lastConnectErrno).
json::Array connectionFailure(std::int32_t lastConnectErrno);

}  // namespace kelvo

#endif

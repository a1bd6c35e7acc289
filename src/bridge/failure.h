// What the user reads when the companion app cannot be used.
#ifndef KELVO_BRIDGE_FAILURE_H
#define KELVO_BRIDGE_FAILURE_H

#include "bridge/client.h"
#include "json/value.h"

#include <cstdint>
#include <string>

namespace kelvo {

struct KelvoMCPConnectFailure {
  /// The Korean guidance for an errno of socket()/connect(); 0 means the app
  /// was reached but its answer could not be used.
  static std::string message(std::int32_t errnoValue);

  /// The Korean guidance for how far a bridge call got: an errno's as above,
  /// and for a refusal of this program's own (a path that others could
  /// change, another user's listener) a text that names what is wrong and
  /// where, and what to do.
  static std::string message(const Reach& reach);
};

/// The content array of the connection-failure result for how far the bridge
/// call got (AppAnswer::reach).
json::Array connectionFailure(const Reach& reach);

}  // namespace kelvo

#endif

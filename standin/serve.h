// kelvo-standin at work as the app: it sets up its place on disk (setup.h),
// answers every connection's request line from its store until SIGINT or
// SIGTERM, many connections at once (connections.h), and then removes what it
// made. A fault mode makes every answer go wrong in one chosen way, so that a
// client can be tried against an app that misbehaves.
#ifndef KELVO_STANDIN_SERVE_H
#define KELVO_STANDIN_SERVE_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/wire.h"

namespace kelvo::standin {

/// How every answer goes wrong; `none` answers rightly.
enum class Fault { none, close, noNewline, split, twoLines, array, notJson, hang };

/// The fault mode that `--fault NAME` names ("close", "no-newline", "split",
/// "two-lines", "array", "not-json", "hang"); absent for any other name.
std::optional<Fault> faultNamed(std::string_view name);

/// How long one connection's exchange may take in all: a stuck client holds
/// a thread no longer than this.
inline constexpr wire::Bound kExchangeBound = std::chrono::seconds(10);
/// How long a client may take to send its request line unless it is sending
/// a large one; `--idle-bound` shortens it for tests.
inline constexpr wire::Bound kIdleBound = std::chrono::seconds(2);

/// The most memory that the request lines being read or answered may take
/// together (`--request-memory`, in MiB), and the most it may be set to.
inline constexpr std::size_t kRequestMemory = std::size_t{512} << 20;
inline constexpr std::size_t kMostRequestMemory = std::size_t{1} << 40;

/// What the command line chose; the defaults are what a user gets.
struct ServeOptions {
  Fault fault = Fault::none;
  wire::Bound idleBound = kIdleBound;
  std::size_t requestMemory = kRequestMemory;
};

/// Serves at the socket `path` until a stop signal. The exit status: 0 after
/// a stop, 1 (with a complaint) when it could not start.
int serve(const std::string& path, const ServeOptions& options);

}  // namespace kelvo::standin

#endif

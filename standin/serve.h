// kelvo-standin at work as the app: it sets up its place on disk (setup.h),
// answers every connection's request line from its store until SIGINT or
// SIGTERM, many connections at once (connections.h), and then removes what it
// made. A fault mode makes every answer go wrong in one chosen way, so that a
// client can be tried against an app that misbehaves.
#ifndef KELVO_STANDIN_SERVE_H
#define KELVO_STANDIN_SERVE_H

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::standin {

/// How every answer goes wrong; `none` answers rightly.
enum class Fault { none, close, noNewline, split, twoLines, array, notJson, hang };

/// The fault mode that `--fault NAME` names ("close", "no-newline", "split",
/// "two-lines", "array", "not-json", "hang"); absent for any other name.
std::optional<Fault> faultNamed(std::string_view name);

/// Serves at the socket `path` until a stop signal. The exit status: 0 after
/// a stop, 1 (with a complaint) when it could not start.
int serve(const std::string& path, Fault fault);

}  // namespace kelvo::standin

#endif

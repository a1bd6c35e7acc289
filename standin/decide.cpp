#include "standin/decide.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/paths.h"
#include "bridge/wire.h"
#include "json/decode.h"
#include "json/encode.h"
#include "json/read.h"
#include "standin/messages.h"
#include "standin/setup.h"
#include "text/unicode.h"

namespace kelvo::standin {

namespace {

constexpr wire::Bound kExchangeBound = std::chrono::seconds(10);  // a stuck stand-in holds us no longer than this

/// A decision as the command line gives it.
struct Decision {
  std::optional<std::string> socketPath, routeKey, note;
  std::string surfaceId, decision;
};

/// The decision on decide's command line; absent with the exit status when
/// the command ends here (help shown, or a usage error).
std::optional<Decision> parseDecision(int argc, char** argv, int& exitStatus) {
  Decision parsed;
  std::vector<std::string> positional;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      exitStatus = 0;
      return std::nullopt;
    }
    bool ok = true;
    if (arg == "--socket")
      ok = value(parsed.socketPath);
    else if (arg == "--route")
      ok = value(parsed.routeKey);
    else if (arg == "--note")
      ok = value(parsed.note);
    else if (arg.size() > 1 && arg.front() == '-')
      ok = false;
    else
      positional.emplace_back(arg);
    if (!ok) {
      complain("decide: bad option " + std::string(arg));
      printUsage(stderr);
      exitStatus = kUsageError;
      return std::nullopt;
    }
  }
  exitStatus = kUsageError;
  if (positional.size() != 2) {
    complain("decide: give SURFACE_ID and DECISION");
    printUsage(stderr);
    return std::nullopt;
  }
  parsed.surfaceId = positional[0];
  parsed.decision = positional[1];
  if (!text::isValidUtf8(parsed.surfaceId) || !text::isValidUtf8(parsed.decision) ||
      !text::isValidUtf8(parsed.routeKey.value_or("")) || !text::isValidUtf8(parsed.note.value_or(""))) {
    complain("decide: arguments must be UTF-8 text");
    return std::nullopt;
  }
  return parsed;
}

/// The record_response request line for `decision`, with its line feed.
std::string decisionLine(const Decision& decision, const std::string& token) {
  json::Object request{
      {"action", "record_response"}, {"surfaceId", decision.surfaceId}, {"decision", decision.decision}};
  if (decision.routeKey) request["routeKey"] = *decision.routeKey;
  if (decision.note) request["note"] = *decision.note;
  request["token"] = token;
  return json::encode(request) + "\n";
}

}  // namespace

int decide(int argc, char** argv) {
  int exitStatus = 0;
  std::optional<Decision> decision = parseDecision(argc, argv, exitStatus);
  if (!decision) return exitStatus;

  const std::string socketPath = decision->socketPath.value_or(processSocketPath());
  const std::string tokenPath = tokenPathFor(socketPath);
  std::string why;
  auto address = socketAddress(socketPath, why);
  if (!address) {
    complain(why);
    return 1;
  }
  auto token = wire::readTokenFile(tokenPath);
  if (!token) {
    complain("no token in " + tokenPath + "; is kelvo-standin running on " + socketPath + "?");
    return 1;
  }

  std::string line;
  try {
    line = decisionLine(*decision, *token);
  } catch (const std::exception&) {
    complain("decide: out of memory");
    return 1;
  }

  wire::Connection app = wire::Connection::to(*address, kExchangeBound);
  if (!app.open()) {
    complain(describeErrno("cannot connect to " + socketPath, app.error()));
    return 1;
  }
  // The line carries the token: a socket that another user's program holds is told nothing.
  if (!app.peerIsOwnUser()) {
    complain(socketPath + " is held by another user's program; nothing was sent");
    return 1;
  }
  app.send(line);
  wire::LineRead answer = app.readLine(wire::kNoCap);
  if (answer.error) {
    complain("no answer from " + socketPath);
    return 1;
  }
  std::fprintf(stdout, "%s\n", answer.line.c_str());
  std::fflush(stdout);
  auto decoded = json::decodeObject(answer.line);
  return decoded && json::getBool(*decoded, "success") == true ? 0 : 1;
}

}  // namespace kelvo::standin

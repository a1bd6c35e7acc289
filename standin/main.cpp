// kelvo-standin: plays the Kelvo companion app on any machine, for tests and
// for trying kelvo-mcp without the app. It listens on the socket that kelvo-mcp
// connects to, keeps a fresh access token in the file beside it, and answers
// one JSON line per connection, many connections at once, from an in-memory
// store. `--fault` makes every answer go wrong in one chosen way, and `decide`
// records a user's decision on a surfaced card, as a person clicking in the app
// would, and `check` tells whether Kelvo is reached as kelvo-mcp reaches it.
// This file reads the command line and hands it to the part that does the
// work: serve.h, decide.h, check.h, or `paths` here.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/paths.h"
#include "standin/check.h"
#include "standin/decide.h"
#include "standin/messages.h"
#include "standin/serve.h"

namespace kelvo::standin {

namespace {

/// `paths`: what kelvo-mcp would use here, for scripts that decide whether an
/// app can be there at all.
int printPaths(int extraArgs) {
  if (extraArgs != 0) {
    complain("paths takes no arguments");
    printUsage(stderr);
    return kUsageError;
  }
  const std::string container = processContainerPath();
  struct stat info{};
  // Only a folder that is surely missing counts as absent; a refused look does not.
  const char* state = "present";
  if (lstat(container.c_str(), &info) != 0) state = errno == ENOENT || errno == ENOTDIR ? "absent" : "unknown";
  std::printf("container %s\ncontainer-state %s\nsocket %s\n", container.c_str(), state, processSocketPath().c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

/// The whole of `text` as a decimal number from 1 to `most`; absent otherwise.
std::optional<long long> numberFrom1To(std::string_view text, long long most) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > most) return std::nullopt;
  return value;
}

int run(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "decide") return decide(argc - 2, argv + 2);
  if (argc > 1 && std::string_view(argv[1]) == "paths") return printPaths(argc - 2);
  if (argc > 1 && std::string_view(argv[1]) == "check") return check(argc - 2, argv + 2);
  std::optional<std::string> path;
  ServeOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (arg == "--socket" && i + 1 < argc) {
      path = argv[++i];
      continue;
    }
    if (arg == "--fault" && i + 1 < argc) {
      std::string_view mode = argv[++i];
      if (std::optional<Fault> named = faultNamed(mode)) {
        options.fault = *named;
        continue;
      }
      complain("unknown fault mode " + std::string(mode));
    } else if (arg == "--request-memory" && i + 1 < argc) {
      std::string_view value = argv[++i];
      if (auto mebibytes = numberFrom1To(value, kMostRequestMemory >> 20)) {
        options.requestMemory = static_cast<std::size_t>(*mebibytes) << 20;
        continue;
      }
      complain("--request-memory takes MiB from 1 to " + std::to_string(kMostRequestMemory >> 20) + ", not " +
               std::string(value));
    } else if (arg == "--idle-bound" && i + 1 < argc) {
      std::string_view value = argv[++i];
      if (auto ms = numberFrom1To(value, kExchangeBound.count())) {
        options.idleBound = wire::Bound(*ms);
        continue;
      }
      complain("--idle-bound takes milliseconds from 1 to " + std::to_string(kExchangeBound.count()) + ", not " +
               std::string(value));
    } else {
      complain("bad argument " + std::string(arg));
    }
    printUsage(stderr);
    return kUsageError;
  }
  return serve(path.value_or(processSocketPath()), options);
}

}  // namespace

}  // namespace kelvo::standin

int main(int argc, char** argv) {
  try {
    return kelvo::standin::run(argc, argv);
  } catch (const std::exception& e) {
    // Only allocation can throw here (strings, std::function); fail loudly, not with a trace.
    kelvo::standin::complain(std::string("fatal: ") + e.what());
    return 1;
  }
}

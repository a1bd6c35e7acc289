// How the benchmark runs a server and what it takes from it: sessions of
// round trips on its pipes, its CPU from wait4() when it exits, its peak RSS
// through the launcher (launch.c), and medians over repeated runs.
#ifndef KELVO_BENCH_MEASURE_H
#define KELVO_BENCH_MEASURE_H

#include "support/process.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);
[[noreturn]] void die(const std::string& why);
std::optional<double> median(std::vector<double> values);
bool contains(std::string_view haystack, std::string_view needle);
/// The first 160 bytes of `s`, for a note.
std::string shorten(std::string s);

/// One server binary the table has a column for.
struct Server {
  std::string column;
  std::vector<std::string> argv;
  /// A tool its tools/list answer must name (the last of the ten, for a full list).
  std::string listedTool = "kelvo_surface_responses";
};

/// Child options with stderr sent to `where`.
kelvo::support::ChildOptions stderrTo(kelvo::support::ChildStderr where);

/// The environment of a server under test: KELVO_MCP_SOCKET, PATH, HOME and TZ.
std::map<std::string, std::string> serverEnvironment(const std::string& socketPath);

/// What an exited server used; absent parts could not be measured.
struct Usage {
  std::optional<double> cpuNs;
  std::optional<double> peakKiB;
  int status = -1;  // wait status, -1 when it had to be killed
};

/// A server process with its stdin and stdout on pipes. With `measureRss` it
/// runs under the launcher, whose report gives the usage; its stderr then
/// goes to a file for that report, else to /dev/null.
class ServerProcess : public kelvo::support::Child {
 public:
  ServerProcess(const Server& server, const std::string& socketPath, bool measureRss = false);
  /// Writes all of `line`; false when the server has gone.
  bool send(std::string_view line) { return writeAll(line) == 0; }
  /// Closes stdin and waits (0: kills at once) for the exit.
  Usage end(int timeoutMs = 10000);

 private:
  bool launched_;
};

/// A JSON-RPC request line with its line feed; `params` is JSON text or empty.
std::string request(long id, std::string_view method, std::string_view params = {});
/// A tools/call request line.
std::string toolCall(long id, std::string_view tool, std::string_view arguments);
/// The initialize request every session starts with.
extern const std::string kInitialize;
/// Sends initialize and reads its answer.
bool initialize(ServerProcess& server);

/// One server session: start, initialize, `warmup` then `n` round trips of
/// `line`, end of input, exit. `seconds` covers the `n` round trips only.
struct Session {
  bool ok = false;
  double seconds = 0;
  Usage usage;
  std::string sample;  // the last response line
};

using LineMaker = std::function<std::string(long)>;

Session session(const Server& server, const std::string& socketPath, std::size_t warmup, std::size_t n,
                const LineMaker& line, int timeoutMs = 30000);

/// Per request of `line`: the rate and the server CPU, each a median over
/// `repeats` pairs of sessions (with and without the `n` requests).
struct Rates {
  bool ok = false;
  std::optional<double> perSecond;
  std::optional<double> cpuUs;
  std::string sample;
  bool timedOut = false;
};

Rates measureRates(const Server& server, const std::string& socketPath, int repeats, std::size_t n, std::size_t warmup,
                   const LineMaker& line, int timeoutMs = 30000);

/// The resident size of process `pid` now, in MiB; absent where /proc cannot tell.
std::optional<double> residentMiB(pid_t pid);
/// Its proportional set size (PSS) now, in MiB: its own pages, and its share
/// of those it maps with other processes (a shared C library); absent where
/// /proc cannot tell.
std::optional<double> proportionalMiB(pid_t pid);
/// The server that the launcher `launcher` started: its one child; absent
/// where /proc cannot tell.
std::optional<pid_t> launchedServer(pid_t launcher);
/// Whether the program at `path` is a statically linked ELF program (one
/// without an interpreter); absent where that cannot be told.
std::optional<bool> isStaticProgram(const std::string& path);

}  // namespace bench

#endif

// Starting: the time from spawn to the initialize answer, and the memory of a
// server that has only started and answered initialize.
#include <algorithm>
#include "scenarios.h"

#include <sys/wait.h>

namespace bench {

namespace {

/// The figures of one column's cold starts.
struct Starts {
  std::vector<double> startMs, exitMs, cpuMs;
  int failures = 0;
};

/// `runs` cold starts of each of `servers`, after 10 for warm-up (page cache,
/// dynamic loader), interleaved so that drift hits every column alike.
std::vector<Starts> coldStarts(const Run& run, const std::vector<const Server*>& servers, int runs) {
  std::vector<Starts> starts(servers.size());
  for (int i = 0; i < runs + 10; ++i) {
    for (std::size_t k = 0; k < servers.size(); ++k) {
      auto t0 = Clock::now();
      ServerProcess child(*servers[k], run.noSocket);
      if (!initialize(child)) {
        ++starts[k].failures;
        continue;
      }
      double started = secondsSince(t0);
      auto t1 = Clock::now();
      Usage usage = child.end();
      double exited = secondsSince(t1);
      if (usage.status == -1 || !WIFEXITED(usage.status) || WEXITSTATUS(usage.status) != 0) ++starts[k].failures;
      if (i < 10) continue;
      starts[k].startMs.push_back(started * 1e3);
      starts[k].exitMs.push_back(exited * 1e3);
      if (usage.cpuNs) starts[k].cpuMs.push_back(*usage.cpuNs / 1e6);
    }
  }
  return starts;
}

}  // namespace

void coldStart(Run& run, int runs) {
  // The SDK server starts on its own: a Node.js process leaves the caches
  // cold for whatever starts after it, which would tilt kelvo-mcp's figure
  // against the floor's.
  std::vector<const Server*> servers = run.kelvoServers();
  if (run.floor) servers.push_back(&*run.floor);
  std::vector<Starts> starts = coldStarts(run, servers, runs);
  if (run.sdk) {
    servers.push_back(&*run.sdk);
    starts.push_back(coldStarts(run, {&*run.sdk}, runs)[0]);
  }
  const Target& target = run.target("cold-start");
  Row& start = run.table.add("cold start: spawn -> initialize answer", target.text);
  Row& cpu = run.table.add("  CPU of the session (start, initialize, exit)");
  Row& exit = run.table.add("  then stdin closed -> exit status 0");
  std::optional<double> after, floor;
  for (std::size_t k = 0; k < servers.size(); ++k) {
    const Starts& column = starts[k];
    auto ms = median(column.startMs);
    if (servers[k] == &run.after) after = ms;
    if (run.floor && servers[k] == &*run.floor) floor = ms;
    run.table.set(start, servers[k]->column, column.failures ? "FAILED" : show("%.2f ms", ms));
    run.table.set(cpu, servers[k]->column,
                  show("%.2f ms", column.cpuMs.size() == column.startMs.size() ? median(column.cpuMs) : std::nullopt));
    run.table.set(exit, servers[k]->column, show("%.2f ms", median(column.exitMs)));
  }
  if (starts[0].failures)
    start.verdict = "FAILED";
  else if (after && floor)
    start.verdict = verdictWithRatio(*after <= target.limit() * *floor, *after / *floor);
  else
    start.verdict = "n/a";
}

void idleRss(Run& run) {
  // Ten cold starts, and the largest of them: the figure holds for every start.
  constexpr int kStarts = 10;
  const Target& target = run.target("idle-rss");
  Row& row =
      run.table.add("idle peak RSS (start, initialize, exit), the most of 10 starts (PSS while idle)", target.text);
  for (const Server* server : run.allServers()) {
    std::vector<double> mib, pss;
    for (int r = 0; r < kStarts; ++r) {
      ServerProcess child(*server, run.noSocket, true);
      if (!initialize(child)) break;
      // What it maps of the shared C library counts once in its RSS, and
      // only in part in its PSS: the figure tells a dynamic build's own share.
      if (std::optional<pid_t> pid = launchedServer(child.pid()))
        if (std::optional<double> own = proportionalMiB(*pid)) pss.push_back(*own);
      Usage usage = child.end();
      if (!usage.peakKiB) break;
      mib.push_back(*usage.peakKiB / 1024);
    }
    std::optional<double> most;
    if (mib.size() == static_cast<std::size_t>(kStarts)) most = *std::max_element(mib.begin(), mib.end());
    std::string cell = show("%.2f MiB", most);
    if (most && pss.size() == mib.size()) cell += format(" (PSS %.2f)", *std::max_element(pss.begin(), pss.end()));
    run.table.set(row, server->column, cell);
    if (server == &run.after) row.verdict = verdict(most, target.limit());
  }
}

}  // namespace bench

// Starting: the time from spawn to the initialize answer, and the memory of a
// server that has only started and answered initialize.
#include "scenarios.h"

#include <sys/wait.h>

namespace bench {

void coldStart(Run& run, int runs) {
  auto servers = run.allServers();
  std::vector<std::vector<double>> startMs(servers.size()), exitMs(servers.size()), cpuMs(servers.size());
  std::vector<int> failures(servers.size());
  for (int i = 0; i < runs + 10; ++i) {
    for (std::size_t k = 0; k < servers.size(); ++k) {  // interleaved, so drift hits every column alike
      auto t0 = Clock::now();
      ServerProcess child(*servers[k], run.noSocket);
      if (!initialize(child)) {
        ++failures[k];
        continue;
      }
      double started = secondsSince(t0);
      auto t1 = Clock::now();
      Usage usage = child.end();
      double exited = secondsSince(t1);
      if (usage.status == -1 || !WIFEXITED(usage.status) || WEXITSTATUS(usage.status) != 0) ++failures[k];
      if (i < 10) continue;  // warm-up: page cache, dynamic loader
      startMs[k].push_back(started * 1e3);
      exitMs[k].push_back(exited * 1e3);
      if (usage.cpuNs) cpuMs[k].push_back(*usage.cpuNs / 1e6);
    }
  }
  const Target& target = run.target("cold-start");
  Row& start = run.table.add("cold start: spawn -> initialize answer", target.text);
  Row& cpu = run.table.add("  CPU of the session (start, initialize, exit)");
  Row& exit = run.table.add("  then stdin closed -> exit status 0");
  std::optional<double> after, floor;
  for (std::size_t k = 0; k < servers.size(); ++k) {
    auto ms = median(startMs[k]);
    if (servers[k] == &run.after) after = ms;
    if (run.floor && servers[k] == &*run.floor) floor = ms;
    run.table.set(start, servers[k]->column, failures[k] ? "FAILED" : show("%.2f ms", ms));
    run.table.set(cpu, servers[k]->column,
                  show("%.2f ms", cpuMs[k].size() == startMs[k].size() ? median(cpuMs[k]) : std::nullopt));
    run.table.set(exit, servers[k]->column, show("%.2f ms", median(exitMs[k])));
  }
  if (failures[0]) start.verdict = "FAILED";
  else if (after && floor) start.verdict = verdictWithRatio(*after <= target.limit() * *floor, *after / *floor);
  else start.verdict = "n/a";
}

void idleRss(Run& run) {
  const Target& target = run.target("idle-rss");
  Row& row = run.table.add("idle peak RSS (start, initialize, exit)", target.text);
  for (const Server* server : run.allServers()) {
    std::vector<double> mib;
    for (int r = 0; r < run.repeats; ++r) {
      ServerProcess child(*server, run.noSocket, true);
      if (!initialize(child)) break;
      Usage usage = child.end();
      if (!usage.peakKiB) break;
      mib.push_back(*usage.peakKiB / 1024);
    }
    auto peak = mib.size() == static_cast<std::size_t>(run.repeats) ? median(mib) : std::nullopt;
    run.table.set(row, server->column, show("%.2f MiB", peak));
    if (server == &run.after) row.verdict = verdict(peak, target.limit());
  }
}

}  // namespace bench

// Requests in sequence: tools/list, kelvo_create_todo through the stand-in
// app and through the fast peer, and many small requests in one write.
#include "scenarios.h"

#include <thread>

namespace bench {

namespace {

/// A CPU row and a rate row for one request kind on every server in
/// `servers`; `answered` judges a sample answer of `server`.
void rateRows(Run& run, const std::vector<const Server*>& servers, const std::string& what,
              const std::string& socketPath, std::size_t n, const LineMaker& line, const char* unit,
              const std::function<bool(const Server&, const Rates&)>& answered) {
  std::vector<std::optional<double>> cpu;
  Row& cpuRow = run.table.add(what + ", server CPU per " + unit, run.target("no-slower").text);
  Row& rateRow = run.table.add("  " + std::string(unit) + "s per second, sequential");
  for (const Server* s : servers) {
    Rates r = measureRates(*s, socketPath, run.repeats, n, n / 10, line);
    bool good = r.ok && answered(*s, r);
    if (r.ok && !good) run.table.notes.push_back(what + " (" + s->column + "): unexpected answer " + shorten(r.sample));
    run.table.set(cpuRow, s->column, good ? show("%.1f us", r.cpuUs) : "FAILED");
    run.table.set(rateRow, s->column, good ? show("%.0f", r.perSecond) : "FAILED");
    cpu.push_back(good ? r.cpuUs : std::nullopt);
  }
  cpuRow.verdict = verdictVsBefore(run, cpu[0], run.before ? cpu[1] : std::nullopt);
}

}  // namespace

void toolsList(Run& run) {
  std::size_t n = run.quick ? 2000 : 20000;
  rateRows(
      run, run.allServers(), "tools/list", run.noSocket, n, [](long id) { return request(id, "tools/list"); },
      "request", [](const Server& s, const Rates& r) { return contains(r.sample, s.listedTool); });
  if (run.sdk) run.table.notes.push_back("the SDK server lists only the tool it serves, kelvo_list_todos");
}

void createTodo(Run& run, const std::string& label, const std::string& socketPath, std::size_t n) {
  rateRows(
      run, run.kelvoServers(), label, socketPath, n,
      [](long id) {
        return toolCall(id, "kelvo_create_todo",
                        R"({"title":"버그 )" + std::to_string(id) +
                            R"( 고치기","project":"Kelvo","dueDate":"2026-05-29","priority":"high"})");
      },
      "call", [](const Server&, const Rates& r) { return contains(r.sample, "할 일 추가"); });
}

void manySmall(Run& run) {
  const std::size_t n = 100000;
  std::string all;
  for (std::size_t i = 1; i <= n; ++i) all += request(static_cast<long>(i), "initialize");
  Row& cpuRow = run.table.add("100,000 small requests in one write, server CPU per request");
  Row& rateRow = run.table.add("  requests per second");
  for (const Server* s : run.kelvoServers()) {
    std::vector<double> perSecond, cpuUs;
    bool ok = true, cpuMeasured = true;
    for (int r = 0; r < (run.quick ? 1 : 3) && ok; ++r) {
      Session base = session(*s, run.noSocket, 0, 0, {});
      ServerProcess child(*s, run.noSocket);
      auto start = Clock::now();
      // The server answers while we are still writing: a second thread reads.
      std::thread writer([&] { child.send(all); });
      std::size_t answered = 0;
      while (answered < n && child.readLine(30000)) ++answered;
      writer.join();
      double seconds = secondsSince(start);
      Usage usage = child.end();
      ok = base.ok && answered == n && usage.status == 0;
      perSecond.push_back(static_cast<double>(n) / seconds);
      cpuMeasured = cpuMeasured && usage.cpuNs && base.usage.cpuNs;
      if (cpuMeasured) cpuUs.push_back((*usage.cpuNs - *base.usage.cpuNs) / 1e3 / static_cast<double>(n));
    }
    run.table.set(cpuRow, s->column, ok ? show("%.2f us", cpuMeasured ? median(cpuUs) : std::nullopt) : "FAILED");
    run.table.set(rateRow, s->column, ok ? show("%.0f", median(perSecond)) : "FAILED");
  }
}

}  // namespace bench

// Large inputs: one request line of 100 MB, the peak RSS of dense texts and
// long names, and what the server keeps after a large text.
#include "scenarios.h"

namespace bench {

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

/// The peak RSS of a server that is sent a line after initialize, then a
/// request that must be answered ("method not found"). The large texts are
/// made only when their case runs, so that the benchmark holds one at a time.
struct PeakCase {
  std::string what;
  std::function<std::string()> line;  // the line, with its line feed
  double textMiB;                     // the size the allowance is reckoned from
  const char* target;                 // its key: a factor of the text and a margin in MiB
  std::function<bool(const std::string&)> check;  // judges the line's answer; none when it gets none
  std::function<std::string()> appAnswer;         // the peer's answer to the listing, when not its own
};

void peakRssRow(Run& run, const PeakCase& c, const std::string& line) {
  const Target& target = run.target(c.target);
  Row& row = run.table.add(c.what, target.text);
  const double limit = target.limit(0) * c.textMiB + target.limit(1);
  for (const Server* s : run.kelvoServers()) {
    ServerProcess child(*s, run.peerSocket, true);
    bool ok = initialize(child) && child.send(line);
    std::optional<std::string> answer = ok && c.check ? child.readLine(120000) : std::nullopt;
    if (c.check) ok = ok && answer && c.check(*answer);
    ok = ok && child.send(request(7, "x")) && child.readLine(120000).has_value();
    Usage usage = child.end(ok ? 30000 : 0);
    ok = ok && usage.status == 0;
    std::optional<double> peak = usage.peakKiB ? std::optional(*usage.peakKiB / 1024) : std::nullopt;
    run.table.set(row, s->column,
                  !ok ? "FAILED" : peak ? format("%.0f MiB", *peak) + format(" (%.1fx)", *peak / c.textMiB) : "n/a");
    if (s == &run.after) row.verdict = ok ? verdict(peak, limit) : "FAILED";
  }
}

/// What stays after one dense text of 16 MiB, while the server waits for the next.
void idleAfterDense(Run& run) {
  const std::string dense = request(1, "x", kelvo::support::denseArray(16 * kMiB - 64));
  const Target& target = run.target("idle-after-dense");
  Row& row = run.table.add("RSS while idle after one dense text of 16 MiB ([1,1,1,...])", target.text);
  for (const Server* s : run.kelvoServers()) {
    ServerProcess child(*s, run.peerSocket);
    bool ok = initialize(child);
    const double idle = ok ? residentMiB(child.pid()).value_or(-1) : -1;  // -1: not measured
    ok = ok && child.send(dense) && child.send(request(7, "x"));
    while (ok) {  // the answer to the dense text, if any, then the one to id 7
      auto answer = child.readLine(60000);
      ok = answer.has_value();
      if (ok && contains(*answer, R"("id":7)")) break;
    }
    const double after = ok ? residentMiB(child.pid()).value_or(-1) : -1;
    Usage usage = child.end(ok ? 10000 : 0);
    ok = ok && usage.status == 0;
    const bool measured = after >= 0 && idle >= 0;
    run.table.set(row, s->column,
                  !ok ? "FAILED" : measured ? format("%.1f MiB", after) + format(" (idle %.1f)", idle) : "n/a");
    if (s == &run.after)
      row.verdict = !ok ? "FAILED" : measured ? verdict(after - idle, target.limit()) : "n/a";
  }
}

}  // namespace

void hugeLine(Run& run) {
  // About 100 MB of memo content: Korean and ASCII, with escaped line feeds.
  const std::string piece = "메모 내용 line 0123456789 abcdefghij\\n";
  const std::size_t size = 100u * 1000 * 1000;
  std::string content = kelvo::support::repeat(piece, (size + piece.size() - 1) / piece.size());
  const std::string line = toolCall(1, "kelvo_create_memo", R"({"title":"큰 메모","content":")" + content + "\"}");
  content.clear();
  content.shrink_to_fit();
  const double lineMb = static_cast<double>(line.size()) / 1e6;

  const Target& timeTarget = run.target("huge-line-time");
  const Target& rssTarget = run.target("huge-line-rss");
  Row& time = run.table.add(format("one request line of %.0f MB (a memo), time", lineMb), timeTarget.text);
  Row& cpu = run.table.add("  server CPU for it");
  Row& rss = run.table.add("  server peak RSS for it", rssTarget.text);
  for (const Server* s : run.kelvoServers()) {
    std::vector<double> seconds, cpuS, rssMb;
    bool ok = true, cpuMeasured = true, rssMeasured = true;
    for (int r = 0; r < (run.quick ? 1 : 3) && ok; ++r) {
      Session base = session(*s, run.peerSocket, 0, 0, {});
      ServerProcess child(*s, run.peerSocket, true);
      ok = base.ok && initialize(child);
      auto start = Clock::now();
      ok = ok && child.send(line);
      auto answer = ok ? child.readLine(60000) : std::nullopt;
      seconds.push_back(secondsSince(start));
      Usage usage = child.end(answer ? 10000 : 0);
      ok = ok && answer && contains(*answer, "메모 작성") && usage.status == 0;
      if (answer && !ok) run.table.notes.push_back("100 MB line (" + s->column + "): unexpected answer " + shorten(*answer));
      cpuMeasured = cpuMeasured && usage.cpuNs && base.usage.cpuNs;
      if (cpuMeasured) cpuS.push_back((*usage.cpuNs - *base.usage.cpuNs) / 1e9);
      rssMeasured = rssMeasured && usage.peakKiB;
      if (rssMeasured) rssMb.push_back(*usage.peakKiB * 1024 / 1e6);
    }
    auto t = ok ? median(seconds) : std::nullopt;
    const double peak = ok && rssMeasured ? median(rssMb).value_or(-1) : -1;  // -1: not measured
    run.table.set(time, s->column, ok ? show("%.2f s", t) : "FAILED");
    run.table.set(cpu, s->column, ok ? show("%.2f s", cpuMeasured ? median(cpuS) : std::nullopt) : "FAILED");
    run.table.set(rss, s->column,
                  !ok ? "FAILED" : peak >= 0 ? format("%.0f MB", peak) + format(" (%.1fx)", peak / lineMb) : "n/a");
    if (s == &run.after) {
      time.verdict = ok ? verdict(t, timeTarget.limit()) : "FAILED";
      rss.verdict = !ok ? "FAILED" : peak >= 0 ? verdict(peak / lineMb, rssTarget.limit()) : "n/a";
    }
  }
}

void memory(FastPeer& peer, Run& run) {
  using kelvo::support::denseArray;
  auto notFound = [](std::size_t size) {
    return [size](const std::string& answer) { return answer.size() > size && contains(answer, "method not found"); };
  };
  auto methodOf = [](std::size_t size) { return [size] { return request(1, std::string(size, 'm')); }; };
  std::vector<PeakCase> cases;
  cases.push_back({"one request line of 100 MiB, [1,1,1,...], server peak RSS",
                   [] { return request(1, "x", denseArray(100 * kMiB)); }, 100, "peak-dense-line", {}, {}});
  // Refused (the tests see to that) or, by an older build, decoded: its memory is the figure here.
  cases.push_back({"an app answer of 250 MiB, [1,1,1,...] in it, server peak RSS",
                   [] { return toolCall(1, "kelvo_list_todos", "{}"); }, 250, "peak-dense-answer",
                   [](const std::string& answer) { return contains(answer, R"("result")"); },
                   [] { return R"({"success":true,"data":{"todos":[],"more":)" + denseArray(250 * kMiB) + "}}\n"; }});
  cases.push_back({"a method name of 100 MiB, echoed back, server peak RSS", methodOf(100 * kMiB), 100,
                   "peak-method-name", notFound(100 * kMiB), {}});
  if (!run.quick)
    cases.push_back({"a method name of 1,000 MiB, echoed back, server peak RSS", methodOf(1000 * kMiB), 1000,
                     "peak-method-name", notFound(1000 * kMiB), {}});
  for (const PeakCase& c : cases) {
    if (c.appAnswer) peer.setListAnswerLine(c.appAnswer());
    peakRssRow(run, c, c.line());
    if (c.appAnswer) peer.setListTodos(0);
  }
  idleAfterDense(run);
}

}  // namespace bench

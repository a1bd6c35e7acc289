// Large inputs: one request line of 100 MB, the peak RSS of dense texts,
// long names and large answers, and what the server keeps after them.
#include "scenarios.h"

#include <cstdio>

namespace bench {

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

/// One text of the memory rows and what is taken of the server that gets it:
/// its peak RSS, and the RSS it keeps once it has answered it and ten calls
/// more, beside its RSS when it was idle. The large texts are made only when
/// their case runs, so that the benchmark holds one at a time.
struct MemoryCase {
  std::string what;
  std::function<std::string()> line;  // the line, with its line feed
  double textMiB;                     // the size the allowance is reckoned from
  const char* peakTarget;             // its key: a factor of the text and a margin in MiB; none: no peak row
  const char* afterTarget;            // its key: a margin over idle in MiB; none: no row of what it keeps
  std::function<bool(const std::string&)> check;  // judges the line's answer; none when it gets none
  std::function<std::string()> appAnswer;         // the peer's answer to the first listing, when not its own
};

void memoryRows(FastPeer& peer, Run& run, const MemoryCase& c) {
  const std::string line = c.line();
  Row* peakRow = nullptr;
  Row* afterRow = nullptr;
  if (c.peakTarget) peakRow = &run.table.add(c.what + ", server peak RSS", run.target(c.peakTarget).text);
  if (c.afterTarget)
    afterRow = &run.table.add(c.what + ", RSS kept after it and 10 calls more", run.target(c.afterTarget).text);
  for (const Server* s : run.kelvoServers()) {
    if (c.appAnswer) peer.setListAnswerLine(c.appAnswer());
    ServerProcess child(*s, run.peerSocket, true);
    bool ok = initialize(child);
    const pid_t server = ok ? launchedServer(child.pid()).value_or(-1) : -1;  // -1: not known
    const double idle = server > 0 ? residentMiB(server).value_or(-1) : -1;  // -1: not measured
    ok = ok && child.send(line);
    std::optional<std::string> answer = ok && c.check ? child.readLine(120000) : std::nullopt;
    if (c.check) ok = ok && answer && c.check(*answer);
    ok = ok && child.send(request(7, "x")) && child.readLine(120000).has_value();
    if (c.appAnswer) peer.setListTodos(10);
    for (long id = 8; ok && id < 18; ++id)
      ok = child.send(toolCall(id, "kelvo_list_todos", "{}")) && child.readLine(30000);
    const double after = ok && server > 0 ? residentMiB(server).value_or(-1) : -1;
    Usage usage = child.end(ok ? 30000 : 0);
    ok = ok && usage.status == 0;
    if (peakRow) {
      const Target& target = run.target(c.peakTarget);
      std::optional<double> peak = usage.peakKiB ? std::optional(*usage.peakKiB / 1024) : std::nullopt;
      run.table.set(*peakRow, s->column,
                    !ok    ? "FAILED"
                    : peak ? format("%.0f MiB", *peak) + format(" (%.1fx)", *peak / c.textMiB)
                           : "n/a");
      if (s == &run.after)
        peakRow->verdict = ok ? verdict(peak, target.limit(0) * c.textMiB + target.limit(1)) : "FAILED";
    }
    if (afterRow) {
      const bool measured = after >= 0 && idle >= 0;
      run.table.set(*afterRow, s->column,
                    !ok        ? "FAILED"
                    : measured ? format("%.1f MiB", after) + format(" (idle %.1f)", idle)
                               : "n/a");
      if (s == &run.after)
        afterRow->verdict = !ok        ? "FAILED"
                            : measured ? verdict(after - idle, run.target(c.afterTarget).limit())
                                       : "n/a";
    }
  }
  peer.setListTodos(0);
}

/// A listing answer whose todos are `count` times `todo`.
std::string listingOf(std::string_view todo, std::size_t count) {
  std::string answer = R"({"success":true,"data":{"todos":[)";
  for (std::size_t i = 0; i < count; ++i) (answer += i ? "," : "") += todo;
  answer += "]}}\n";
  return answer;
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
      if (answer && !ok)
        run.table.notes.push_back("100 MB line (" + s->column + "): unexpected answer " + shorten(*answer));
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
                  !ok         ? "FAILED"
                  : peak >= 0 ? format("%.0f MB", peak) + format(" (%.1fx)", peak / lineMb)
                              : "n/a");
    if (s == &run.after) {
      time.verdict = ok ? verdict(t, timeTarget.limit()) : "FAILED";
      rss.verdict = !ok ? "FAILED" : peak >= 0 ? verdict(peak / lineMb, rssTarget.limit()) : "n/a";
    }
  }
}

void memory(FastPeer& peer, Run& run) {
  using kelvo::support::appendRepeated;
  using kelvo::support::denseArray;
  auto notFound = [](std::size_t size) {
    return [size](const std::string& answer) { return answer.size() > size && contains(answer, "method not found"); };
  };
  auto methodOf = [](std::size_t size) { return [size] { return request(1, std::string(size, 'm')); }; };
  const auto listing = [] { return toolCall(1, "kelvo_list_todos", "{}"); };
  const auto answered = [](const std::string& answer) { return contains(answer, R"("result")"); };
  std::vector<MemoryCase> cases;
  cases.push_back({"one request line of 100 MiB, [1,1,1,...]",
                   [] { return request(1, "x", denseArray(100 * kMiB)); },
                   100,
                   "peak-dense-line",
                   nullptr,
                   {},
                   {}});
  // Refused (the tests see to that) or, by an older build, decoded: its memory is the figure here.
  cases.push_back({"an app answer of 250 MiB, [1,1,1,...] in it", listing, 250, "peak-dense-answer", nullptr, answered,
                   [] { return R"({"success":true,"data":{"todos":[],"more":)" + denseArray(250 * kMiB) + "}}\n"; }});
  cases.push_back({"a method name of 100 MiB, echoed back",
                   methodOf(100 * kMiB),
                   100,
                   "peak-method-name",
                   nullptr,
                   notFound(100 * kMiB),
                   {}});
  if (!run.quick)
    cases.push_back({"a method name of 1,000 MiB, echoed back",
                     methodOf(1000 * kMiB),
                     1000,
                     "peak-method-name",
                     nullptr,
                     notFound(1000 * kMiB),
                     {}});
  cases.push_back({"one dense text of 16 MiB ([1,1,1,...])",
                   [] { return request(1, "x", denseArray(16 * kMiB - 64)); },
                   16,
                   nullptr,
                   "idle-after-dense",
                   {},
                   {}});
  // The texts that kept memory, or took more than their allowance, before.
  cases.push_back({"a number literal of 100 MiB (0.000...1) in a line",
                   [] {
                     std::string line = R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"n":0.)";
                     appendRepeated(line, "0", 100 * kMiB);
                     return line + "1}}\n";
                   },
                   100,
                   "peak-large-text",
                   "after-large-text",
                   notFound(0),
                   {}});
  cases.push_back({"a refused line of 4.2 MiB, [[1],[1],...]",
                   [] {
                     std::string items;
                     appendRepeated(items, "[1],", 42 * kMiB / 40);
                     items.back() = ']';
                     return request(1, "x", "[" + items);
                   },
                   4.2,
                   "peak-large-text",
                   "after-large-text",
                   {},
                   {}});
  cases.push_back({"a listing answer of 3.5 MiB, [{},{},...]", listing, 3.5, nullptr, "after-large-text", answered,
                   [] { return listingOf("{}", 35 * kMiB / 30); }});
  cases.push_back({"a listing answer of 2.5 MiB, 873,813 empty todos", listing, 2.5, "peak-large-text", nullptr,
                   answered, [] { return listingOf("{}", 873813); }});
  cases.push_back({"a listing answer of 57.5 MiB, 2.6 M distinct projects", listing, 57.5, "peak-large-text",
                   "after-large-text", answered, [] {
                     std::string answer = R"({"success":true,"data":{"todos":[)";
                     char todo[48];
                     for (std::size_t i = 0; i < 2600000; ++i)
                       answer.append(todo,
                                     std::snprintf(todo, sizeof todo, R"(%s{"project":"p%07zu"})", i ? "," : "", i));
                     return answer + "]}}\n";
                   }});
  cases.push_back({"an app answer of 250 MiB, 90 % 0e9999999999", listing, 250, "peak-large-text", "after-large-text",
                   answered, [] {
                     std::string answer = R"({"success":true,"data":{"todos":[],"more":[)";
                     appendRepeated(answer, "0e9999999999,", 250 * kMiB * 9 / 10 / 13);
                     appendRepeated(answer, "\"" + std::string(998, 'x') + "\",", 250 * kMiB / 10 / 1001);
                     answer.back() = ']';
                     return answer + "}}\n";
                   }});
  for (const MemoryCase& c : cases) memoryRows(peer, run, c);
}

}  // namespace bench

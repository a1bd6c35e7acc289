// kelvo_list_todos against the fast peer: listings of 10 to 100,000 todos,
// the SDK server beside kelvo-mcp with the same text, and one crafted name.
#include "scenarios.h"

#include "json/decode.h"
#include "json/read.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

namespace json = kelvo::json;

std::string listCall(long id) { return toolCall(id, "kelvo_list_todos", "{}"); }

/// The text of a tools/call answer's single text item; absent when it has none.
std::optional<std::string> resultText(const std::string& line) {
  auto answer = json::decodeObject(line);
  const json::Object* result = answer ? json::getObject(*answer, "result") : nullptr;
  const json::Array* content = result ? json::getObjectArray(*result, "content") : nullptr;
  if (!content || content->size() != 1) return std::nullopt;
  auto text = json::getString(content->at(0).get_object(), "text");
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

/// Whether the SDK server's listing `sdkSample` says what kelvo-mcp's says;
/// a note tells where they part when not.
bool sameText(Run& run, const std::string& what, const std::string& afterSample, const std::string& sdkSample) {
  auto ours = resultText(afterSample), theirs = resultText(sdkSample);
  if (ours && theirs && *ours == *theirs) return true;
  std::size_t at = 0;
  if (ours && theirs)
    at = static_cast<std::size_t>(std::mismatch(ours->begin(), ours->end(), theirs->begin(), theirs->end()).first -
                                  ours->begin());
  run.table.notes.push_back(what + ": the SDK server's text differs from kelvo-mcp's from byte " + std::to_string(at) +
                            ": " + shorten(theirs ? theirs->substr(at) : sdkSample));
  return false;
}

/// n log n growth from `n1` to `n2` items, times `factor` for cache effects.
double nLogNGrowth(double factor, double n1, double n2) { return factor * n2 * std::log(n2) / (n1 * std::log(n1)); }

}  // namespace

void listTodos(FastPeer& peer, Run& run) {
  struct Size {
    std::size_t todos, calls;
    bool distinct;
    const char* limit;       // the key of its own limit; "": none
    std::size_t growthFrom;  // todos of the row the growth is checked against; 0: none
  };
  const Size sizes[] = {
      {10, 2000, false, "", 0},      {1000, 200, false, "list-1000", 0}, {10000, 20, false, "list-10000", 1000},
      {100000, 3, false, "", 10000}, {1000, 200, true, "list-1000", 0},  {10000, 20, true, "list-10000", 1000}};
  std::vector<std::pair<std::string, std::optional<double>>> earlier;  // "todos/distinct" -> after's CPU
  std::size_t compared = 0, same = 0;
  // The static program as kelvo-mcp and the glibc build as before: each row is judged against the glibc build.
  const bool staticAgainstGlibc =
      run.before && isStaticProgram(run.after.argv[0]) == true && isStaticProgram(run.before->argv[0]) == false;
  for (const Size& size : sizes) {
    peer.setListTodos(size.todos, size.distinct);
    std::string key = std::to_string(size.todos) + (size.distinct ? "d" : "");
    std::string what = "kelvo_list_todos, " + std::to_string(size.todos) +
                       (size.distinct ? " todos, every due text distinct" : " todos");
    Row& row = run.table.add(what + ", CPU per call");
    std::vector<std::optional<double>> cpuMs;
    std::string afterSample;
    for (const Server* s : run.listingServers()) {
      Rates r = measureRates(*s, run.peerSocket, run.repeats, size.calls, 1, listCall);
      bool answered = r.ok && contains(r.sample, "미완료 " + std::to_string(size.todos) + "개");
      if (r.ok && !answered)
        run.table.notes.push_back("list_todos " + key + " (" + s->column + "): unexpected answer " + shorten(r.sample));
      if (s == &run.after) afterSample = r.sample;
      bool wrongText = false;
      if (answered && run.isSdk(s) && !afterSample.empty()) {
        ++compared;
        wrongText = !sameText(run, what, afterSample, r.sample);
        same += !wrongText;
      }
      cpuMs.push_back(answered && r.cpuUs ? std::optional(*r.cpuUs / 1e3) : std::nullopt);
      run.table.set(row, s->column, wrongText ? "WRONG TEXT" : answered ? show("%.3f ms", cpuMs.back()) : "FAILED");
    }
    earlier.emplace_back(key, cpuMs[0]);
    std::vector<std::string> targets, verdicts;
    if (*size.limit) {
      const Target& limit = run.target(size.limit);
      targets.push_back(limit.text);
      verdicts.push_back(verdict(cpuMs[0], limit.limit()));
    }
    if (size.growthFrom) {
      const Target& growthTarget = run.target("list-growth");
      std::string from = std::to_string(size.growthFrom) + (size.distinct ? "d" : "");
      auto previous = std::find_if(earlier.begin(), earlier.end(), [&](const auto& e) { return e.first == from; });
      double limit =
          nLogNGrowth(growthTarget.limit(), static_cast<double>(size.growthFrom), static_cast<double>(size.todos));
      targets.push_back(growthTarget.text + format(" (x%.0f)", limit));
      if (cpuMs[0] && previous != earlier.end() && previous->second && *previous->second > 0) {
        double growth = *cpuMs[0] / *previous->second;
        run.table.set(row, kAfter, row.cells[0] + format(" (x%.1f)", growth));
        verdicts.push_back(growth <= limit ? "met" : "MISSED");
      } else {
        verdicts.push_back("n/a");
      }
    }
    if (staticAgainstGlibc) {
      const Target& glibc = run.target("list-static");
      targets.push_back(glibc.text);
      verdicts.push_back(cpuMs[0] && cpuMs[1]
                             ? verdictWithRatio(*cpuMs[0] <= glibc.limit() * *cpuMs[1], *cpuMs[0] / *cpuMs[1])
                             : "n/a");
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      row.target += (i ? ", " : "") + targets[i];
      row.verdict += (i ? ", " : "") + verdicts[i];
    }
    if (size.todos == 1000 && !size.distinct) {
      // How far ahead of the SDK server each build of kelvo-mcp is.
      const Target& ahead = run.target("list-sdk");
      Row& ratio = run.table.add("  the SDK server's CPU per call / this one's", ahead.text);
      const double sdkMs = run.sdk ? cpuMs.back().value_or(0) : 0;  // 0: not measured
      auto kelvo = run.kelvoServers();
      for (std::size_t k = 0; k < kelvo.size(); ++k)
        if (sdkMs > 0 && cpuMs[k].value_or(0) > 0)
          run.table.set(ratio, kelvo[k]->column, format("%.1fx", sdkMs / *cpuMs[k]));
      if (!run.sdk)
        ratio.verdict = "n/a (no SDK server column)";
      else if (sdkMs <= 0 || cpuMs[0].value_or(0) <= 0)
        ratio.verdict = "n/a";
      else
        ratio.verdict = sdkMs / *cpuMs[0] >= ahead.limit() ? "met" : "MISSED";
    }
  }
  if (compared)
    run.table.notes.push_back(format("the SDK server's listing text equals kelvo-mcp's, byte for byte, in %.0f", same) +
                              " of " + std::to_string(compared) + " listings");
  peer.setListTodos(0);
}

void craftedName(FastPeer& peer, Run& run) {
  peer.setCraftedProject(40000);
  const int timeoutMs = run.quick ? 2000 : 5000;
  const Target& target = run.target("crafted");
  std::string what = format("kelvo_list_todos, one todo, project \"P\" + 80,000 marks (%.0f KB), per listing",
                            static_cast<double>(peer.listAnswerSize()) / 1000);
  Row& row = run.table.add(what, target.text);
  std::optional<double> afterMs;
  std::string afterSample;
  for (const Server* s : run.listingServers()) {
    Rates r = measureRates(*s, run.peerSocket, run.quick ? 1 : 3, 1, 0, listCall, timeoutMs);
    std::string text = r.timedOut ? format("> %.0f s", timeoutMs / 1e3)
                       : !r.ok    ? "FAILED"
                                  : show("%.1f ms", r.cpuUs ? std::optional(*r.cpuUs / 1e3) : std::nullopt);
    if (r.ok && !contains(r.sample, "미완료 1개"))
      text = "WRONG ANSWER";
    else if (r.ok && run.isSdk(s) && !afterSample.empty() && !sameText(run, what, afterSample, r.sample))
      text = "WRONG TEXT";
    if (s == &run.after) {
      afterMs = r.ok && r.cpuUs ? std::optional(*r.cpuUs / 1e3) : std::nullopt;
      afterSample = r.sample;
      if (r.timedOut) row.verdict = "MISSED";
    }
    run.table.set(row, s->column, text);
  }
  if (row.verdict.empty()) row.verdict = verdict(afterMs, target.limit());
  peer.setListTodos(0);
}

}  // namespace bench

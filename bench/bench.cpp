// kelvo-bench: drives the release-built kelvo-mcp over pipes, against the
// stand-in app and against a minimal fast peer of its own, and prints one
// table: kelvo-mcp beside a bare C server (the floor), optionally an older
// build (the "before" column), and a server built on the MCP TypeScript SDK
// where Node.js and its packages are there. bench/README.md tells what every
// row measures, states the targets (which the benchmark reads from there)
// and how the figures are taken.
//
//   kelvo-bench [--quick] [--only NAMES]
//   KELVO_BENCH_SERVER=/path     another kelvo-mcp under test
//   KELVO_BENCH_BASELINE=/path   an older kelvo-mcp for the "before" column
#include "scenarios.h"

#include "support/process.h"
#include "support/scripted_peer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

namespace bench {

const Target& Run::target(const std::string& key) const {
  auto found = targets.find(key);
  if (found == targets.end()) die("bench/README.md states no target \"" + key + "\" under \"## Targets\"");
  return found->second;
}

std::vector<const Server*> Run::kelvoServers() const {
  std::vector<const Server*> all{&after};
  if (before) all.push_back(&*before);
  return all;
}

std::vector<const Server*> Run::allServers() const {
  auto all = kelvoServers();
  if (floor) all.push_back(&*floor);
  if (sdk) all.push_back(&*sdk);
  return all;
}

std::vector<const Server*> Run::listingServers() const {
  auto all = kelvoServers();
  if (sdk) all.push_back(&*sdk);
  return all;
}

std::string verdictVsBefore(const Run& run, const std::optional<double>& after, const std::optional<double>& before) {
  if (!run.before) return "n/a (no before column)";
  if (!after || !before) return "n/a";
  const double noise = 1 + run.target("no-slower").limit() / 100;
  return verdictWithRatio(*after <= *before * noise, *after / *before);
}

namespace {

/// The result texts of initialize and tools/list as the server under test
/// answers them, for the floor to send as fixed bytes.
std::optional<Server> floorServer(const Run& run) {
  ServerProcess child(run.after, run.noSocket);
  std::vector<std::string> results;
  for (const std::string& line : {kInitialize, request(1, "tools/list")}) {
    if (!child.send(line)) return std::nullopt;
    auto answer = child.readLine(30000);
    const std::string_view key = R"("result":)";
    auto at = answer ? answer->find(key) : std::string::npos;
    if (at == std::string::npos || answer->back() != '}') return std::nullopt;
    results.push_back(answer->substr(at + key.size(), answer->size() - at - key.size() - 1));
  }
  return Server{kFloor, {KELVO_BENCH_FLOOR, results[0], results[1]}};
}

/// The SDK server under Node.js, when node is on PATH and the SDK is
/// installed beside it (scripts/bench.sh installs it); else absent, and `why`
/// says what is missing.
std::optional<Server> sdkServer(std::string& why) {
  const std::string node = kelvo::support::onPath("node");
  const std::string dir = KELVO_BENCH_SDK_DIR;
  if (node.empty())
    why = "no node on PATH";
  else if (!std::ifstream(dir + "/node_modules/@modelcontextprotocol/sdk/package.json"))
    why = "the SDK is not installed in " + dir + " (scripts/bench.sh installs it)";
  else
    return Server{kSdk, {node, dir + "/server.mjs"}, "kelvo_list_todos"};
  return std::nullopt;
}

/// create_todo through the real stand-in app, which keeps its todos in memory.
void viaStandin(Run& run) {
  const std::string label = "kelvo_create_todo via the stand-in app";
  kelvo::support::Child standin({KELVO_STANDIN_BINARY, "--socket", run.standinSocket}, serverEnvironment(""),
                                stderrTo(kelvo::support::ChildStderr::discarded));
  if (!standin.startError().empty() || standin.waitFor([&] { return kelvo::support::connectable(run.standinSocket); },
                                                       5000) != kelvo::support::Waited::met)
    run.table.add(label, "", "stand-in did not start");
  else
    createTodo(run, label, run.standinSocket, run.quick ? 300 : 2000);
  standin.signal(SIGTERM);
}

std::string cpuModel() {
#if defined(__linux__)
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
#elif defined(__APPLE__)
  char brand[256];
  std::size_t size = sizeof brand;
  if (sysctlbyname("machdep.cpu.brand_string", brand, &size, nullptr, 0) == 0) return brand;
#endif
  return "unknown CPU";
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  Run run;
  std::string only;  // comma-separated scenario names; empty: all
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--quick")
      run.quick = true;
    else if (arg == "--only" && i + 1 < argc)
      only = std::string(",") + argv[++i] + ",";
    else
      die("usage: kelvo-bench [--quick] [--only cold,idle,list,standin,create,todos,crafted,huge,memory,many]");
  }
  auto wanted = [&](const char* name) { return only.empty() || contains(only, std::string(",") + name + ","); };
  run.repeats = run.quick ? 3 : 7;
  run.targets = readTargets(KELVO_BENCH_README);
  if (run.targets.empty()) die("no targets under \"## Targets\" in " KELVO_BENCH_README);
  signal(SIGPIPE, SIG_IGN);

  kelvo::support::TempDir dir;
  if (dir.path().empty()) die("mkdtemp failed");
  run.peerSocket = dir.file("peer.sock");
  run.standinSocket = dir.file("standin/kelvo-mcp.sock");
  run.noSocket = dir.file("none.sock");
  if (kelvo::support::writeFile(dir.file("mcp-token"), "bench-token\n") != 0) die("cannot write the token file");
  mkdir(dir.file("standin").c_str(), 0700);

  run.after = {kAfter, {envOr("KELVO_BENCH_SERVER", KELVO_MCP_BINARY)}};
  run.table.columns.push_back(kAfter);
  if (std::string before = envOr("KELVO_BENCH_BASELINE", ""); !before.empty()) {
    run.before = Server{kBefore, {before}};
    run.table.columns.push_back(kBefore);
  }
  run.floor = floorServer(run);
  if (!run.floor) die("the server under test did not answer initialize and tools/list: " + run.after.argv[0]);
  run.table.columns.push_back(kFloor);
  std::string noSdk;
  run.sdk = sdkServer(noSdk);
  if (run.sdk)
    run.table.columns.push_back(kSdk);
  else
    run.table.notes.push_back("no SDK server column: " + noSdk);

  std::fprintf(stderr, "kelvo-bench: %s, server %s%s%s\n", run.quick ? "quick run" : "full run, a few minutes",
               run.after.argv[0].c_str(), run.before ? (", before " + run.before->argv[0]).c_str() : "",
               run.sdk ? ", with the SDK server" : "");
  if (wanted("cold")) coldStart(run, run.quick ? 50 : 300);
  if (wanted("idle")) idleRss(run);
  if (wanted("list")) toolsList(run);
  if (wanted("standin")) viaStandin(run);
  if (wanted("create") || wanted("todos") || wanted("crafted") || wanted("huge") || wanted("memory")) {
    FastPeer peer(run.peerSocket);
    if (wanted("create"))
      createTodo(run, "kelvo_create_todo via the fast peer", run.peerSocket, run.quick ? 1000 : 5000);
    if (wanted("todos")) listTodos(peer, run);
    if (wanted("crafted")) craftedName(peer, run);
    if (wanted("huge")) hugeLine(run);
    if (wanted("memory")) memory(peer, run);
  }
  if (wanted("many")) manySmall(run);

  std::printf("kelvo-mcp benchmark: %ld cores, %s, median of %d runs\n\n", sysconf(_SC_NPROCESSORS_ONLN),
              cpuModel().c_str(), run.repeats);
  run.table.print();
  return 0;
}

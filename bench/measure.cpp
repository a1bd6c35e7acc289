#include "measure.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void die(const std::string& why) {
  std::fprintf(stderr, "kelvo-bench: %s\n", why.c_str());
  std::exit(2);
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string shorten(std::string s) {
  if (s.size() > 160) s = s.substr(0, 160) + "...";
  return s;
}

kelvo::support::ChildOptions stderrTo(kelvo::support::ChildStderr where) {
  kelvo::support::ChildOptions options;
  options.stderrTo = where;
  return options;
}

std::map<std::string, std::string> serverEnvironment(const std::string& socketPath) {
  std::map<std::string, std::string> env = kelvo::support::baseEnvironment({{"KELVO_MCP_SOCKET", socketPath}});
  if (const char* tz = std::getenv("TZ")) env["TZ"] = tz;
  return env;
}

namespace {

std::vector<std::string> launchedBy(const char* launcher, std::vector<std::string> argv) {
  if (launcher) argv.insert(argv.begin(), launcher);
  return argv;
}

/// The launcher's report, the last line of its stderr:
/// "USER_US SYSTEM_US PEAK_RSS_KIB WAIT_STATUS".
Usage launcherReport(const std::string& err) {
  Usage usage;
  std::string text = err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::string line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  long userUs = 0, systemUs = 0, peakKiB = 0;
  int status = -1;
  if (std::sscanf(line.c_str(), "%ld %ld %ld %d", &userUs, &systemUs, &peakKiB, &status) != 4) return usage;
  if (userUs + systemUs > 0) usage.cpuNs = (userUs + systemUs) * 1e3;
  if (peakKiB > 0) usage.peakKiB = static_cast<double>(peakKiB);
  usage.status = status;
  return usage;
}

}  // namespace

ServerProcess::ServerProcess(const Server& server, const std::string& socketPath, bool measureRss)
    : Child(launchedBy(measureRss ? KELVO_BENCH_LAUNCHER : nullptr, server.argv), serverEnvironment(socketPath),
            stderrTo(measureRss ? kelvo::support::ChildStderr::file : kelvo::support::ChildStderr::discarded)),
      launched_(measureRss) {
  if (!startError().empty()) die(startError());
}

Usage ServerProcess::end(int timeoutMs) {
  int status = finish(timeoutMs);
  if (launched_) return status == -1 ? Usage{} : launcherReport(stderrText());
  Usage usage;
  usage.status = status;
  if (auto ru = this->usage()) {
    double ns = (ru->ru_utime.tv_sec + ru->ru_stime.tv_sec) * 1e9 + (ru->ru_utime.tv_usec + ru->ru_stime.tv_usec) * 1e3;
    if (ns > 0) usage.cpuNs = ns;
  }
  return usage;
}

std::string request(long id, std::string_view method, std::string_view params) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + "\"";
  if (!params.empty()) line += R"(,"params":)" + std::string(params);
  line += "}\n";
  return line;
}

std::string toolCall(long id, std::string_view tool, std::string_view arguments) {
  return request(id, "tools/call",
                 R"({"name":")" + std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}");
}

const std::string kInitialize =
    request(0, "initialize",
            R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}})");

bool initialize(ServerProcess& server) { return server.send(kInitialize) && server.readLine(30000).has_value(); }

Session session(const Server& server, const std::string& socketPath, std::size_t warmup, std::size_t n,
                const LineMaker& line, int timeoutMs) {
  Session s;
  ServerProcess child(server, socketPath);
  bool ok = initialize(child);
  long id = 1;
  Clock::time_point start;
  for (std::size_t i = 0; ok && i < warmup + n; ++i) {
    if (i == warmup) start = Clock::now();
    ok = child.send(line(id++));
    auto answer = ok ? child.readLine(timeoutMs) : std::nullopt;
    ok = answer.has_value();
    if (ok && i + 1 == warmup + n) s.sample = std::move(*answer);
  }
  if (ok && n) s.seconds = secondsSince(start);
  s.usage = child.end(ok ? 10000 : 0);
  s.ok = ok && s.usage.status == 0;
  return s;
}

Rates measureRates(const Server& server, const std::string& socketPath, int repeats, std::size_t n, std::size_t warmup,
                   const LineMaker& line, int timeoutMs) {
  Rates rates;
  std::vector<double> perSecond, baseCpu, fullCpu;
  bool cpuMeasured = true;
  for (int r = 0; r < repeats; ++r) {
    Session base = session(server, socketPath, warmup, 0, line);
    Session full = session(server, socketPath, warmup, n, line, timeoutMs);
    if (!base.ok || !full.ok) {
      rates.timedOut = !full.ok && base.ok;
      return rates;
    }
    perSecond.push_back(static_cast<double>(n) / full.seconds);
    cpuMeasured = cpuMeasured && base.usage.cpuNs && full.usage.cpuNs;
    if (cpuMeasured) {
      baseCpu.push_back(*base.usage.cpuNs);
      fullCpu.push_back(*full.usage.cpuNs);
    }
    rates.sample = full.sample;
  }
  rates.ok = true;
  rates.perSecond = median(perSecond);
  if (cpuMeasured) rates.cpuUs = std::max(0.0, *median(fullCpu) - *median(baseCpu)) / 1e3 / static_cast<double>(n);
  return rates;
}

namespace {

/// The figure in kB of the line `key` of the /proc file `name` of `pid`, in MiB.
std::optional<double> procFigureMiB(pid_t pid, const char* name, const std::string& key) {
#if defined(__linux__)
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  for (std::string line; std::getline(file, line);)
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024;
#else
  (void)pid, (void)name, (void)key;
#endif
  return std::nullopt;
}

}  // namespace

std::optional<double> proportionalMiB(pid_t pid) { return procFigureMiB(pid, "smaps_rollup", "Pss:"); }

std::optional<pid_t> launchedServer(pid_t launcher) {
  std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children");
  long pid = 0;
  if (children >> pid && pid > 0) return static_cast<pid_t>(pid);
  return std::nullopt;
}

std::optional<bool> isStaticProgram(const std::string& path) {
  // An ELF64 program: its program headers, and among them an interpreter or not.
  std::ifstream file(path, std::ios::binary);
  unsigned char header[64];
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F' || header[4] != 2 || header[5] != 1)
    return std::nullopt;  // not a little-endian ELF64 file
  auto le = [](const unsigned char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
  };
  const std::uint64_t offset = le(header + 32, 8), entrySize = le(header + 54, 2), entries = le(header + 56, 2);
  for (std::uint64_t i = 0; i < entries; ++i) {
    unsigned char entry[8];
    file.seekg(static_cast<std::streamoff>(offset + i * entrySize));
    if (!file.read(reinterpret_cast<char*>(entry), sizeof entry)) return std::nullopt;
    if (le(entry, 4) == 3) return false;  // PT_INTERP: the dynamic loader
  }
  return true;
}

std::optional<double> residentMiB(pid_t pid) { return procFigureMiB(pid, "status", "VmRSS:"); }

}  // namespace bench

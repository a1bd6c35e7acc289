// kelvo-bench: drives the release-built kelvo-mcp over pipes, against the
// stand-in app and against a minimal fast peer of its own, and prints one table.
//
// Beside kelvo-mcp stand, in the same run, a bare C server that answers
// initialize and tools/list with fixed bytes (the floor), and optionally an
// older build of kelvo-mcp (the "before" column).
//
// Every figure is the median over repeated runs. CPU time is the server's
// user + system time from wait4() when it exits: every measured block runs in a
// server process of its own, and the CPU of a session that only starts,
// initializes and exits is subtracted. Rates on a shared machine drift, CPU per
// request much less. Peak RSS is the exited server's ru_maxrss, passed on by a
// small launcher (see launch.c). A figure that cannot be measured shows "n/a"
// and gets no verdict.
//
//   kelvo-bench [--quick] [--only NAMES]
//   KELVO_BENCH_SERVER=/path     another kelvo-mcp under test
//   KELVO_BENCH_BASELINE=/path   an older kelvo-mcp for the "before" column
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SIGPIPE is ignored for the whole benchmark
#endif

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "kelvo-bench: %s\n", why.c_str());
  std::exit(2);
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void closeOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

void makePipe(int fds[2]) {
  if (pipe(fds) != 0) die("pipe failed");
  closeOnExec(fds[0]);
  closeOnExec(fds[1]);
}

int unixSocket() {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0) closeOnExec(fd);
  return fd;
}

sockaddr_un unixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// ---------------------------------------------------------------------------
// The servers (and the stand-in) as child processes.

/// What an exited process used; absent parts could not be measured.
struct Usage {
  std::optional<double> cpuNs;
  std::optional<double> peakKiB;
  int status = -1;  // wait status, -1 when it had to be killed
};

struct Child {
  pid_t pid = -1;
  int in = -1;      // our end of its stdin
  int out = -1;     // our end of its stdout
  int report = -1;  // the launcher's usage line, when started through it
  std::string buffer;
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no line feed

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { finish(); }

  /// The next line of stdout, without its line feed; absent at end of output or after the timeout.
  std::optional<std::string> readLine(int timeoutMs = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (auto lf = buffer.find('\n', scanned); lf != std::string::npos) {
        std::string line = buffer.substr(0, lf);
        buffer.erase(0, lf + 1);
        scanned = 0;
        return line;
      }
      scanned = buffer.size();
      if (out < 0) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[1 << 16];
      ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(out);
        out = -1;
        continue;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  /// Closes stdin and waits (bounded; 0: kill at once) for the exit.
  Usage finish(int timeoutMs = 10000) {
    if (in >= 0) ::close(in);
    in = -1;
    Usage usage;
    if (pid > 0) {
      auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      rusage ru{};
      bool killed = false;
      for (;;) {
        pid_t r = wait4(pid, &usage.status, WNOHANG, &ru);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { usage.status = -1; break; }
        if (Clock::now() >= deadline) {
          kill(pid, SIGKILL);
          while (wait4(pid, &usage.status, 0, &ru) < 0 && errno == EINTR) {}
          killed = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      if (killed) usage.status = -1;
      if (report < 0) {
        double ns = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e9 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e3;
        if (ns > 0 && !killed) usage.cpuNs = ns;
      } else {
        usage = launcherReport(killed);
      }
      pid = -1;
    }
    if (out >= 0) ::close(out);
    if (report >= 0) ::close(report);
    out = report = -1;
    return usage;
  }

 private:
  Usage launcherReport(bool killed) {
    Usage usage;
    char line[128];
    ssize_t n = killed ? -1 : ::read(report, line, sizeof line - 1);
    if (n <= 0) return usage;
    line[n] = '\0';
    long userUs = 0, systemUs = 0, peakKiB = 0;
    int status = -1;
    if (std::sscanf(line, "%ld %ld %ld %d", &userUs, &systemUs, &peakKiB, &status) != 4) return usage;
    if (userUs + systemUs > 0) usage.cpuNs = (userUs + systemUs) * 1e3;
    if (peakKiB > 0) usage.peakKiB = static_cast<double>(peakKiB);
    usage.status = status;
    return usage;
  }
};

/// Starts `argv` with stdin and stdout on pipes, stderr on /dev/null; with
/// `launcher`, through it, with its report on a third pipe.
void spawn(Child& child, std::vector<std::string> argv, const std::vector<std::string>& env,
           const char* launcher = nullptr) {
  int inPipe[2], outPipe[2], reportPipe[2] = {-1, -1};
  makePipe(inPipe);
  makePipe(outPipe);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (launcher) {
    makePipe(reportPipe);
    posix_spawn_file_actions_adddup2(&actions, reportPipe[1], 3);
    argv.insert(argv.begin(), launcher);
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
    die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  child.in = inPipe[1];
  child.out = outPipe[0];
  if (launcher) {
    ::close(reportPipe[1]);
    child.report = reportPipe[0];
  }
}

std::vector<std::string> serverEnvironment(const std::string& socketPath) {
  std::vector<std::string> env{"KELVO_MCP_SOCKET=" + socketPath};
  for (const char* name : {"PATH", "HOME", "TZ"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

/// One server binary the table has a column for.
struct Server {
  std::string column;
  std::vector<std::string> argv;
};

/// Starts the server; `measureRss` goes through the launcher.
void spawnServer(Child& child, const Server& server, const std::string& socketPath, bool measureRss = false) {
  spawn(child, server.argv, serverEnvironment(socketPath), measureRss ? KELVO_BENCH_LAUNCHER : nullptr);
}

bool connectable(const std::string& path) {
  int fd = unixSocket();
  sockaddr_un address = unixAddress(path);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// ---------------------------------------------------------------------------
// The fast peer: one canned answer per bridge action, so that the server and
// not the app is measured. It answers one connection at a time, as the server
// makes them.

class FastPeer {
 public:
  explicit FastPeer(std::string path) : path_(std::move(path)) {
    listener_ = unixSocket();
    sockaddr_un address = unixAddress(path_);
    unlink(path_.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 64) != 0)
      die("fast peer cannot listen at " + path_);
    setListTodos(0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FastPeer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
    unlink(path_.c_str());
  }

  /// The list_todos answer from now on: `count` todos over 25 projects. Real
  /// lists share due dates; with `distinct` every todo has a due text of its own.
  void setListTodos(std::size_t count, bool distinct = false) {
    std::string answer = R"({"success":true,"data":{"todos":[)";
    char item[256];
    for (std::size_t i = 0; i < count; ++i) {
      // Dates only, date-times with offsets, no date at all, and free text.
      char due[64];
      switch (i % 4) {
        case 0: std::snprintf(due, sizeof due, R"(,"dueDate":"%04zu-%02zu-%02zu")", distinct ? 2000 + i / 336 : 2026,
                              1 + (distinct ? i / 28 : i) % 12, 1 + i % 28); break;
        case 1: std::snprintf(due, sizeof due, R"(,"dueDate":"2026-%02zu-%02zuT18:%02zu:%02zu+09:00")", 1 + i % 12, 1 + i % 28,
                              distinct ? i / 60 % 60 : 30, distinct ? i % 60 : 0); break;
        case 2: due[0] = '\0'; break;
        default: std::snprintf(due, sizeof due, R"(,"dueDate":"다음 주 %zu")", distinct ? i : i % 7); break;
      }
      std::snprintf(item, sizeof item,
                    R"(%s{"id":"%08zx%024zx","title":"할 일 %zu: 보고서 작성","project":"프로젝트 %zu"%s})",
                    i ? "," : "", i * 2654435761u % 0xFFFFFFFFu, i, i, i % 25, due);
      answer += item;
    }
    answer += "]}}\n";
    setListAnswer(std::move(answer));
  }

  /// One todo whose project name is "P" and two long runs of combining marks of
  /// two classes (U+0301 above, U+0316 below), written as \u escapes.
  void setCraftedProject(std::size_t marksPerRun) {
    std::string answer = R"({"success":true,"data":{"todos":[{"id":"0123456789abcdef0123456789abcdef","title":"t","project":"P)";
    for (const char* mark : {"\\u0301", "\\u0316"})
      for (std::size_t i = 0; i < marksPerRun; ++i) answer += mark;
    answer += "\"}]}}\n";
    setListAnswer(std::move(answer));
  }

  /// The list_todos answer from now on, as it is.
  void setListAnswerLine(std::string line) { setListAnswer(std::move(line)); }

  std::size_t listAnswerSize() {
    std::lock_guard lock(mutex_);
    return listTodos_->size();
  }

 private:
  void setListAnswer(std::string answer) {
    std::lock_guard lock(mutex_);
    listTodos_ = std::make_shared<const std::string>(std::move(answer));
  }

  void serve() {
    std::vector<char> chunk(1 << 20);
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      closeOnExec(fd);
      std::string request;
      for (;;) {
        pollfd c{fd, POLLIN, 0};
        if (poll(&c, 1, 10000) <= 0) break;
        ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) break;
        request.append(chunk.data(), static_cast<std::size_t>(n));
        if (std::memchr(chunk.data(), '\n', static_cast<std::size_t>(n))) break;
      }
      std::shared_ptr<const std::string> list;
      {
        std::lock_guard lock(mutex_);
        list = listTodos_;
      }
      std::string_view answer = R"({"success":true,"data":{}})" "\n";
      // The action member stands after the parameters; a quote inside a string value is escaped.
      auto at = request.rfind(R"("action":")");
      std::string_view action = at == std::string::npos ? "" : std::string_view(request).substr(at + 10);
      action = action.substr(0, action.find('"'));
      if (action == "create_todo") answer = R"({"success":true,"data":{"id":"0123456789abcdef0123456789abcdef"}})" "\n";
      else if (action == "create_memo") answer = R"({"success":true,"data":{"id":"m-1"}})" "\n";
      else if (action == "list_todos") answer = *list;
      for (std::string_view rest = answer; !rest.empty();) {
        ssize_t n = send(fd, rest.data(), rest.size(), kSendFlags);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fd);
    }
  }

  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::shared_ptr<const std::string> listTodos_;
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// Requests.

std::string request(long id, std::string_view method, std::string_view params = {}) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + "\"";
  if (!params.empty()) line += R"(,"params":)" + std::string(params);
  line += "}\n";
  return line;
}

std::string toolCall(long id, std::string_view tool, std::string_view arguments) {
  return request(id, "tools/call", R"({"name":")" + std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}");
}

const std::string kInitialize =
    request(0, "initialize", R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}})");

bool initialize(Child& server) {
  return writeAll(server.in, kInitialize) && server.readLine().has_value();
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string shorten(std::string s) {
  if (s.size() > 160) s = s.substr(0, 160) + "...";
  return s;
}

// ---------------------------------------------------------------------------
// The table: one row per figure, one column per server.

struct Row {
  std::string what;
  std::vector<std::string> cells;  // by column: kelvo-mcp, [before], floor
  std::string target;
  std::string verdict;  // "met", "MISSED", "n/a" or a note
};

struct Table {
  std::vector<std::string> columns;
  std::deque<Row> rows;  // stable references while rows are added
  std::vector<std::string> notes;

  std::size_t column(const std::string& name) const {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
  }
  Row& add(std::string what, std::string target = "", std::string verdict = "") {
    rows.push_back({std::move(what), std::vector<std::string>(columns.size()), std::move(target), std::move(verdict)});
    return rows.back();
  }
  void set(Row& row, const std::string& columnName, std::string text) const {
    if (auto i = column(columnName); i < row.cells.size()) row.cells[i] = std::move(text);
  }
};

Table table;
const std::string kAfter = "kelvo-mcp";
const std::string kBefore = "before";
const std::string kFloor = "C floor";

std::string format(const char* pattern, double value) {
  char out[256];
  std::snprintf(out, sizeof out, pattern, value);
  return out;
}

std::string show(const char* pattern, const std::optional<double>& value) {
  return value ? format(pattern, *value) : "n/a";
}

/// A limit verdict; "n/a" where the figure could not be measured.
std::string verdict(const std::optional<double>& value, double limit) {
  if (!value) return "n/a";
  return *value <= limit ? "met" : "MISSED";
}

/// "No slower than before", with room for run-to-run noise.
constexpr double kNoise = 1.05;
const std::string kNoSlower = "<= before (+5 % noise)";
std::string verdictVsBefore(const std::optional<double>& after, const std::optional<double>& before, bool haveBefore) {
  if (!haveBefore) return "n/a (no before column)";
  if (!after || !before) return "n/a";
  return format(*after <= *before * kNoise ? "met (%.2fx)" : "MISSED (%.2fx)", *after / *before);
}

// ---------------------------------------------------------------------------
// Measurements.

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
                const LineMaker& line, int timeoutMs = 30000) {
  Session s;
  Child child;
  spawnServer(child, server, socketPath);
  bool ok = initialize(child);
  long id = 1;
  Clock::time_point start;
  for (std::size_t i = 0; ok && i < warmup + n; ++i) {
    if (i == warmup) start = Clock::now();
    ok = writeAll(child.in, line(id++));
    auto answer = ok ? child.readLine(timeoutMs) : std::nullopt;
    ok = answer.has_value();
    if (ok && i + 1 == warmup + n) s.sample = std::move(*answer);
  }
  if (ok && n) s.seconds = secondsSince(start);
  s.usage = child.finish(ok ? 10000 : 0);
  s.ok = ok && s.usage.status == 0;
  return s;
}

/// Per request of `line`: the rate and the server CPU, each a median over
/// `repeats` pairs of sessions (with and without the `n` requests).
struct Rates {
  bool ok = false;
  std::optional<double> perSecond;
  std::optional<double> cpuUs;
  std::string sample;
  bool timedOut = false;
};

Rates measureRates(const Server& server, const std::string& socketPath, int repeats, std::size_t n,
                   std::size_t warmup, const LineMaker& line, int timeoutMs = 30000) {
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

// --- the scenarios ----------------------------------------------------------

struct Run {
  Server after;
  std::optional<Server> before;
  std::optional<Server> floor;
  std::string noSocket, peerSocket, standinSocket;
  bool quick = false;
  int repeats = 7;

  std::vector<const Server*> kelvoServers() const {
    std::vector<const Server*> all{&after};
    if (before) all.push_back(&*before);
    return all;
  }
  std::vector<const Server*> allServers() const {
    auto all = kelvoServers();
    if (floor) all.push_back(&*floor);
    return all;
  }
};

/// A row for a figure of every server in `servers`, by column.
template <typename Figure>
Row& figureRow(const std::string& what, const std::vector<const Server*>& servers, const char* pattern,
               Figure figure, std::vector<std::optional<double>>& values) {
  Row& row = table.add(what);
  for (const Server* s : servers) {
    values.push_back(figure(*s));
    table.set(row, s->column, show(pattern, values.back()));
  }
  return row;
}

void coldStart(const Run& run, int runs) {
  auto servers = run.allServers();
  std::vector<std::vector<double>> startMs(servers.size()), exitMs(servers.size()), cpuMs(servers.size());
  std::vector<int> failures(servers.size());
  for (int i = 0; i < runs + 10; ++i) {
    for (std::size_t k = 0; k < servers.size(); ++k) {  // interleaved, so drift hits every column alike
      Child child;
      auto t0 = Clock::now();
      spawnServer(child, *servers[k], run.noSocket);
      if (!initialize(child)) { ++failures[k]; continue; }
      double started = secondsSince(t0);
      auto t1 = Clock::now();
      Usage usage = child.finish();
      double exited = secondsSince(t1);
      if (usage.status == -1 || !WIFEXITED(usage.status) || WEXITSTATUS(usage.status) != 0) ++failures[k];
      if (i < 10) continue;  // warm-up: page cache, dynamic loader
      startMs[k].push_back(started * 1e3);
      exitMs[k].push_back(exited * 1e3);
      if (usage.cpuNs) cpuMs[k].push_back(*usage.cpuNs / 1e6);
    }
  }
  Row& start = table.add("cold start: spawn -> initialize answer", "<= 1.3x the C floor");
  Row& cpu = table.add("  CPU of the session (start, initialize, exit)");
  Row& exit = table.add("  then stdin closed -> exit status 0");
  std::optional<double> after, floor;
  for (std::size_t k = 0; k < servers.size(); ++k) {
    auto ms = median(startMs[k]);
    if (servers[k] == &run.after) after = ms;
    if (run.floor && servers[k] == &*run.floor) floor = ms;
    table.set(start, servers[k]->column, failures[k] ? "FAILED" : show("%.2f ms", ms));
    table.set(cpu, servers[k]->column, show("%.2f ms", cpuMs[k].size() == startMs[k].size() ? median(cpuMs[k]) : std::nullopt));
    table.set(exit, servers[k]->column, show("%.2f ms", median(exitMs[k])));
  }
  if (failures[0]) start.verdict = "FAILED";
  else if (after && floor) start.verdict = format(*after <= 1.3 * *floor ? "met (%.2fx)" : "MISSED (%.2fx)", *after / *floor);
  else start.verdict = "n/a";
}

void idleRss(const Run& run) {
  std::vector<std::optional<double>> values;
  Row& row = figureRow("idle peak RSS (start, initialize, exit)", run.allServers(), "%.2f MiB",
                       [&](const Server& server) -> std::optional<double> {
                         std::vector<double> mib;
                         for (int r = 0; r < run.repeats; ++r) {
                           Child child;
                           spawnServer(child, server, run.noSocket, true);
                           if (!initialize(child)) return std::nullopt;
                           Usage usage = child.finish();
                           if (!usage.peakKiB) return std::nullopt;
                           mib.push_back(*usage.peakKiB / 1024);
                         }
                         return median(mib);
                       }, values);
  row.target = "<= 2 MiB";
  row.verdict = verdict(values[0], 2.0);
}

/// Rate and CPU rows for one request kind on every server in `servers`.
struct Pair {
  std::vector<std::optional<double>> cpu;
  std::vector<Rates> rates;
};

Pair rateRows(const Run& run, const std::vector<const Server*>& servers, const std::string& what,
              const std::string& socketPath, std::size_t n, std::size_t warmup, const LineMaker& line,
              const char* unit, const std::function<bool(const Rates&)>& answered) {
  Pair pair;
  Row& cpuRow = table.add(what + ", server CPU per " + unit);
  Row& rateRow = table.add("  " + std::string(unit) + "s per second, sequential");
  for (const Server* s : servers) {
    Rates r = measureRates(*s, socketPath, run.repeats, n, warmup, line);
    bool good = r.ok && answered(r);
    if (r.ok && !good) table.notes.push_back(what + " (" + s->column + "): unexpected answer " + shorten(r.sample));
    table.set(cpuRow, s->column, good ? show("%.1f us", r.cpuUs) : "FAILED");
    table.set(rateRow, s->column, good ? show("%.0f", r.perSecond) : "FAILED");
    pair.cpu.push_back(good ? r.cpuUs : std::nullopt);
    pair.rates.push_back(r);
  }
  cpuRow.target = kNoSlower;
  cpuRow.verdict = verdictVsBefore(pair.cpu[0], pair.cpu.size() > 1 ? pair.cpu[1] : std::nullopt, run.before.has_value());
  return pair;
}

void toolsList(const Run& run) {
  std::size_t n = run.quick ? 2000 : 20000;
  rateRows(run, run.allServers(), "tools/list", run.noSocket, n, n / 10,
           [](long id) { return request(id, "tools/list"); }, "request",
           [](const Rates& r) { return contains(r.sample, "kelvo_surface_responses"); });
}

void createTodo(const Run& run, const std::string& label, const std::string& socketPath, std::size_t n) {
  rateRows(run, run.kelvoServers(), label, socketPath, n, n / 10,
           [](long id) {
             return toolCall(id, "kelvo_create_todo",
                             R"({"title":"버그 )" + std::to_string(id) + R"( 고치기","project":"Kelvo","dueDate":"2026-05-29","priority":"high"})");
           },
           "call", [](const Rates& r) { return contains(r.sample, "할 일 추가"); });
}

/// n log n growth from `n1` to `n2` items, with 20 % for cache effects.
double nLogNGrowth(double n1, double n2) { return 1.2 * n2 * std::log(n2) / (n1 * std::log(n1)); }

void listTodos(FastPeer& peer, const Run& run) {
  struct Size {
    std::size_t todos, calls;
    bool distinct;
    double limitMs;  // 0: no limit of its own
    std::size_t growthFrom;  // todos of the row the growth is checked against; 0: none
  };
  const Size sizes[] = {{10, 2000, false, 0, 0},          {1000, 200, false, 0.3, 0},
                        {10000, 20, false, 3.0, 1000},    {100000, 3, false, 0, 10000},
                        {1000, 200, true, 0.3, 0},        {10000, 20, true, 3.0, 1000}};
  std::vector<std::pair<std::string, std::optional<double>>> earlier;  // "todos/distinct" -> after's CPU
  for (const Size& size : sizes) {
    peer.setListTodos(size.todos, size.distinct);
    std::string key = std::to_string(size.todos) + (size.distinct ? "d" : "");
    Row& row = table.add("kelvo_list_todos, " + std::to_string(size.todos) +
                         (size.distinct ? " todos, every due text distinct" : " todos") + ", CPU per call");
    std::vector<std::optional<double>> cpuMs;
    for (const Server* s : run.kelvoServers()) {
      Rates r = measureRates(*s, run.peerSocket, run.repeats, size.calls, 1,
                             [](long id) { return toolCall(id, "kelvo_list_todos", "{}"); });
      bool answered = r.ok && contains(r.sample, "미완료 " + std::to_string(size.todos) + "개");
      if (r.ok && !answered)
        table.notes.push_back("list_todos " + key + " (" + s->column + "): unexpected answer " + shorten(r.sample));
      cpuMs.push_back(answered && r.cpuUs ? std::optional(*r.cpuUs / 1e3) : std::nullopt);
      table.set(row, s->column, answered ? show("%.3f ms", cpuMs.back()) : "FAILED");
    }
    earlier.emplace_back(key, cpuMs[0]);
    std::vector<std::string> targets, verdicts;
    if (size.limitMs > 0) {
      targets.push_back(format("<= %g ms", size.limitMs));
      verdicts.push_back(verdict(cpuMs[0], size.limitMs));
    }
    if (size.growthFrom) {
      std::string from = std::to_string(size.growthFrom) + (size.distinct ? "d" : "");
      auto previous = std::find_if(earlier.begin(), earlier.end(), [&](const auto& e) { return e.first == from; });
      double limit = nLogNGrowth(static_cast<double>(size.growthFrom), static_cast<double>(size.todos));
      targets.push_back(format("growth <= x%.0f", limit));
      if (cpuMs[0] && previous != earlier.end() && previous->second && *previous->second > 0) {
        double growth = *cpuMs[0] / *previous->second;
        table.set(row, kAfter, row.cells[0] + format(" (x%.1f)", growth));
        verdicts.push_back(growth <= limit ? "met" : "MISSED");
      } else {
        verdicts.push_back("n/a");
      }
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      row.target += (i ? ", " : "") + targets[i];
      row.verdict += (i ? ", " : "") + verdicts[i];
    }
  }
  peer.setListTodos(0);
}

void craftedName(FastPeer& peer, const Run& run) {
  peer.setCraftedProject(40000);
  const int timeoutMs = run.quick ? 2000 : 5000;
  Row& row = table.add(format("kelvo_list_todos, one todo, project \"P\" + 80,000 marks (%.0f KB), per listing",
                              static_cast<double>(peer.listAnswerSize()) / 1000),
                       "<= 50 ms");
  std::optional<double> afterMs;
  for (const Server* s : run.kelvoServers()) {
    Rates r = measureRates(*s, run.peerSocket, run.quick ? 1 : 3, 1, 0,
                           [](long id) { return toolCall(id, "kelvo_list_todos", "{}"); }, timeoutMs);
    std::string text = r.timedOut ? format("> %.0f s", timeoutMs / 1e3)
                       : !r.ok    ? "FAILED"
                                  : show("%.1f ms", r.cpuUs ? std::optional(*r.cpuUs / 1e3) : std::nullopt);
    if (r.ok && !contains(r.sample, "미완료 1개")) text = "WRONG ANSWER";
    if (s == &run.after) afterMs = r.ok && r.cpuUs ? std::optional(*r.cpuUs / 1e3) : std::nullopt;
    table.set(row, s->column, text);
    if (s == &run.after && r.timedOut) row.verdict = "MISSED";
  }
  if (row.verdict.empty()) row.verdict = verdict(afterMs, 50);
  peer.setListTodos(0);
}

void hugeLine(const Run& run) {
  // About 100 MB of memo content: Korean and ASCII, with escaped line feeds.
  const std::string piece = "메모 내용 line 0123456789 abcdefghij\\n";
  const std::size_t size = 100u * 1000 * 1000;
  std::string content;
  content.reserve(size + piece.size());
  while (content.size() < size) content += piece;
  const std::string line = toolCall(1, "kelvo_create_memo", R"({"title":"큰 메모","content":")" + content + "\"}");
  content.clear();
  content.shrink_to_fit();
  const double lineMb = static_cast<double>(line.size()) / 1e6;

  Row& time = table.add(format("one request line of %.0f MB (a memo), time", lineMb), "<= 1.5 s");
  Row& cpu = table.add("  server CPU for it");
  Row& rss = table.add("  server peak RSS for it", "<= 3x the line");
  for (const Server* s : run.kelvoServers()) {
    std::vector<double> seconds, cpuS, rssMb;
    bool ok = true, cpuMeasured = true, rssMeasured = true;
    for (int r = 0; r < (run.quick ? 1 : 3) && ok; ++r) {
      Session base = session(*s, run.peerSocket, 0, 0, {});
      Child child;
      spawnServer(child, *s, run.peerSocket, true);
      ok = base.ok && initialize(child);
      auto start = Clock::now();
      ok = ok && writeAll(child.in, line);
      auto answer = ok ? child.readLine(60000) : std::nullopt;
      seconds.push_back(secondsSince(start));
      Usage usage = child.finish(answer ? 10000 : 0);
      ok = ok && answer && contains(*answer, "메모 작성") && usage.status == 0;
      if (answer && !ok) table.notes.push_back("100 MB line (" + s->column + "): unexpected answer " + shorten(*answer));
      cpuMeasured = cpuMeasured && usage.cpuNs && base.usage.cpuNs;
      if (cpuMeasured) cpuS.push_back((*usage.cpuNs - *base.usage.cpuNs) / 1e9);
      rssMeasured = rssMeasured && usage.peakKiB;
      if (rssMeasured) rssMb.push_back(*usage.peakKiB * 1024 / 1e6);
    }
    auto t = ok ? median(seconds) : std::nullopt;
    auto peak = ok && rssMeasured ? median(rssMb) : std::nullopt;
    table.set(time, s->column, ok ? show("%.2f s", t) : "FAILED");
    table.set(cpu, s->column, ok ? show("%.2f s", cpuMeasured ? median(cpuS) : std::nullopt) : "FAILED");
    table.set(rss, s->column, !ok ? "FAILED" : peak ? format("%.0f MB", *peak) + format(" (%.1fx)", *peak / lineMb) : "n/a");
    if (s == &run.after) {
      time.verdict = ok ? verdict(t, 1.5) : "FAILED";
      rss.verdict = ok ? verdict(peak ? std::optional(*peak / lineMb) : std::nullopt, 3.0) : "FAILED";
    }
  }
}

/// [1,1,1,...] of about `size` bytes: no JSON text is denser in values.
std::string denseArray(std::size_t size) {
  std::string text = "[1";
  text.reserve(size + 2);
  while (text.size() + 2 < size) text += ",1";
  return text + "]";
}

/// The resident size of process `pid` now, in MiB; absent where /proc cannot tell.
std::optional<double> residentMiB(pid_t pid) {
#if defined(__linux__)
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
#else
  (void)pid;
#endif
  return std::nullopt;
}

/// The peak RSS of a server that is sent `line` after initialize, then a
/// request that must be answered ("method not found"); `check` judges the
/// answer to `line` (none, when `answered` is false).
struct PeakCase {
  std::string what;
  std::string line;  // with its line feed
  double textMiB;    // the size the allowance is reckoned from
  double factor;     // the target: factor times the text, plus 64 MiB
  bool answered;
  std::function<bool(const std::string&)> check;
};

void peakRssRow(const Run& run, const PeakCase& c) {
  Row& row = table.add(c.what, format("<= %gx + 64 MiB", c.factor));
  const double limit = c.factor * c.textMiB + 64;
  for (const Server* s : run.kelvoServers()) {
    Child child;
    spawnServer(child, *s, run.peerSocket, true);
    bool ok = initialize(child) && writeAll(child.in, c.line);
    std::optional<std::string> answer = ok && c.answered ? child.readLine(120000) : std::nullopt;
    if (c.answered) ok = ok && answer && c.check(*answer);
    ok = ok && writeAll(child.in, request(7, "x")) && child.readLine(120000).has_value();
    Usage usage = child.finish(ok ? 30000 : 0);
    ok = ok && usage.status == 0;
    std::optional<double> peak = usage.peakKiB ? std::optional(*usage.peakKiB / 1024) : std::nullopt;
    table.set(row, s->column, !ok ? "FAILED" : peak ? format("%.0f MiB", *peak) + format(" (%.1fx)", *peak / c.textMiB) : "n/a");
    if (s == &run.after) row.verdict = ok ? verdict(peak, limit) : "FAILED";
  }
}

void memory(FastPeer& peer, const Run& run) {
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  auto unanswerable = [](const std::string&) { return true; };
  auto notFound = [](std::size_t size) {
    return [size](const std::string& answer) { return answer.size() > size && contains(answer, "method not found"); };
  };
  std::vector<PeakCase> cases;
  cases.push_back({"one request line of 100 MiB, [1,1,1,...], server peak RSS",
                   request(1, "x", denseArray(100 * kMiB)), 100, 8, false, unanswerable});
  // Refused (the tests see to that) or, by an older build, decoded: its memory is the figure here.
  cases.push_back({"an app answer of 250 MiB, [1,1,1,...] in it, server peak RSS", toolCall(1, "kelvo_list_todos", "{}"), 250,
                   8, true, [](const std::string& answer) { return contains(answer, R"("result")"); }});
  cases.push_back({"a method name of 100 MiB, echoed back, server peak RSS",
                   request(1, std::string(100 * kMiB, 'm')), 100, 2, true, notFound(100 * kMiB)});
  if (!run.quick)
    cases.push_back({"a method name of 1,000 MiB, echoed back, server peak RSS",
                     request(1, std::string(1000 * kMiB, 'm')), 1000, 2, true, notFound(1000 * kMiB)});
  for (PeakCase& c : cases) {
    if (contains(c.what, "app answer"))
      peer.setListAnswerLine(R"({"success":true,"data":{"todos":[],"more":)" + denseArray(250 * kMiB) + "}}\n");
    peakRssRow(run, c);
    c.line.clear();
    c.line.shrink_to_fit();
    peer.setListTodos(0);
  }

  // What stays after one dense text of 16 MiB, while the server waits for the next.
  const std::string dense = request(1, "x", denseArray(16 * kMiB - 64));
  Row& row = table.add("RSS while idle after one dense text of 16 MiB ([1,1,1,...])", "<= idle + 64 MiB");
  for (const Server* s : run.kelvoServers()) {
    Child child;
    spawnServer(child, *s, run.peerSocket);
    bool ok = initialize(child);
    std::optional<double> idle = ok ? residentMiB(child.pid) : std::nullopt;
    ok = ok && writeAll(child.in, dense) && writeAll(child.in, request(7, "x"));
    while (ok) {  // the answer to the dense text, if any, then the one to id 7
      auto answer = child.readLine(60000);
      ok = answer.has_value();
      if (ok && contains(*answer, R"("id":7)")) break;
    }
    std::optional<double> after = ok ? residentMiB(child.pid) : std::nullopt;
    Usage usage = child.finish(ok ? 10000 : 0);
    ok = ok && usage.status == 0;
    table.set(row, s->column, !ok ? "FAILED" : after && idle ? format("%.1f MiB", *after) + format(" (idle %.1f)", *idle) : "n/a");
    if (s == &run.after) row.verdict = ok ? verdict(after && idle ? std::optional(*after - *idle) : std::nullopt, 64) : "FAILED";
  }
}

void manySmall(const Run& run) {
  const std::size_t n = 100000;
  std::string all;
  for (std::size_t i = 1; i <= n; ++i) all += request(static_cast<long>(i), "initialize");
  Row& cpuRow = table.add("100,000 small requests in one write, server CPU per request");
  Row& rateRow = table.add("  requests per second");
  for (const Server* s : run.kelvoServers()) {
    std::vector<double> perSecond, cpuUs;
    bool ok = true, cpuMeasured = true;
    for (int r = 0; r < (run.quick ? 1 : 3) && ok; ++r) {
      Session base = session(*s, run.noSocket, 0, 0, {});
      Child child;
      spawnServer(child, *s, run.noSocket);
      auto start = Clock::now();
      // The server answers while we are still writing: a second thread reads.
      std::thread writer([&] { writeAll(child.in, all); });
      std::size_t answered = 0;
      while (answered < n && child.readLine()) ++answered;
      writer.join();
      double seconds = secondsSince(start);
      Usage usage = child.finish();
      ok = base.ok && answered == n && usage.status == 0;
      perSecond.push_back(static_cast<double>(n) / seconds);
      cpuMeasured = cpuMeasured && usage.cpuNs && base.usage.cpuNs;
      if (cpuMeasured) cpuUs.push_back((*usage.cpuNs - *base.usage.cpuNs) / 1e3 / static_cast<double>(n));
    }
    table.set(cpuRow, s->column, ok ? show("%.2f us", cpuMeasured ? median(cpuUs) : std::nullopt) : "FAILED");
    table.set(rateRow, s->column, ok ? show("%.0f", median(perSecond)) : "FAILED");
  }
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

void printTable() {
  auto width = [](const std::string& s) {  // columns by code points, for the arrows and micro signs
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  Row header{"measurement", table.columns, "target", "verdict"};
  std::vector<std::size_t> w(table.columns.size() + 3, 0);
  auto widen = [&](const Row& r) {
    w[0] = std::max(w[0], width(r.what));
    for (std::size_t i = 0; i < r.cells.size(); ++i) w[i + 1] = std::max(w[i + 1], width(r.cells[i]));
    w[r.cells.size() + 1] = std::max(w[r.cells.size() + 1], width(r.target));
    w[r.cells.size() + 2] = std::max(w[r.cells.size() + 2], width(r.verdict));
  };
  widen(header);
  for (const Row& r : table.rows) widen(r);
  auto cell = [&](const std::string& s, std::size_t i) { return " " + s + std::string(w[i] - width(s), ' ') + " |"; };
  auto print = [&](const Row& r) {
    std::string line = "|" + cell(r.what, 0);
    for (std::size_t i = 0; i < r.cells.size(); ++i) line += cell(r.cells[i], i + 1);
    line += cell(r.target, r.cells.size() + 1) + cell(r.verdict, r.cells.size() + 2);
    std::printf("%s\n", line.c_str());
  };
  print(header);
  std::string rule = "|";
  for (std::size_t n : w) rule += std::string(n + 2, '-') + "|";
  std::printf("%s\n", rule.c_str());
  for (const Row& r : table.rows) print(r);
}

/// The result texts of initialize and tools/list as the server under test
/// answers them, for the floor to send as fixed bytes.
std::optional<Server> floorServer(const Run& run) {
  Child child;
  spawnServer(child, run.after, run.noSocket);
  std::vector<std::string> results;
  for (const std::string& line : {kInitialize, request(1, "tools/list")}) {
    if (!writeAll(child.in, line)) return std::nullopt;
    auto answer = child.readLine();
    const std::string_view key = R"("result":)";
    auto at = answer ? answer->find(key) : std::string::npos;
    if (at == std::string::npos || answer->back() != '}') return std::nullopt;
    results.push_back(answer->substr(at + key.size(), answer->size() - at - key.size() - 1));
  }
  return Server{kFloor, {KELVO_BENCH_FLOOR, results[0], results[1]}};
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  std::string only;  // comma-separated scenario names; empty: all
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--quick") run.quick = true;
    else if (arg == "--only" && i + 1 < argc) only = std::string(",") + argv[++i] + ",";
    else die("usage: kelvo-bench [--quick] [--only cold,idle,list,standin,create,todos,crafted,huge,memory,many]");
  }
  auto wanted = [&](const char* name) { return only.empty() || contains(only, std::string(",") + name + ","); };
  run.repeats = run.quick ? 3 : 7;
  signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/kelvo-bench-XXXXXX";
  if (!mkdtemp(pattern)) die("mkdtemp failed");
  const std::string dir = pattern;
  run.peerSocket = dir + "/peer.sock";
  run.standinSocket = dir + "/standin/kelvo-mcp.sock";
  run.noSocket = dir + "/none.sock";
  {
    std::ofstream token(dir + "/mcp-token");
    token << "bench-token\n";
  }
  mkdir((dir + "/standin").c_str(), 0700);

  run.after = {kAfter, {envOr("KELVO_BENCH_SERVER", KELVO_MCP_BINARY)}};
  table.columns.push_back(kAfter);
  if (std::string before = envOr("KELVO_BENCH_BASELINE", ""); !before.empty()) {
    run.before = Server{kBefore, {before}};
    table.columns.push_back(kBefore);
  }
  run.floor = floorServer(run);
  if (!run.floor) die("the server under test did not answer initialize and tools/list: " + run.after.argv[0]);
  table.columns.push_back(kFloor);

  std::fprintf(stderr, "kelvo-bench: %s, server %s%s\n", run.quick ? "quick run" : "full run, a few minutes",
               run.after.argv[0].c_str(), run.before ? (", before " + run.before->argv[0]).c_str() : "");
  if (wanted("cold")) coldStart(run, run.quick ? 50 : 300);
  if (wanted("idle")) idleRss(run);
  if (wanted("list")) toolsList(run);

  if (wanted("standin")) {
    Child standin;
    spawn(standin, {KELVO_STANDIN_BINARY, "--socket", run.standinSocket}, serverEnvironment(""));
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!connectable(run.standinSocket) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (connectable(run.standinSocket))
      createTodo(run, "kelvo_create_todo via the stand-in app", run.standinSocket, run.quick ? 300 : 2000);
    else
      table.add("kelvo_create_todo via the stand-in app", "", "stand-in did not start");
    kill(standin.pid, SIGTERM);
    standin.finish();
  }

  if (wanted("create") || wanted("todos") || wanted("crafted") || wanted("huge") || wanted("memory")) {
    FastPeer peer(run.peerSocket);
    if (wanted("create")) createTodo(run, "kelvo_create_todo via the fast peer", run.peerSocket, run.quick ? 1000 : 5000);
    if (wanted("todos")) listTodos(peer, run);
    if (wanted("crafted")) craftedName(peer, run);
    if (wanted("huge")) hugeLine(run);
    if (wanted("memory")) memory(peer, run);
  }
  if (wanted("many")) manySmall(run);

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  std::printf("kelvo-mcp benchmark: %ld cores, %s, median of %d runs\n\n", sysconf(_SC_NPROCESSORS_ONLN),
              cpuModel().c_str(), run.repeats);
  printTable();
  for (const std::string& note : table.notes) std::printf("\nnote: %s\n", note.c_str());
  return 0;
}

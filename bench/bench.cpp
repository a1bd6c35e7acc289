// kelvo-bench: drives the release-built kelvo-mcp over pipes, against the
// stand-in app and against a minimal fast peer of its own, and prints one table.
//
// Every figure is the median over repeated runs. Beside every rate stands the
// server's CPU time per request (user + system, from /proc/PID/schedstat in
// nanoseconds, or /proc/PID/stat in clock ticks where schedstat is missing):
// rates on a shared machine drift, CPU per request much less.
//
//   kelvo-bench [--quick]      (--quick: fewer repetitions, for a smoke run)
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "kelvo-bench: %s\n", why.c_str());
  std::exit(2);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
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

// ---------------------------------------------------------------------------
// /proc readings of a live process.

std::string readSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Nanoseconds of CPU (user + system) the process has used so far.
double cpuNs(pid_t pid) {
  std::string sched = readSmallFile("/proc/" + std::to_string(pid) + "/schedstat");
  if (!sched.empty()) return std::strtod(sched.c_str(), nullptr);
  std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);  // utime, stime
  return ticks * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// A "VmHWM"-style line of /proc/PID/status, in KiB.
long statusKb(pid_t pid, std::string_view key) {
  std::istringstream status(readSmallFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':')
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  return -1;
}

// ---------------------------------------------------------------------------
// The server (and the stand-in) as child processes.

struct Child {
  pid_t pid = -1;
  int in = -1;   // our end of its stdin
  int out = -1;  // our end of its stdout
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

  /// Closes stdin and waits (bounded) for the exit; the wait status, or -1.
  int finish(int timeoutMs = 10000) {
    if (in >= 0) ::close(in);
    in = -1;
    int status = -1;
    if (pid > 0) {
      auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) { status = -1; break; }
        if (Clock::now() >= deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          status = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      pid = -1;
    }
    if (out >= 0) ::close(out);
    out = -1;
    return status;
  }
};

/// Starts `argv` with stdin and stdout on pipes, stderr on /dev/null.
void spawn(Child& child, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) die("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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
}

std::vector<std::string> serverEnvironment(const std::string& socketPath) {
  std::vector<std::string> env{"KELVO_MCP_SOCKET=" + socketPath};
  for (const char* name : {"PATH", "HOME", "TZ"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

/// The server under test: the release build, or $KELVO_BENCH_SERVER (to compare builds).
std::string serverBinary() {
  const char* other = std::getenv("KELVO_BENCH_SERVER");
  return other && *other ? other : KELVO_MCP_BINARY;
}

void spawnServer(Child& child, const std::string& socketPath) {
  spawn(child, {serverBinary()}, serverEnvironment(socketPath));
}

bool connectable(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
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
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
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
    std::lock_guard lock(mutex_);
    listTodos_ = std::make_shared<const std::string>(std::move(answer));
  }

 private:
  void serve() {
    std::vector<char> chunk(1 << 20);
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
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
        ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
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
// Requests and the table.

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

struct Row {
  std::string what;
  std::string measured;  // the median rate or time
  std::string cpu;       // server CPU per request, or peak RSS
  std::string target;
  std::string verdict;   // "met", "MISSED", or a note
};

std::vector<Row> rows;
std::vector<std::string> notes;

std::string format(const char* pattern, double value) {
  char out[64];
  std::snprintf(out, sizeof out, pattern, value);
  return out;
}

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

/// One batch of sequential round trips on one server: write one, read one.
struct Batch {
  double seconds = 0;
  double cpuNs = 0;
  std::size_t n = 0;
  bool ok = true;
  std::string sample;  // the last response line
};

Batch roundTrips(Child& server, std::size_t n, const std::function<std::string(long)>& line, long& nextId) {
  Batch batch;
  batch.n = n;
  double cpu0 = cpuNs(server.pid);
  auto start = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    long id = nextId++;
    if (!writeAll(server.in, line(id))) { batch.ok = false; break; }
    auto answer = server.readLine();
    if (!answer) { batch.ok = false; break; }
    if (i + 1 == n) batch.sample = std::move(*answer);
  }
  batch.seconds = secondsSince(start);
  batch.cpuNs = cpuNs(server.pid) - cpu0;
  return batch;
}

bool initialize(Child& server) {
  return writeAll(server.in, kInitialize) && server.readLine().has_value();
}

/// Median rate (per second) and CPU per request (µs) over `repeats` batches on one fresh server.
struct Rates {
  double perSecond = 0;
  double cpuUs = 0;
  bool ok = false;
  std::string sample;
};

Rates measureRates(const std::string& socketPath, int repeats, std::size_t n, std::size_t warmup,
                   const std::function<std::string(long)>& line) {
  Child server;
  spawnServer(server, socketPath);
  Rates rates;
  if (!initialize(server)) return rates;
  long id = 1;
  if (warmup && !roundTrips(server, warmup, line, id).ok) return rates;
  std::vector<double> perSecond, cpuUs;
  for (int r = 0; r < repeats; ++r) {
    Batch b = roundTrips(server, n, line, id);
    if (!b.ok) return rates;
    perSecond.push_back(b.n / b.seconds);
    cpuUs.push_back(b.cpuNs / 1e3 / b.n);
    rates.sample = b.sample;
  }
  rates.perSecond = median(perSecond);
  rates.cpuUs = median(cpuUs);
  rates.ok = true;
  return rates;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string shorten(std::string s) {
  if (s.size() > 160) s = s.substr(0, 160) + "...";
  return s;
}

// --- the scenarios ----------------------------------------------------------

void coldStart(const std::string& socketPath, int runs) {
  std::vector<double> startMs, exitMs, cpuMs;
  int failures = 0;
  for (int i = 0; i < runs + 10; ++i) {
    Child server;
    auto t0 = Clock::now();
    spawnServer(server, socketPath);
    if (!initialize(server)) { ++failures; continue; }
    double started = secondsSince(t0);
    double cpu = cpuNs(server.pid);
    auto t1 = Clock::now();
    int status = server.finish();
    double exited = secondsSince(t1);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    if (i < 10) continue;  // warm-up: page cache, dynamic loader
    startMs.push_back(started * 1e3);
    exitMs.push_back(exited * 1e3);
    cpuMs.push_back(cpu / 1e6);
  }
  double start = median(startMs);
  rows.push_back({"cold start: spawn -> initialize answer", format("%.2f ms", start),
                  format("%.2f ms CPU", median(cpuMs)), "<= 3 ms", failures ? "FAILED" : verdict(start <= 3.0)});
  rows.push_back({"  then stdin closed -> exit status 0", format("%.2f ms", median(exitMs)), "", "", failures ? "FAILED" : ""});
}

void toolsList(const std::string& socketPath, int repeats, std::size_t n) {
  Rates r = measureRates(socketPath, repeats, n, n / 10,
                         [](long id) { return request(id, "tools/list"); });
  bool answered = r.ok && contains(r.sample, "kelvo_surface_responses");
  rows.push_back({"tools/list, sequential, one connection", format("%.0f req/s", r.perSecond),
                  format("%.1f us CPU/req", r.cpuUs), "<= 25 us CPU/req",
                  answered ? verdict(r.cpuUs <= 25) : "FAILED"});
}

void createTodo(const std::string& label, const std::string& socketPath, int repeats, std::size_t n,
                const char* target, double limitUs) {
  Rates r = measureRates(socketPath, repeats, n, n / 10, [](long id) {
    return toolCall(id, "kelvo_create_todo",
                    R"({"title":"버그 )" + std::to_string(id) + R"( 고치기","project":"Kelvo","dueDate":"2026-05-29","priority":"high"})");
  });
  bool answered = r.ok && contains(r.sample, "할 일 추가");
  if (r.ok && !answered) notes.push_back(label + ": unexpected answer " + shorten(r.sample));
  rows.push_back({label, r.ok ? format("%.0f calls/s", r.perSecond) : "n/a",
                  r.ok ? format("%.1f us CPU/call", r.cpuUs) : "", target,
                  !r.ok ? "FAILED" : !answered ? "WRONG ANSWER" : limitUs > 0 ? verdict(r.cpuUs <= limitUs) : ""});
}

void listTodos(FastPeer& peer, const std::string& socketPath, int repeats) {
  struct Size {
    std::size_t todos, calls;
    double limitMs;
    const char* target;
    bool distinct = false;
  };
  const Size sizes[] = {{10, 2000, 0, ""},
                        {1000, 200, 1.0, "<= 1 ms CPU/call"},
                        {10000, 20, 10.0, "<= 10 ms CPU/call"},
                        {100000, 3, 0, "n log n at worst"},
                        {10000, 20, 0, "", true}};
  double previousCpu = 0;
  for (const Size& size : sizes) {
    peer.setListTodos(size.todos, size.distinct);
    Rates r = measureRates(socketPath, repeats, size.calls, 1, [](long id) {
      return toolCall(id, "kelvo_list_todos", "{}");
    });
    bool answered = r.ok && contains(r.sample, "미완료 " + std::to_string(size.todos) + "개");
    if (r.ok && !answered) notes.push_back("list_todos " + std::to_string(size.todos) + ": unexpected answer " + shorten(r.sample));
    double cpuMs = r.cpuUs / 1e3;
    std::string growth = previousCpu > 0 && !size.distinct ? format(" (x%.0f)", cpuMs / previousCpu) : "";
    previousCpu = cpuMs;
    rows.push_back({"kelvo_list_todos, " + std::to_string(size.todos) + (size.distinct ? " todos, all due texts distinct" : " todos (fast peer)"),
                    format("%.3f ms/call", 1e3 / r.perSecond), format("%.3f ms CPU/call", cpuMs) + growth, size.target,
                    !answered ? "FAILED" : size.limitMs > 0 ? verdict(cpuMs <= size.limitMs) : ""});
  }
  peer.setListTodos(0);
}

void hugeLine(const std::string& socketPath, int repeats) {
  // About 100 MB of memo content: Korean and ASCII, with escaped line feeds.
  const std::string piece = "메모 내용 line 0123456789 abcdefghij\\n";
  const std::size_t target = 100u * 1000 * 1000;
  std::string content;
  content.reserve(target + piece.size());
  while (content.size() < target) content += piece;
  std::string line = toolCall(1, "kelvo_create_memo", R"({"title":"큰 메모","content":")" + content + "\"}");
  content.clear();
  content.shrink_to_fit();

  std::vector<double> seconds, rssMb, cpuS;
  bool ok = true;
  for (int r = 0; r < repeats && ok; ++r) {
    Child server;
    spawnServer(server, socketPath);
    if (!initialize(server)) { ok = false; break; }
    double cpu0 = cpuNs(server.pid);
    auto start = Clock::now();
    ok = writeAll(server.in, line);
    auto answer = ok ? server.readLine(60000) : std::nullopt;
    seconds.push_back(secondsSince(start));
    cpuS.push_back((cpuNs(server.pid) - cpu0) / 1e9);
    rssMb.push_back(statusKb(server.pid, "VmHWM") * 1024 / 1e6);
    ok = ok && answer && contains(*answer, "메모 작성");
    if (answer && !ok) notes.push_back("100 MB line: unexpected answer " + shorten(*answer));
  }
  double lineMb = static_cast<double>(line.size()) / 1e6;
  double t = median(seconds), rss = median(rssMb);
  rows.push_back({format("one request line of %.0f MB (a memo)", lineMb), format("%.2f s", t),
                  format("%.2f s CPU", median(cpuS)), "<= 2 s", ok ? verdict(t <= 2.0) : "FAILED"});
  rows.push_back({"  server peak RSS for it", format("%.0f MB", rss), format("%.1fx the line", rss / lineMb),
                  "<= 4x the line", ok ? verdict(rss <= 4 * lineMb) : "FAILED"});
}

void manySmall(const std::string& socketPath, int repeats) {
  const std::size_t n = 100000;
  std::string all;
  for (std::size_t i = 1; i <= n; ++i) all += request(static_cast<long>(i), "initialize");
  std::vector<double> perSecond, cpuUs;
  bool ok = true;
  for (int r = 0; r < repeats && ok; ++r) {
    Child server;
    spawnServer(server, socketPath);
    double cpu0 = cpuNs(server.pid);
    auto start = Clock::now();
    // The server answers while we are still writing: a second thread reads.
    std::thread writer([&] { writeAll(server.in, all); });
    std::size_t answered = 0;
    while (answered < n && server.readLine()) ++answered;
    writer.join();
    double s = secondsSince(start);
    ok = answered == n;
    perSecond.push_back(n / s);
    cpuUs.push_back((cpuNs(server.pid) - cpu0) / 1e3 / n);
  }
  rows.push_back({"100,000 small requests in one write", format("%.0f req/s", median(perSecond)),
                  format("%.1f us CPU/req", median(cpuUs)), "", ok ? "" : "FAILED"});
}

void idleRss(const std::string& socketPath, int repeats) {
  std::vector<double> rssKb;
  for (int r = 0; r < repeats; ++r) {
    Child server;
    spawnServer(server, socketPath);
    if (!initialize(server)) continue;
    rssKb.push_back(static_cast<double>(statusKb(server.pid, "VmHWM")));
  }
  double rss = median(rssKb);
  rows.push_back({"idle peak RSS (after initialize)", format("%.2f MiB", rss / 1024), "", "<= 4 MiB",
                  rssKb.empty() ? "FAILED" : verdict(rss <= 4096)});
}

std::string cpuModel() {
  std::istringstream info(readSmallFile("/proc/cpuinfo"));
  for (std::string line; std::getline(info, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

void printTable() {
  std::size_t w[4] = {0, 0, 0, 0};
  auto width = [](const std::string& s) {  // columns by code points, for the arrows and micro signs
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  const Row header{"measurement", "median", "server CPU / note", "target", "verdict"};
  w[0] = width(header.what);
  for (const Row& r : rows) {
    w[0] = std::max(w[0], width(r.what));
    w[1] = std::max(w[1], width(r.measured));
    w[2] = std::max(w[2], width(r.cpu));
    w[3] = std::max(w[3], width(r.target));
  }
  w[1] = std::max(w[1], width(header.measured));
  w[2] = std::max(w[2], width(header.cpu));
  w[3] = std::max(w[3], width(header.target));
  auto cell = [&](const std::string& s, std::size_t n) { return s + std::string(n - width(s), ' '); };
  auto print = [&](const Row& r) {
    std::printf("| %s | %s | %s | %s | %s |\n", cell(r.what, w[0]).c_str(), cell(r.measured, w[1]).c_str(),
                cell(r.cpu, w[2]).c_str(), cell(r.target, w[3]).c_str(), r.verdict.c_str());
  };
  print(header);
  std::printf("|%s|%s|%s|%s|---------|\n", std::string(w[0] + 2, '-').c_str(), std::string(w[1] + 2, '-').c_str(),
              std::string(w[2] + 2, '-').c_str(), std::string(w[3] + 2, '-').c_str());
  for (const Row& r : rows) print(r);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string only;  // comma-separated scenario names; empty: all
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--quick") quick = true;
    else if (arg == "--only" && i + 1 < argc) only = std::string(",") + argv[++i] + ",";
    else die("usage: kelvo-bench [--quick] [--only cold,idle,list,standin,create,todos,huge,many]");
  }
  auto wanted = [&](const char* name) { return only.empty() || contains(only, std::string(",") + name + ","); };
  const int repeats = quick ? 3 : 7;
  signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/kelvo-bench-XXXXXX";
  if (!mkdtemp(pattern)) die("mkdtemp failed");
  const std::string dir = pattern;
  const std::string peerSocket = dir + "/peer.sock";
  const std::string standinSocket = dir + "/standin/kelvo-mcp.sock";
  const std::string noSocket = dir + "/none.sock";
  {
    std::ofstream token(dir + "/mcp-token");
    token << "bench-token\n";
  }
  mkdir((dir + "/standin").c_str(), 0700);

  std::fprintf(stderr, "kelvo-bench: %s, server %s\n", quick ? "quick run" : "full run, a few minutes",
               serverBinary().c_str());
  if (wanted("cold")) coldStart(noSocket, quick ? 50 : 300);
  if (wanted("idle")) idleRss(noSocket, repeats);
  if (wanted("list")) toolsList(noSocket, repeats, quick ? 2000 : 20000);

  if (wanted("standin")) {
    Child standin;
    spawn(standin, {KELVO_STANDIN_BINARY, "--socket", standinSocket}, serverEnvironment(""));
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!connectable(standinSocket) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (connectable(standinSocket))
      createTodo("kelvo_create_todo via the stand-in app", standinSocket, repeats, quick ? 300 : 2000, "", 0);
    else
      rows.push_back({"kelvo_create_todo via the stand-in app", "n/a", "", "", "stand-in did not start"});
    kill(standin.pid, SIGTERM);
    standin.finish();
  }

  if (wanted("create") || wanted("todos") || wanted("huge")) {
    FastPeer peer(peerSocket);
    if (wanted("create"))
      createTodo("kelvo_create_todo via the fast peer", peerSocket, repeats, quick ? 1000 : 5000,
                 "<= 90 us CPU/call", 90);
    if (wanted("todos")) listTodos(peer, peerSocket, quick ? 3 : 5);
    if (wanted("huge")) hugeLine(peerSocket, quick ? 1 : 3);
  }
  if (wanted("many")) manySmall(noSocket, quick ? 1 : 3);

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  std::printf("kelvo-mcp benchmark: %ld cores, %s, median of %d runs\n\n", sysconf(_SC_NPROCESSORS_ONLN),
              cpuModel().c_str(), repeats);
  printTable();
  for (const std::string& note : notes) std::printf("\nnote: %s\n", note.c_str());
  return 0;
}

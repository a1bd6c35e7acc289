#include "support/harness.h"

#include "bridge/wire.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelvo::test {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool connectable(const std::string& path) {
  auto address = wire::unixAddress(path);
  return address && wire::Connection::to(*address, std::chrono::seconds(1)).open();
}

/// The program `name` on the test's PATH, or "" when there is none.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool underValgrind() {
  const char* logDir = std::getenv("KELVO_VALGRIND");
  return logDir && *logDir;
}

/// kelvo-mcp's command line: the binary itself, or memcheck around it.
std::vector<std::string> serverCommand() {
  if (!underValgrind()) return {KELVO_MCP_BINARY};
  const char* logDir = std::getenv("KELVO_VALGRIND");
  std::string valgrind = onPath("valgrind");
  if (valgrind.empty()) ADD_FAILURE() << "KELVO_VALGRIND is set but valgrind is not on PATH";
  return {valgrind,
          "--error-exitcode=" + std::to_string(kValgrindErrorExit),
          "--leak-check=full",
          "--show-leak-kinds=definite,indirect",
          "--errors-for-leak-kinds=definite,indirect",
          "--track-origins=yes",
          "--log-file=" + std::string(logDir) + "/%p.log",
          KELVO_MCP_BINARY};
}

/// Whether the process sleeps in a system call that waits for its pipes, as
/// /proc/<pid>/syscall shows it: the call's number and arguments while the
/// process sleeps in one, "running" (or -1) otherwise. A poll() counts when
/// it has no time limit, as the waits on stdin and stdout have; the waits on
/// the app's socket have one. Under valgrind the client's blocking calls are
/// made as they are, so they show the same. Absent where the file cannot be
/// read.
std::optional<bool> blockedOnPipes(pid_t pid) {
#ifdef __linux__
  std::string text = readFile("/proc/" + std::to_string(pid) + "/syscall");
  if (text.empty()) return std::nullopt;
  std::istringstream fields(text);
  long number = -1;
  std::string arguments[3];
  if (!(fields >> number >> arguments[0] >> arguments[1] >> arguments[2])) return false;  // "running"
  auto argument = [&](int i) { return std::strtoull(arguments[i].c_str(), nullptr, 16); };
  if (number == SYS_read) return argument(0) == 0;
  if (number == SYS_write) return argument(0) == 1;
#ifdef SYS_poll
  if (number == SYS_poll) return static_cast<int>(argument(2)) == -1;
#endif
  return number == SYS_ppoll && argument(2) == 0;  // no timespec: no time limit
#else
  (void)pid;
  return std::nullopt;
#endif
}

/// Whether ps reports the process as sleeping: S, or I for a long sleep on BSD.
bool sleepsAccordingToPs(pid_t pid) {
  static const std::string ps = onPath("ps");
  if (ps.empty()) {
    ADD_FAILURE() << "neither /proc/<pid>/syscall nor ps can tell whether the child is blocked";
    return false;
  }
  std::string state = runCommand({ps, "-o", "state=", "-p", std::to_string(pid)}).out;
  state.erase(0, state.find_first_not_of(" \t"));
  return !state.empty() && (state[0] == 'S' || state[0] == 'I');
}

}  // namespace

TempDir::TempDir() {
  char pattern[] = "/tmp/kelvo-XXXXXX";
  const char* made = mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  path_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

json::Value parse(std::string_view text) {
  auto value = json::decodeContainer(text);
  if (!value) {
    ADD_FAILURE() << "not a JSON object or array: " << text;
    return nullptr;
  }
  return json::copyOf(value.root());
}

void appendRepeated(std::string& out, std::string_view unit, std::size_t times) {
  if (times == 0) return;
  const std::size_t start = out.size(), total = unit.size() * times;
  out.reserve(start + total);
  out += unit;
  while (out.size() - start < total) out.append(out, start, std::min(out.size() - start, total - (out.size() - start)));
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  appendRepeated(out, unit, times);
  return out;
}

std::string denseArray(std::size_t size) {
  std::string text = "[1";
  text.reserve(size + 2);
  while (text.size() + 2 < size) text += ",1";
  return text + "]";
}

void writeFile(const std::string& path, std::string_view content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
}

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env, ChildPipes pipes,
                 const std::string& workingDirectory) {
  char pattern[] = "/tmp/kelvo-stderr-XXXXXX";
  int errFd = mkstemp(pattern);
  stderrPath_ = pattern;
  int inPipe[2], outPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  if (pipes == ChildPipes::nonBlocking)
    for (int fd : {inPipe[0], outPipe[1]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.emplace(name, v);
  std::vector<std::string> envStrings;
  for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errFd, 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errFd}) close(fd);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errFd);
  in_ = inPipe[1];
  out_ = outPipe[0];
  fcntl(in_, F_SETFD, FD_CLOEXEC);
  fcntl(out_, F_SETFD, FD_CLOEXEC);
}

Process::~Process() {
  closeStdin();
  if (!reaped_ && pid_ > 0 && wait(10000) == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (out_ >= 0) close(out_);
  unlink(stderrPath_.c_str());
}

void Process::write(std::string_view bytes) {
  // A child that has exited must not kill the test with SIGPIPE.
  static const bool ignored = (std::signal(SIGPIPE, SIG_IGN), true);
  (void)ignored;
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "write to child stdin: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Process::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Process::closeStdout() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

std::optional<std::string> Process::readLine(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled(timeoutMs));
  std::size_t searched = 0;  // bytes already known to hold no line feed: a long line costs linear time
  for (;;) {
    if (auto lf = buffered_.find('\n', searched); lf != std::string::npos) {
      std::string line = buffered_.substr(0, lf);
      buffered_.erase(0, lf + 1);
      return line;
    }
    searched = buffered_.size();
    if (!readMore(deadline)) return std::nullopt;
  }
}

std::string Process::readToEnd(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled(timeoutMs));
  while (readMore(deadline)) {
  }
  return std::exchange(buffered_, {});
}

bool Process::readMore(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    int ready = poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(out_);
      out_ = -1;
      return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

int Process::wait(int timeoutMs) {
  if (reaped_) return status_;
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled(timeoutMs));
  for (;;) {
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status_;
    }
    if (r < 0 || Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string Process::stderrText() const { return readFile(stderrPath_); }

std::optional<std::size_t> Process::stdinUnread() const {
#ifdef __linux__
  int unread = 0;
  if (in_ >= 0 && ioctl(in_, FIONREAD, &unread) == 0) return static_cast<std::size_t>(unread);
#endif
  return std::nullopt;  // BSD counts a pipe's bytes at its read end only
}

std::size_t Process::stdoutUnread() const {
  int unread = 0;
  if (out_ < 0 || ioctl(out_, FIONREAD, &unread) != 0) return 0;
  return static_cast<std::size_t>(unread);
}

bool Process::waitUntilStdinRead(int timeoutMs) {
  if (!stdinUnread()) return waitUntilBlocked(timeoutMs);
  return waitUntil([this] { return stdinUnread() == 0u; }, "it has read all of its stdin", timeoutMs);
}

bool Process::isBlocked() const {
  if (auto blocked = blockedOnPipes(pid_)) return *blocked;
  return sleepsAccordingToPs(pid_);
}

bool Process::waitUntilBlocked(int timeoutMs) {
  return waitUntil([this] { return isBlocked(); }, "it is blocked on its pipes", timeoutMs);
}

bool Process::waitUntil(const std::function<bool()>& condition, const char* what, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled(timeoutMs));
  for (;;) {
    if (condition()) return true;
    if (wait(0) != -1) {
      ADD_FAILURE() << "the child ended before " << what;
      return false;
    }
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "timed out waiting until " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Process::signal(int sig) {
  if (!reaped_ && pid_ > 0) kill(pid_, sig);
}

std::map<std::string, std::string> baseEnvironment(std::map<std::string, std::string> extra) {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "HOME"})
    if (const char* v = std::getenv(name)) env[name] = v;
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

Server::Server(const std::string& socketPath, std::map<std::string, std::string> extra, ChildPipes pipes,
               const std::string& workingDirectory)
    : Process(
          serverCommand(),
          [&] {
            extra.emplace("KELVO_MCP_SOCKET", socketPath);
            return baseEnvironment(extra);
          }(),
          pipes, workingDirectory) {
  if (underValgrind()) slowDownBy(kValgrindSlowdown);
}

json::Value Server::call(std::string_view requestLine) {
  write(std::string(requestLine) + "\n");
  auto line = readLine();
  if (!line) {
    ADD_FAILURE() << "no response to " << requestLine;
    return nullptr;
  }
  return parse(*line);
}

json::Value Server::callTool(std::string_view tool, std::string_view arguments) {
  std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(nextId_++) +
                        R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
                        R"(","arguments":)" + std::string(arguments) + "}}";
  return call(request);
}

std::string Server::toolText(std::string_view tool, std::string_view arguments) {
  return textOf(callTool(tool, arguments));
}

std::string Server::finish() {
  closeStdin();
  std::string rest = readToEnd();
  int status = wait();
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(stderrText(), "");
  return rest;
}

std::string textOf(const json::Value& response) {
  const json::Object* message = response.if_object();
  const json::Object* result = message ? json::getObject(*message, "result") : nullptr;
  const json::Array* content = result ? json::getObjectArray(*result, "content") : nullptr;
  if (!content || content->size() != 1 || result->size() != 1) {
    ADD_FAILURE() << "not a tool result with one item: " << json::encode(response);
    return "";
  }
  const json::Object& item = content->at(0).get_object();
  EXPECT_EQ(item.size(), 2u) << json::encode(item);
  EXPECT_EQ(json::getString(item, "type"), "text");
  return std::string(json::getString(item, "text").value_or(""));
}

Standin::Standin(const std::string& socketPath, std::vector<std::string> extraArgs, const std::string& shellSetup)
    : Process(
          [&] {
            std::vector<std::string> argv{KELVO_STANDIN_BINARY, "--socket", socketPath};
            argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
            if (!shellSetup.empty())
              argv.insert(argv.begin(), {"/bin/sh", "-c", shellSetup + " && exec \"$0\" \"$@\""});
            return argv;
          }(),
          baseEnvironment()),
      socketPath_(socketPath),
      tokenPath_(socketPath.substr(0, socketPath.rfind('/')) + "/mcp-token") {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (readFile(tokenPath_).empty() || !connectable(socketPath_)) {
    if (wait(0) != -1) return;  // it ended; the test reads how
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "stand-in did not start: " << stderrText();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Standin::stop(int sig) {
  signal(sig);
  int status = wait();
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Standin::token() const {
  std::string content = readFile(tokenPath_);
  return content.substr(0, content.find('\n'));
}

Finished runCommand(std::vector<std::string> argv, int timeoutMs, std::map<std::string, std::string> env) {
  Process process(std::move(argv), env.empty() ? baseEnvironment() : std::move(env));
  process.closeStdin();
  Finished done;
  done.out = process.readToEnd(timeoutMs);
  int status = process.wait(timeoutMs);
  done.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  done.err = process.stderrText();
  return done;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kelvo::test

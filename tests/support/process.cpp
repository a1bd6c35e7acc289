#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace kelvo::support {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

/// A pipe whose two ends are closed on exec: the child gets its own ends
/// through dup2, which clears the flag, and no other child inherits any.
bool makePipe(int fds[2]) {
#ifdef __linux__
  return pipe2(fds, O_CLOEXEC) == 0;
#else
  if (pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return true;
#endif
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

/// Whether ps reports the process as sleeping: S, or I for a long sleep on
/// BSD. Absent when there is no ps.
std::optional<bool> sleepsAccordingToPs(pid_t pid) {
  static const std::string ps = onPath("ps");
  if (ps.empty()) return std::nullopt;
  std::string state = runCommand({ps, "-o", "state=", "-p", std::to_string(pid)}).out;
  state.erase(0, state.find_first_not_of(" \t"));
  return !state.empty() && (state[0] == 'S' || state[0] == 'I');
}

}  // namespace

std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

TempDir::TempDir() {
  char pattern[] = "/tmp/kelvo-XXXXXX";
  if (const char* made = mkdtemp(pattern)) path_ = made;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void appendRepeated(std::string& out, std::string_view unit, std::size_t times) {
  if (times == 0) return;
  const std::size_t start = out.size(), total = unit.size() * times;
  out.reserve(start + total);
  out += unit;
  while (out.size() - start < total) out.append(out, start, std::min(out.size() - start, total - (out.size() - start)));
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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

int writeFile(const std::string& path, std::string_view content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = 0;
  while (!content.empty() && error == 0) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      error = n < 0 ? errno : EIO;
    else
      content.remove_prefix(static_cast<std::size_t>(n));
  }
  close(fd);
  return error;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat info{};
  return lstat(path.c_str(), &info) == 0;
}

mode_t permissions(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env, ChildOptions options) {
  int errFd = -1;
  if (options.stderrTo == ChildStderr::file) {
    char pattern[] = "/tmp/kelvo-stderr-XXXXXX";
    errFd = mkstemp(pattern);
    if (errFd < 0) {
      startError_ = std::string("mkstemp: ") + std::strerror(errno);
      return;
    }
    stderrPath_ = pattern;
  }
  int inPipe[2], outPipe[2];
  if (!makePipe(inPipe) || !makePipe(outPipe)) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    if (errFd >= 0) close(errFd);
    return;
  }
  if (options.pipes == ChildPipes::nonBlocking)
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

  // posix_spawn rather than fork: it costs the same whatever this process's
  // size (the benchmark times starts while it holds gigabytes), and it tells
  // a program that could not be executed by its result.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  if (errFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    startError_ = "cannot start " + argv[0] + ": " + std::strerror(spawned);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  if (errFd >= 0) close(errFd);
  in_ = inPipe[1];
  out_ = outPipe[0];
  if (spawned != 0) {
    closeStdin();
    closeStdout();
  }
}

Child::~Child() {
  finish(10000);
  closeStdout();
  if (!stderrPath_.empty()) unlink(stderrPath_.c_str());
}

int Child::writeAll(std::string_view bytes) {
  // A child that has exited must not kill this process with SIGPIPE.
  static const bool ignored = (std::signal(SIGPIPE, SIG_IGN), true);
  (void)ignored;
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void Child::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Child::closeStdout() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

std::optional<std::string> Child::readLine(int timeoutMs) {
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

std::string Child::readToEnd(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled(timeoutMs));
  while (readMore(deadline)) {
  }
  return std::exchange(buffered_, {});
}

bool Child::readMore(Clock::time_point deadline) {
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
      closeStdout();
      return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

bool Child::reap() {
  if (reaped_ || pid_ <= 0) return reaped_;
  pid_t r;
  while ((r = wait4(pid_, &status_, WNOHANG, &usage_)) < 0 && errno == EINTR) {
  }
  reaped_ = r == pid_;
  lost_ = r < 0;  // not a child of this process (any more): there is nothing to wait for
  return reaped_;
}

int Child::wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  const auto start = Clock::now(), deadline = start + std::chrono::milliseconds(scaled(timeoutMs));
  for (;;) {
    if (reap()) return status_;
    if (lost_ || Clock::now() >= deadline) return -1;
    // Finely at first, where the benchmark times an exit, then coarsely.
    std::this_thread::sleep_for(Clock::now() - start < std::chrono::milliseconds(10) ? std::chrono::microseconds(50)
                                                                                     : std::chrono::microseconds(2000));
  }
}

int Child::finish(int timeoutMs) {
  closeStdin();
  if (pid_ <= 0) return -1;
  if (reaped_) return killed_ ? -1 : status_;
  if (wait(timeoutMs) != -1) return status_;
  if (lost_) return -1;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = killed_ = true;
  return -1;
}

std::optional<rusage> Child::usage() const {
  if (!reaped_ || killed_) return std::nullopt;
  return usage_;
}

std::string Child::stderrText() const { return stderrPath_.empty() ? "" : readFile(stderrPath_); }

void Child::signal(int sig) {
  if (!reaped_ && pid_ > 0) kill(pid_, sig);
}

std::optional<std::size_t> Child::stdinUnread() const {
#ifdef __linux__
  int unread = 0;
  if (in_ >= 0 && ioctl(in_, FIONREAD, &unread) == 0) return static_cast<std::size_t>(unread);
#endif
  return std::nullopt;  // BSD counts a pipe's bytes at its read end only
}

std::size_t Child::stdoutUnread() const {
  int unread = 0;
  if (out_ < 0 || ioctl(out_, FIONREAD, &unread) != 0) return 0;
  return static_cast<std::size_t>(unread);
}

std::optional<bool> Child::blocked() const {
  if (auto blocked = blockedOnPipes(pid_)) return blocked;
  return sleepsAccordingToPs(pid_);
}

Waited Child::waitFor(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled(timeoutMs));
  for (;;) {
    if (condition()) return Waited::met;
    if (reap() || lost_) return Waited::ended;
    if (Clock::now() >= deadline) return Waited::timedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Waited Child::waitForBlocked(int timeoutMs) {
  bool unknown = false;
  Waited waited = waitFor(
      [&] {
        auto is = blocked();
        unknown = !is;
        return unknown || *is;
      },
      timeoutMs);
  return unknown ? Waited::cannotTell : waited;
}

Waited Child::waitForStdinRead(int timeoutMs) {
  if (!stdinUnread()) return waitForBlocked(timeoutMs);
  return waitFor([this] { return stdinUnread() == 0u; }, timeoutMs);
}

std::map<std::string, std::string> baseEnvironment(std::map<std::string, std::string> extra) {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "HOME"})
    if (const char* v = std::getenv(name)) env[name] = v;
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

Finished runCommand(std::vector<std::string> argv, int timeoutMs, std::map<std::string, std::string> env) {
  Child child(std::move(argv), env.empty() ? baseEnvironment() : std::move(env));
  Finished done;
  if (!child.startError().empty()) {
    done.err = child.startError();
    return done;
  }
  child.closeStdin();
  done.out = child.readToEnd(timeoutMs);
  int status = child.wait(timeoutMs);
  done.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  done.err = child.stderrText();
  return done;
}

}  // namespace kelvo::support

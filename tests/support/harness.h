// Test support: the real binaries on real pipes and sockets.
#ifndef KELVO_TESTS_SUPPORT_HARNESS_H
#define KELVO_TESTS_SUPPORT_HARNESS_H

#include "json/json.h"

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::test {

#if defined(__SANITIZE_ADDRESS__)
#define KELVO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVO_UNDER_ASAN 1
#endif
#endif

/// A fresh directory under /tmp (short, so socket paths fit), removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

/// Parses JSON text; fails the test (and returns null) when it is not JSON.
json::Value parse(std::string_view text);

/// Appends `unit` `times` times, doubling what is there already.
void appendRepeated(std::string& out, std::string_view unit, std::size_t times);
/// `unit` `times` times over.
std::string repeat(std::string_view unit, std::size_t times);

/// [1,1,1,...] of about `size` bytes: no JSON text is denser in values.
std::string denseArray(std::size_t size);

/// Writes a whole file (mode 0600).
void writeFile(const std::string& path, std::string_view content);

/// How the child's ends of its stdin and stdout pipes are opened.
enum class ChildPipes {
  blocking,
  /// O_NONBLOCK, as some clients hand them over: the flag belongs to the open
  /// pipe end, shared by the child and whoever else holds it.
  nonBlocking,
};

/// A child process with its stdin and stdout on pipes and stderr in a file.
class Process {
 public:
  /// Starts `argv[0]` with exactly `env` as its environment, plus the sanitizer
  /// options (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS) of the test itself, so
  /// that a sanitized child reports where the test's own reports go; in
  /// `workingDirectory` when one is given, else in the test's own.
  Process(std::vector<std::string> argv, std::map<std::string, std::string> env,
          ChildPipes pipes = ChildPipes::blocking, const std::string& workingDirectory = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  /// Writes raw bytes to the child's stdin.
  void write(std::string_view bytes);
  void closeStdin();
  /// Closes this end of the child's stdout, as a client that stops reading does.
  void closeStdout();
  /// The next line of stdout without its line feed; absent at end of output or after the timeout.
  std::optional<std::string> readLine(int timeoutMs = 20000);
  /// All stdout until the child closes it (or the timeout).
  std::string readToEnd(int timeoutMs = 20000);
  /// Waits for the exit; the raw wait status, or -1 after the timeout.
  int wait(int timeoutMs = 20000);
  /// Everything the child wrote to stderr so far.
  std::string stderrText() const;
  void signal(int sig);

  /// Bytes written to the child's stdin that it has not read yet, where the
  /// write end of a pipe can tell (Linux); absent elsewhere.
  std::optional<std::size_t> stdinUnread() const;
  /// Bytes in the child's stdout pipe that the test has not read yet.
  std::size_t stdoutUnread() const;
  /// Waits until the child has read every byte written to its stdin so far,
  /// so that what the test writes next can only come in a later read. Where
  /// the pipe cannot tell, waits until the child is blocked (below) instead.
  /// False, with a test failure, when the child ends first or at the timeout.
  bool waitUntilStdinRead(int timeoutMs = 20000);
  /// Whether the child sleeps in a system call that waits for one of its
  /// pipes: a read of stdin, a write to stdout, or poll() without a time
  /// limit (not the bounded waits of a call to the app). It then goes no
  /// further until the test writes to its stdin or reads its stdout. Linux
  /// shows the call in /proc/<pid>/syscall; elsewhere, or where that cannot
  /// be read, the state that ps reports tells only that the child sleeps.
  bool isBlocked() const;
  /// Waits until isBlocked(); false, with a test failure, when the child ends
  /// first or at the timeout.
  bool waitUntilBlocked(int timeoutMs = 20000);
  /// Polls `condition` until it holds; false, with a test failure naming
  /// `what`, when the child ends first or at the timeout.
  bool waitUntil(const std::function<bool()>& condition, const char* what, int timeoutMs = 20000);

 protected:
  /// Every timeout of readLine, readToEnd and wait is multiplied by this.
  void slowDownBy(int factor) { timeoutScale_ = factor; }

 private:
  int scaled(int timeoutMs) const { return timeoutMs * timeoutScale_; }
  /// Appends the next bytes of stdout to the buffer; false after the deadline
  /// or at the end of output (which closes this end).
  bool readMore(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int timeoutScale_ = 1;
  int in_ = -1, out_ = -1;
  std::string buffered_;
  std::string stderrPath_;
  bool reaped_ = false;
  int status_ = 0;
};

/// The environment a server gets in tests: PATH, HOME, and `extra`.
std::map<std::string, std::string> baseEnvironment(std::map<std::string, std::string> extra = {});

inline constexpr int kValgrindErrorExit = 99;
inline constexpr int kValgrindSlowdown = 5;

/// The real kelvo-mcp, talking to the app socket at `socketPath`. With
/// KELVO_VALGRIND=<dir> in the test's environment it runs under valgrind's
/// memcheck, which writes its report to <dir>/<pid>.log (never to stderr) and
/// exits with kValgrindErrorExit when it found errors or leaks; the timeouts
/// on it are then kValgrindSlowdown times longer.
class Server : public Process {
 public:
  explicit Server(const std::string& socketPath, std::map<std::string, std::string> extra = {},
                  ChildPipes pipes = ChildPipes::blocking, const std::string& workingDirectory = "");
  /// Sends one request line and returns the parsed response line (null on timeout).
  json::Value call(std::string_view requestLine);
  /// tools/call of `tool` with `arguments` (JSON text); the parsed response.
  json::Value callTool(std::string_view tool, std::string_view arguments = "{}");
  /// The "text" of the single text item of a tool result ("" when the shape is wrong).
  std::string toolText(std::string_view tool, std::string_view arguments = "{}");
  /// Ends the session as a client does, by closing stdin, and returns what the
  /// server still writes. The server must then exit with status 0 and must
  /// have written nothing to stderr.
  std::string finish();

 private:
  long nextId_ = 1;
};

/// The "text" of a tools/call response's single content item, or "" with a test failure.
std::string textOf(const json::Value& response);

/// The real stand-in app listening at `socketPath`.
class Standin : public Process {
 public:
  /// Starts it and waits until its token file is written and its socket
  /// accepts connections, or until it has exited (a test failure unless the
  /// test expects that and reads wait()). A `shellSetup` such as
  /// "ulimit -v 262144" is run by /bin/sh in the process before the stand-in
  /// takes its place.
  explicit Standin(const std::string& socketPath, std::vector<std::string> extraArgs = {},
                   const std::string& shellSetup = "");
  /// Stops it with `sig` and waits; true when it exited with status 0.
  bool stop(int sig = SIGTERM);
  const std::string& socketPath() const { return socketPath_; }
  const std::string& tokenPath() const { return tokenPath_; }
  /// The token in its token file now, without the line feed.
  std::string token() const;

 private:
  std::string socketPath_, tokenPath_;
};

/// How a command that ran to its end ended.
struct Finished {
  int exitCode = -1;  // -1: killed by a signal, or still running at the timeout
  std::string out, err;
};

/// Runs a command to completion, with stdin closed, in `env` (baseEnvironment() when empty).
Finished runCommand(std::vector<std::string> argv, int timeoutMs = 20000, std::map<std::string, std::string> env = {});

/// The whole content of a file; "" when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace kelvo::test

#endif

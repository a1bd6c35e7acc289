// Child processes, scratch folders and files for the tests and the benchmark:
// the real binaries on real pipes. Nothing here knows a test framework; every
// failure comes back as a value, and the tests' layer (harness.h) turns it into
// a test failure while the benchmark turns it into a cell of its table.
#ifndef KELVO_TESTS_SUPPORT_PROCESS_H
#define KELVO_TESTS_SUPPORT_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::support {

/// A fresh directory under /tmp (short, so socket paths fit), removed with its
/// content. path() is empty when none could be made; nothing is removed then.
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

/// Appends `unit` `times` times, doubling what is there already.
void appendRepeated(std::string& out, std::string_view unit, std::size_t times);
/// `unit` `times` times over.
std::string repeat(std::string_view unit, std::size_t times);

/// The lines of `text`, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

/// [1,1,1,...] of about `size` bytes: no JSON text is denser in values.
std::string denseArray(std::size_t size);

/// Writes a whole file (mode 0600); 0, or the errno of the call that failed.
int writeFile(const std::string& path, std::string_view content);
/// The whole content of a file; "" when it cannot be read.
std::string readFile(const std::string& path);
/// Whether there is a file of any kind at `path` itself (a link is not followed).
bool exists(const std::string& path);
/// The mode bits (permissions, set-id and sticky) of the file that `path`
/// leads to; 0 when there is none.
mode_t permissions(const std::string& path);

/// How the child's ends of its stdin and stdout pipes are opened.
enum class ChildPipes {
  blocking,
  /// O_NONBLOCK, as some clients hand them over: the flag belongs to the open
  /// pipe end, shared by the child and whoever else holds it.
  nonBlocking,
};

/// Where the child's stderr goes.
enum class ChildStderr {
  file,       // a file of its own, read by stderrText()
  discarded,  // /dev/null: nothing to create or read, for the benchmark's timed starts
};

struct ChildOptions {
  ChildPipes pipes = ChildPipes::blocking;
  /// The child's working directory; empty for this process's own.
  std::string workingDirectory;
  ChildStderr stderrTo = ChildStderr::file;
};

/// How a wait for a condition on a child ended.
enum class Waited {
  met,
  ended,       // the child exited first
  timedOut,
  cannotTell,  // neither /proc nor ps can tell what the wait is for
};

/// A child process with its stdin and stdout on pipes. Every timeout is in
/// milliseconds, multiplied by the factor of slowDownBy().
class Child {
 public:
  /// Starts `argv[0]` (a path; PATH is not searched) with exactly `env` as its
  /// environment, plus the sanitizer options (ASAN_OPTIONS, UBSAN_OPTIONS,
  /// LSAN_OPTIONS) of this process, so that a sanitized child reports where
  /// this process's own reports go.
  Child(std::vector<std::string> argv, std::map<std::string, std::string> env, ChildOptions options = {});
  /// Ends it as finish() does, if it still runs.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Why the child could not be started; empty when it was.
  const std::string& startError() const { return startError_; }
  pid_t pid() const { return pid_; }

  /// Writes all of `bytes` to the child's stdin: 0, or the errno of the write
  /// that failed (EPIPE once the child has closed it; SIGPIPE is ignored in
  /// this process from the first write on).
  int writeAll(std::string_view bytes);
  void closeStdin();
  /// Closes this end of the child's stdout, as a client that stops reading does.
  void closeStdout();
  /// The next line of stdout without its line feed; absent at end of output or after the timeout.
  std::optional<std::string> readLine(int timeoutMs = 20000);
  /// All stdout until the child closes it (or the timeout).
  std::string readToEnd(int timeoutMs = 20000);
  /// Waits for the exit; the raw wait status, or -1 after the timeout.
  int wait(int timeoutMs = 20000);
  /// Closes stdin and waits for the exit; once `timeoutMs` has passed (0: at
  /// once), kills it with SIGKILL. The raw wait status, or -1 when it was killed.
  int finish(int timeoutMs = 10000);
  /// What the child used, as wait4() reported it; absent until it has been
  /// reaped, and after it had to be killed.
  std::optional<rusage> usage() const;
  /// Everything the child wrote to stderr so far ("" when it is discarded).
  std::string stderrText() const;
  void signal(int sig);

  /// Bytes written to the child's stdin that it has not read yet, where the
  /// write end of a pipe can tell (Linux); absent elsewhere.
  std::optional<std::size_t> stdinUnread() const;
  /// Bytes in the child's stdout pipe that have not been read yet.
  std::size_t stdoutUnread() const;
  /// Whether the child sleeps in a system call that waits for one of its
  /// pipes: a read of stdin, a write to stdout, or poll() without a time
  /// limit (not the bounded waits of a call to the app). It then goes no
  /// further until someone writes to its stdin or reads its stdout. Linux
  /// shows the call in /proc/<pid>/syscall; elsewhere, or where that cannot
  /// be read, the state that ps reports tells only that the child sleeps.
  /// Absent when neither can tell.
  std::optional<bool> blocked() const;

  /// Polls `condition` until it holds, the child ends or the timeout passes.
  Waited waitFor(const std::function<bool()>& condition, int timeoutMs = 20000);
  /// Waits until blocked() says so.
  Waited waitForBlocked(int timeoutMs = 20000);
  /// Waits until the child has read every byte written to its stdin so far,
  /// so that what is written next can only come in a later read. Where the
  /// pipe cannot tell, waits until the child is blocked (above) instead.
  Waited waitForStdinRead(int timeoutMs = 20000);

 protected:
  /// Every timeout is multiplied by this.
  void slowDownBy(int factor) { timeoutScale_ = factor; }
  int scaled(int timeoutMs) const { return timeoutMs * timeoutScale_; }

 private:
  /// Appends the next bytes of stdout to the buffer; false after the deadline
  /// or at the end of output (which closes this end).
  bool readMore(std::chrono::steady_clock::time_point deadline);
  /// Reaps the child if it has exited; true once it has been.
  bool reap();

  pid_t pid_ = -1;
  std::string startError_;
  int timeoutScale_ = 1;
  int in_ = -1, out_ = -1;
  std::string buffered_;
  std::string stderrPath_;
  bool reaped_ = false;
  bool killed_ = false;
  bool lost_ = false;  // wait4() failed: it is no child of ours
  int status_ = 0;
  rusage usage_{};
};

/// The program `name` on this process's PATH, or "" when there is none.
std::string onPath(const std::string& name);

/// PATH and HOME of this process's environment, and `extra`.
std::map<std::string, std::string> baseEnvironment(std::map<std::string, std::string> extra = {});

/// How a command that ran to its end ended.
struct Finished {
  int exitCode = -1;  // -1: killed by a signal, not started, or still running at the timeout
  std::string out, err;
};

/// Runs a command to completion, with stdin closed, in `env` (baseEnvironment() when empty).
Finished runCommand(std::vector<std::string> argv, int timeoutMs = 20000, std::map<std::string, std::string> env = {});

}  // namespace kelvo::support

#endif

// Test support: the real binaries on real pipes and sockets, with the
// plumbing of process.h and every failure of it failing the test.
#ifndef KELVO_TESTS_SUPPORT_HARNESS_H
#define KELVO_TESTS_SUPPORT_HARNESS_H

#include "json/value.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <csignal>

#include <functional>
#include <map>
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

/// A fresh directory under /tmp, removed with its content; the test fails when
/// none can be made.
class TempDir : public support::TempDir {
 public:
  TempDir();
};

/// Parses JSON text; fails the test (and returns null) when it is not JSON.
json::Value parse(std::string_view text);

using support::appendRepeated;
using support::denseArray;
using support::exists;
using support::linesOf;
using support::permissions;
using support::readFile;
using support::repeat;

/// Writes a whole file (mode 0600), or fails the test.
void writeFile(const std::string& path, std::string_view content);

using support::ChildPipes;

/// A child process with its stdin and stdout on pipes and stderr in a file,
/// where every failure of the plumbing fails the test.
class Process : public support::Child {
 public:
  /// Starts `argv[0]` with exactly `env` as its environment, plus the sanitizer
  /// options of the test itself, so that a sanitized child reports where the
  /// test's own reports go; in `workingDirectory` when one is given, else in
  /// the test's own.
  Process(std::vector<std::string> argv, std::map<std::string, std::string> env,
          ChildPipes pipes = ChildPipes::blocking, const std::string& workingDirectory = "");

  /// Writes raw bytes to the child's stdin.
  void write(std::string_view bytes);
  /// Child::blocked(), failing the test where nothing can tell.
  bool isBlocked() const;
  /// Waits until the child has read every byte written to its stdin so far
  /// (Child::waitForStdinRead); false, with a test failure, when the child
  /// ends first or at the timeout.
  bool waitUntilStdinRead(int timeoutMs = 20000);
  /// Waits until isBlocked(); false, with a test failure, when the child ends
  /// first or at the timeout.
  bool waitUntilBlocked(int timeoutMs = 20000);
  /// Polls `condition` until it holds; false, with a test failure naming
  /// `what`, when the child ends first or at the timeout.
  bool waitUntil(const std::function<bool()>& condition, const char* what, int timeoutMs = 20000);
};

using support::baseEnvironment;

/// The command line that starts the program `name` (kelvo-mcp or
/// kelvo-standin) under test: the one built with the tests, or, with
/// KELVO_TEST_PROGRAMS=DIR in the test's environment, the one in DIR/bin (an
/// unpacked release) or in DIR itself, such as a release's static programs.
/// With KELVO_TEST_RUNNER set, the program runs under that command (words
/// split at blanks; the first is looked for on PATH): qemu-aarch64 for the
/// Linux aarch64 programs, `arch -x86_64` for the Intel slice on Apple
/// silicon. The test binaries themselves are always this build's.
std::vector<std::string> programCommand(std::string_view name);
/// Whether KELVO_TEST_RUNNER runs the programs under another command.
bool programsRunUnderRunner();

inline constexpr int kValgrindErrorExit = 99;
inline constexpr int kValgrindSlowdown = 5;
/// How much longer every timeout on a program is under KELVO_TEST_RUNNER.
inline constexpr int kRunnerSlowdown = 5;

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

/// How a stand-in is told its socket: `--socket PATH`, or KELVO_MCP_SOCKET
/// with no `--socket`, as kelvo-mcp is told it.
enum class SocketGiven { option, environment };

/// The real stand-in app listening at `socketPath`.
class Standin : public Process {
 public:
  /// Starts it and waits until its token file is written and its socket
  /// accepts connections, or until it has exited (a test failure unless the
  /// test expects that and reads wait()). A `shellSetup` such as
  /// "ulimit -v 262144" is run by /bin/sh in the process before the stand-in
  /// takes its place.
  explicit Standin(const std::string& socketPath, std::vector<std::string> extraArgs = {},
                   const std::string& shellSetup = "", SocketGiven given = SocketGiven::option);
  /// Stops it with `sig` and waits; true when it exited with status 0.
  bool stop(int sig = SIGTERM);
  const std::string& socketPath() const { return socketPath_; }
  const std::string& tokenPath() const { return tokenPath_; }
  /// The token in its token file now, without the line feed.
  std::string token() const;

 private:
  std::string socketPath_, tokenPath_;
};

/// The real stand-in app in a fresh folder and the real server on its socket;
/// the stand-in must stop cleanly when the test ends.
class WithStandin : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(app.stop()); }

  TempDir dir;
  Standin app{dir.file("app.sock")};
  Server server{dir.file("app.sock")};
};

/// One tools/call of a session and the text it must give: the whole text,
/// or, with `startOnly`, how it starts.
struct ToolStep {
  std::string_view tool, arguments;
  std::string text;
  bool startOnly = false;
};

/// Makes each call in turn through `server` and checks its text.
void expectTexts(Server& server, const std::vector<ToolStep>& steps);

using support::Finished;
using support::runCommand;

/// kelvo-standin with `args`, run to its end, in `env` (the base environment when empty).
Finished runStandin(std::vector<std::string> args, std::map<std::string, std::string> env = {});

}  // namespace kelvo::test

#endif

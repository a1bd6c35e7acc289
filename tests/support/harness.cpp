#include "support/harness.h"

#include "json/decode.h"
#include "json/document.h"
#include "json/encode.h"
#include "json/read.h"
#include "support/scripted_peer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kelvo::test {

namespace {

/// The value of the environment variable `name`; "" when it is unset.
std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool underValgrind() { return !setting("KELVO_VALGRIND").empty(); }

/// KELVO_TEST_RUNNER's words, the first one found on PATH.
std::vector<std::string> runnerCommand() {
  std::vector<std::string> words;
  std::istringstream in(setting("KELVO_TEST_RUNNER"));
  for (std::string word; in >> word;) words.push_back(word);
  if (!words.empty() && words[0].find('/') == std::string::npos) {
    std::string found = support::onPath(words[0]);
    if (found.empty()) ADD_FAILURE() << "KELVO_TEST_RUNNER names " << words[0] << ", which is not on PATH";
    words[0] = found.empty() ? words[0] : found;
  }
  return words;
}

/// kelvo-mcp's command line: the program itself, or memcheck around it.
std::vector<std::string> serverCommand() {
  std::vector<std::string> program = programCommand("kelvo-mcp");
  if (!underValgrind()) return program;
  std::string valgrind = support::onPath("valgrind");
  if (valgrind.empty()) ADD_FAILURE() << "KELVO_VALGRIND is set but valgrind is not on PATH";
  if (programsRunUnderRunner()) ADD_FAILURE() << "KELVO_VALGRIND and KELVO_TEST_RUNNER cannot both be set";
  std::vector<std::string> command{valgrind,
                                   "--error-exitcode=" + std::to_string(kValgrindErrorExit),
                                   "--leak-check=full",
                                   "--show-leak-kinds=definite,indirect",
                                   "--errors-for-leak-kinds=definite,indirect",
                                   "--track-origins=yes",
                                   "--log-file=" + setting("KELVO_VALGRIND") + "/%p.log"};
  command.insert(command.end(), program.begin(), program.end());
  return command;
}

/// Fails the test unless the wait for `what` was met.
bool reported(support::Waited waited, const char* what) {
  switch (waited) {
    case support::Waited::met: return true;
    case support::Waited::ended: ADD_FAILURE() << "the child ended before " << what; break;
    case support::Waited::timedOut: ADD_FAILURE() << "timed out waiting until " << what; break;
    case support::Waited::cannotTell:
      ADD_FAILURE() << "neither /proc/<pid>/syscall nor ps can tell whether the child is blocked, so not whether "
                    << what;
      break;
  }
  return false;
}

}  // namespace

bool programsRunUnderRunner() { return !setting("KELVO_TEST_RUNNER").empty(); }

std::vector<std::string> programCommand(std::string_view name) {
  std::string path;
  if (std::string folder = setting("KELVO_TEST_PROGRAMS"); !folder.empty()) {
    path = folder + "/bin/" + std::string(name);
    if (!support::exists(path)) path = folder + "/" + std::string(name);
    if (!support::exists(path))
      ADD_FAILURE() << "KELVO_TEST_PROGRAMS: no " << name << " in " << folder << " or its bin/";
  } else {
    path = name == "kelvo-mcp" ? KELVO_MCP_BINARY : KELVO_STANDIN_BINARY;
  }
  std::vector<std::string> command = runnerCommand();
  command.push_back(path);
  return command;
}

TempDir::TempDir() { EXPECT_FALSE(path().empty()) << "mkdtemp: " << std::strerror(errno); }

json::Value parse(std::string_view text) {
  auto value = json::decodeContainer(text);
  if (!value) {
    ADD_FAILURE() << "not a JSON object or array: " << text;
    return nullptr;
  }
  return json::copyOf(value.root());
}

void writeFile(const std::string& path, std::string_view content) {
  int error = support::writeFile(path, content);
  ASSERT_EQ(error, 0) << path << ": " << std::strerror(error);
}

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env, ChildPipes pipes,
                 const std::string& workingDirectory)
    : Child(std::move(argv), std::move(env), support::ChildOptions{pipes, workingDirectory}) {
  if (!startError().empty()) ADD_FAILURE() << startError();
}

void Process::write(std::string_view bytes) {
  if (int error = writeAll(bytes)) ADD_FAILURE() << "write to child stdin: " << std::strerror(error);
}

bool Process::isBlocked() const {
  auto is = blocked();
  if (!is) ADD_FAILURE() << "neither /proc/<pid>/syscall nor ps can tell whether the child is blocked";
  return is.value_or(false);
}

bool Process::waitUntilStdinRead(int timeoutMs) {
  return reported(waitForStdinRead(timeoutMs), "it has read all of its stdin");
}

bool Process::waitUntilBlocked(int timeoutMs) {
  return reported(waitForBlocked(timeoutMs), "it is blocked on its pipes");
}

bool Process::waitUntil(const std::function<bool()>& condition, const char* what, int timeoutMs) {
  return reported(waitFor(condition, timeoutMs), what);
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
  if (programsRunUnderRunner()) slowDownBy(kRunnerSlowdown);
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
                        R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + R"(","arguments":)" +
                        std::string(arguments) + "}}";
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

void expectTexts(Server& server, const std::vector<ToolStep>& steps) {
  for (const ToolStep& step : steps) {
    SCOPED_TRACE(std::string(step.tool) + " " + std::string(step.arguments));
    std::string text = server.toolText(step.tool, step.arguments);
    if (step.startOnly) {
      EXPECT_EQ(text.substr(0, step.text.size()), step.text) << text;
    } else {
      EXPECT_EQ(text, step.text);
    }
  }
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

Standin::Standin(const std::string& socketPath, std::vector<std::string> extraArgs, const std::string& shellSetup,
                 SocketGiven given)
    : Process(
          [&] {
            std::vector<std::string> argv = programCommand("kelvo-standin");
            if (given == SocketGiven::option) argv.insert(argv.end(), {"--socket", socketPath});
            argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
            if (!shellSetup.empty())
              argv.insert(argv.begin(), {"/bin/sh", "-c", shellSetup + " && exec \"$0\" \"$@\""});
            return argv;
          }(),
          given == SocketGiven::option ? baseEnvironment() : baseEnvironment({{"KELVO_MCP_SOCKET", socketPath}})),
      socketPath_(socketPath),
      tokenPath_(socketPath.substr(0, socketPath.rfind('/')) + "/mcp-token") {
  if (programsRunUnderRunner()) slowDownBy(kRunnerSlowdown);
  support::Waited started =
      waitFor([this] { return !readFile(tokenPath_).empty() && support::connectable(socketPath_); }, 20000);
  // One that ended is left to the test, which reads how.
  if (started == support::Waited::timedOut) ADD_FAILURE() << "stand-in did not start: " << stderrText();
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

Finished runStandin(std::vector<std::string> args, std::map<std::string, std::string> env) {
  std::vector<std::string> command = programCommand("kelvo-standin");
  command.insert(command.end(), args.begin(), args.end());
  return runCommand(std::move(command), programsRunUnderRunner() ? 20000 * kRunnerSlowdown : 20000, std::move(env));
}

}  // namespace kelvo::test

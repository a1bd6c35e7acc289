#include "standin/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/client.h"
#include "bridge/paths.h"
#include "bridge/socket_folder.h"
#include "json/decode.h"
#include "json/encode.h"
#include "json/read.h"
#include "standin/messages.h"
#include "text/unicode.h"
#include "tools/answer.h"

namespace kelvo::standin {

namespace {

enum class Verdict { ok, fail, skip };

/// One step's line: its verdict, what was found, and where it failed, what to do.
struct Step {
  std::string name;
  Verdict verdict = Verdict::skip;
  std::string detail;
  std::string todo;
};

constexpr std::string_view kStartKelvo = "Start Kelvo (or kelvo-standin), then run kelvo-standin check again.";
constexpr std::string_view kRestartKelvo = "Quit Kelvo and start it again, then run kelvo-standin check again.";
constexpr std::string_view kNewToken =
    "Kelvo writes the token when it starts: quit it and start it again, then run kelvo-standin check again.";
constexpr std::string_view kOwnFolder =
    "Give KELVO_MCP_SOCKET a socket path in a folder of your own that only you can write to.";

std::string octal(mode_t mode) {
  std::array<char, 16> digits{};
  std::snprintf(digits.data(), digits.size(), "%04o", static_cast<unsigned>(mode));
  return digits.data();
}

std::string user(uid_t id) { return "user " + std::to_string(id); }

std::string seconds(wire::Bound bound) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count());
}

/// The steps, in order, each run only once the ones it needs have passed.
class Checker {
 public:
  Checker() : origin_(processSocketPathOrigin()) {}

  void run() {
    if (!socketPath()) return;
    if (!folders()) return;
    std::optional<wire::Connection> app = listenerTaken();
    if (!app) return;
    if (!listenerIsYours(*app)) return;
    std::optional<std::string> token = tokenFile();
    exchange(*app, token);
  }

  std::vector<Step>& steps() { return steps_; }
  const std::string& path() const { return origin_.socketPath; }
  bool answered() const {
    return !steps_.empty() && steps_.back().name == "exchange" && steps_.back().verdict == Verdict::ok;
  }

 private:
  Step& add(std::string name, Verdict verdict, std::string detail, std::string_view todo = {}) {
    return steps_.emplace_back(Step{std::move(name), verdict, std::move(detail), std::string(todo)});
  }

  bool socketPath() {
    std::string from = origin_.fromVariable ? "from KELVO_MCP_SOCKET"
                                            : "the container of " + origin_.bundleID +
                                                  (origin_.bundleFromVariable ? " (KELVO_MCP_BUNDLE_ID)" : "") +
                                                  " under the home directory " + origin_.home;
    if (!wire::unixAddress(path())) {
      add("socket path", Verdict::fail,
          path() + " (" + from + ") is " + std::to_string(path().size()) + " bytes; a socket address here holds " +
              std::to_string(sizeof(sockaddr_un::sun_path) - 1),
          "Give KELVO_MCP_SOCKET a shorter path.");
      return false;
    }
    add("socket path", Verdict::ok, path() + " (" + from + ")");
    return true;
  }

  bool folders() {
    at_ = openSocketFolder(path());
    const std::string folder = directoryPart(path()).empty() ? "the working folder" : directoryPart(path());
    if (at_.fault != PathFault::none) {
      std::string detail = at_.where;
      std::string_view todo = kOwnFolder;
      switch (at_.fault) {
        case PathFault::othersMayWrite:
          detail += " (mode " + octal(at_.mode) + ") may be written to by others than you";
          todo =
              "Make it writable by you alone (chmod go-w), or give KELVO_MCP_SOCKET a socket path in a folder of "
              "your own that only you can write to.";
          break;
        case PathFault::otherOwner:
          detail += " belongs to " + user(at_.owner) + ", not to you (" + user(geteuid()) +
                    "); every folder on the way must be yours or root's, and the socket's own folder yours";
          break;
        case PathFault::otherOwnersLink:
          detail += " is a link of " + user(at_.owner) + ", neither yours nor root's";
          todo = "Give KELVO_MCP_SOCKET a socket path that goes through no link of another user.";
          break;
        case PathFault::socketFolderIsLink:
          detail += ", the socket's own folder, is a symbolic link";
          todo = "Give KELVO_MCP_SOCKET the path in the folder that the link points to.";
          break;
        case PathFault::none: break;
      }
      add("folders", Verdict::fail, detail + "; nothing was read or sent", todo);
      return false;
    }
    if (at_.error) {
      std::string_view todo = "Check KELVO_MCP_SOCKET, or start Kelvo, which makes its folders.";
      if (at_.error == ENOTDIR) todo = "A part of the path is a file, not a folder: check KELVO_MCP_SOCKET.";
      if (at_.error == EACCES || at_.error == EPERM)
        todo =
            "Allow this user to look into every folder on the way (on macOS, allow the app that runs this to "
            "access Kelvo's data when it asks).";
      if (at_.error == ELOOP) todo = "Links on the way lead in a circle: check KELVO_MCP_SOCKET.";
      add("folders", Verdict::fail, "cannot reach " + folder + ": " + std::strerror(at_.error), todo);
      return false;
    }
    struct stat info{};
    fstat(at_.folder.fd(), &info);
    add("folders", Verdict::ok,
        "every folder on the way to " + folder + " is yours or root's, and no one else may change it; " + folder +
            " is yours, mode " + octal(info.st_mode & 07777) + ", and no link");
    return true;
  }

  std::optional<wire::Connection> listenerTaken() {
    struct stat info{};
    if (fstatat(at_.folder.fd(), at_.name.c_str(), &info, 0) != 0 && errno == ENOENT) {
      add("socket", Verdict::fail, "no socket file at " + path(), kStartKelvo);
      return std::nullopt;
    }
    wire::Connection app = connectIn(at_, kBridgeBound);
    if (app.open()) {
      add("socket", Verdict::ok, "a socket is there, and a listener took the connection");
      return app;
    }
    const std::string why = std::strerror(app.error());
    if (wire::isTimeout(app.error()))
      add("socket", Verdict::fail,
          "something listens on " + path() + " but took no connection within " + seconds(kBridgeBound) + " s",
          kRestartKelvo);
    else if (!S_ISSOCK(info.st_mode))
      add("socket", Verdict::fail, path() + " is no socket (" + why + ")",
          "Something else has the socket's name: check KELVO_MCP_SOCKET.");
    else if (app.error() == ECONNREFUSED)
      add("socket", Verdict::fail, "nothing listens on " + path() + " (" + why + ")", kStartKelvo);
    else
      add("socket", Verdict::fail, "cannot connect to " + path() + ": " + why, kRestartKelvo);
    return std::nullopt;
  }

  bool listenerIsYours(const wire::Connection& app) {
    std::optional<uid_t> peer = app.peerUser();
    if (!peer) {
      add("listener", Verdict::fail, "cannot tell whose program listens; nothing was sent", kRestartKelvo);
      return false;
    }
    if (*peer != geteuid()) {
      add("listener", Verdict::fail,
          "the program that listens runs as " + user(*peer) + ", not as you (" + user(geteuid()) +
              "); nothing was sent",
          kOwnFolder);
      return false;
    }
    add("listener", Verdict::ok, "runs as you (" + user(*peer) + ")");
    return true;
  }

  /// The token, read through the socket's folder; a missing one fails this
  /// step but not the exchange, which kelvo-mcp makes without a token too.
  std::optional<std::string> tokenFile() {
    const std::string file = tokenPathFor(path());
    wire::TokenRead read = readTokenBeside(at_);
    std::string problem;
    switch (read.fault) {
      case wire::TokenFault::none:
        add("token file", Verdict::ok,
            file + " is a file of yours of " + std::to_string(read.bytes) + " bytes, within " +
                std::to_string(wire::kTokenFileCap));
        return read.token;
      case wire::TokenFault::unopened:
        problem = read.error == ELOOP ? "is a symbolic link, which is not read"
                                      : std::string("cannot be opened: ") + std::strerror(read.error);
        break;
      case wire::TokenFault::notRegular: problem = "is no regular file"; break;
      case wire::TokenFault::otherOwner: problem = "belongs to another user"; break;
      case wire::TokenFault::tooLarge:
        problem = "holds " + std::to_string(read.bytes) + " bytes, more than " + std::to_string(wire::kTokenFileCap);
        break;
      case wire::TokenFault::unreadable: problem = "cannot be read"; break;
      case wire::TokenFault::notUtf8: problem = "is not UTF-8 text"; break;
      case wire::TokenFault::blank: problem = "holds no token, only white space"; break;
    }
    add("token file", Verdict::fail, file + " " + problem + "; the request goes without a token", kNewToken);
    return std::nullopt;
  }

  void exchange(wire::Connection& app, const std::optional<std::string>& token) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    ExchangeResult result = exchangeOn(app, requestLine("list_projects", {}, token));
    const auto took = Clock::now() - started;
    std::array<char, 32> ms{};
    std::snprintf(ms.data(), ms.size(), "%.1f ms", std::chrono::duration<double, std::milli>(took).count());
    if (!result.line || result.line->empty()) {
      add("exchange", Verdict::fail,
          took >= kBridgeBound ? "list_projects got no answer within " + seconds(kBridgeBound) + " s"
                               : "list_projects got no answer: the connection ended after " + std::string(ms.data()),
          kRestartKelvo);
      return;
    }
    json::Document answer = json::decodeObject(*result.line, result.room);
    if (!answer) {
      add("exchange", Verdict::fail,
          "the answer to list_projects (" + std::to_string(result.line->size()) + " bytes, after " + ms.data() +
              ") is not a JSON object",
          "The program at the socket is not Kelvo, or not one that kelvo-mcp can speak with: update both.");
      return;
    }
    if (const json::Array* projects = answer::dataObjects(*answer, "projects")) {
      add("exchange", Verdict::ok,
          "list_projects answered in " + std::string(ms.data()) + ", listing " + std::to_string(projects->size()) +
              " project(s)");
      return;
    }
    std::string says;
    if (std::optional<std::string_view> error = json::getString(*answer, "error")) {
      says = "; the app says ";
      json::appendString(says, *error);
    }
    add("exchange", Verdict::fail,
        "the answer to list_projects (after " + std::string(ms.data()) + ") holds no list of projects" + says,
        "When the app says the token is wrong, quit Kelvo and start it again; otherwise update Kelvo and kelvo-mcp "
        "to versions that go together.");
  }

  SocketPathOrigin origin_;
  SocketFolder at_;
  std::vector<Step> steps_;
};

constexpr const char* kStepNames[] = {"socket path", "folders", "socket", "listener", "token file", "exchange"};

const char* verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::ok: return "ok";
    case Verdict::fail: return "FAIL";
    case Verdict::skip: break;
  }
  return "skip";
}

/// The steps that ran, then those that did not, each named once.
std::vector<Step> allSteps(std::vector<Step> ran) {
  const std::string stopped = ran.empty() ? "" : ran.back().name;
  for (std::size_t i = ran.size(); i < std::size(kStepNames); ++i)
    ran.push_back(Step{kStepNames[i], Verdict::skip, "not checked: the " + stopped + " step failed", ""});
  return ran;
}

void printLines(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    std::string line = std::string(verdictName(step.verdict)) +
                       std::string(5 - std::strlen(verdictName(step.verdict)), ' ') + step.name + ": " + step.detail +
                       ".";
    if (!step.todo.empty()) line += " " + step.todo;
    std::printf("%s\n", line.c_str());
  }
}

void printJson(const std::string& socketPath, bool answered, const std::vector<Step>& steps) {
  json::Array lines;
  for (const Step& step : steps) {
    json::Object line{{"step", step.name},
                      {"verdict", step.verdict == Verdict::fail ? "fail" : verdictName(step.verdict)},
                      {"detail", text::withValidUtf8(step.detail)}};
    if (!step.todo.empty()) line["todo"] = step.todo;
    lines.push_back(std::move(line));
  }
  json::Object report{{"socket", text::withValidUtf8(socketPath)}, {"ok", answered}, {"steps", std::move(lines)}};
  std::printf("%s\n", json::encode(report).c_str());
}

}  // namespace

int check(int argc, char** argv) {
  bool asJson = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (arg != "--json") {
      complain("check: bad argument " + std::string(arg));
      printUsage(stderr);
      return kUsageError;
    }
    asJson = true;
  }
  Checker checker;
  checker.run();
  const bool answered = checker.answered();
  const std::vector<Step> steps = allSteps(std::move(checker.steps()));
  if (asJson)
    printJson(checker.path(), answered, steps);
  else
    printLines(steps);
  if (std::fflush(stdout) != 0) return 1;
  return answered ? 0 : 1;
}

}  // namespace kelvo::standin

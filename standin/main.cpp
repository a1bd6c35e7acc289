// kelvo-standin: plays the Kelvo companion app on any machine, for tests and
// for trying kelvo-mcp without the app. It listens on the socket that kelvo-mcp
// connects to, keeps a fresh access token in the file beside it, and answers
// one JSON line per connection, many connections at once, from an in-memory
// store. `--fault` makes every answer go wrong in one chosen way, and `decide`
// records a user's decision on a surfaced card, as a person clicking in the app
// would.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/paths.h"
#include "bridge/wire.h"
#include "json/json.h"
#include "standin/connections.h"
#include "standin/store.h"
#include "text/unicode.h"

namespace {

using namespace kelvo;

// Set by the signal handler, read by every thread: lock-free, so safe in both.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) { stopRequested = true; }

constexpr wire::Bound kExchangeBound = std::chrono::seconds(10);  // a stuck peer holds us no longer than this
// A client sends its request as soon as it has connected: one that has not
// sent a whole line within this is idle, or trickling bytes, and is let go.
constexpr wire::Bound kRequestLineBound = std::chrono::seconds(2);
constexpr int kPollMilliseconds = 200;  // how soon a stop signal, or a deadline, is noticed
constexpr wire::Bound kProbeBound = std::chrono::seconds(1);  // how long a connect to an old socket may take
constexpr int kListenBacklog = 128;  // the most macOS takes
constexpr std::size_t kMostConnections = 256;  // served at once; more wait for a thread, within their deadline
// Connected but silent, each costs a descriptor and a place in poll()'s list;
// beyond this many the one that has waited longest is let go.
constexpr std::size_t kMostWaiting = 1024;
// Far above any real request (a memo of many megabytes), and low enough that a
// runaway client cannot take all memory.
constexpr std::size_t kMostRequestBytes = std::size_t{256} << 20;
// Fixed answers that need no memory to send.
constexpr std::string_view kTooLargeLine =
    R"json({"success":false,"error":"요청이 너무 큽니다 (256 MiB 초과)"})json"
    "\n";
constexpr std::string_view kOutOfMemoryLine =
    R"json({"success":false,"error":"요청을 처리하지 못했습니다 (메모리 부족)"})json"
    "\n";
constexpr auto kSplitPause = std::chrono::milliseconds(200);
constexpr std::size_t kTokenBytes = 16;
constexpr int kUsageError = 2;

enum class Fault { none, close, noNewline, split, twoLines, array, notJson, hang };

struct FaultName {
  std::string_view name;
  Fault fault;
};
constexpr FaultName kFaults[] = {
    {"close", Fault::close}, {"no-newline", Fault::noNewline}, {"split", Fault::split}, {"two-lines", Fault::twoLines},
    {"array", Fault::array}, {"not-json", Fault::notJson},     {"hang", Fault::hang},
};

void complain(const std::string& message) {
  std::fprintf(stderr, "kelvo-standin: %s\n", message.c_str());
  std::fflush(stderr);
}

std::string describeErrno(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string octal(unsigned mode) {
  std::array<char, 16> digits{};
  std::snprintf(digits.data(), digits.size(), "%04o", mode);
  return digits.data();
}

void printUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: kelvo-standin [--socket PATH] [--fault MODE]\n"
               "       kelvo-standin decide [--socket PATH] SURFACE_ID DECISION [--route KEY] [--note TEXT]\n"
               "       kelvo-standin paths\n"
               "       kelvo-standin --help\n"
               "\n"
               "Plays the Kelvo app for kelvo-mcp: listens on PATH, writes a fresh access token to\n"
               "the file mcp-token beside it, and answers every request from memory until SIGINT or\n"
               "SIGTERM, which remove both files and the folders it made for them (when empty).\n"
               "PATH defaults to the path kelvo-mcp uses: $KELVO_MCP_SOCKET, else the app's\n"
               "container under the home directory of the user database (not $HOME); here\n"
               "  %s\n"
               "\n"
               "  --fault MODE  answer every connection wrongly, to exercise the client:\n"
               "                close       read the request, close without answering\n"
               "                no-newline  the answer without its line feed\n"
               "                split       the answer line in two writes, 200 ms apart\n"
               "                two-lines   the answer line, then a second line\n"
               "                array       [1,2]\n"
               "                not-json    a line that is not JSON\n"
               "                hang        never answer; hold the connection until the client closes it\n"
               "\n"
               "decide records the user's decision on a surfaced card; kelvo_surface_responses\n"
               "then returns it. It prints the answer line and exits 0 when the answer is a success,\n"
               "1 otherwise.\n"
               "\n"
               "paths prints where kelvo-mcp looks for the app, one \"name value\" line each: the app's\n"
               "container folder, whether it is there (absent, present, or unknown when it cannot\n"
               "be looked at), and the socket path.\n"
               "\n"
               "Try it:\n"
               "  kelvo-standin --socket /tmp/kelvo/kelvo.sock &\n"
               "  KELVO_MCP_SOCKET=/tmp/kelvo/kelvo.sock kelvo-mcp\n",
               processSocketPath().c_str());
}

/// The address of `path`; absent (with a message) when it does not fit.
std::optional<sockaddr_un> socketAddress(const std::string& path) {
  std::optional<sockaddr_un> address = path.empty() ? std::nullopt : wire::unixAddress(path);
  if (!address)
    complain("socket path is " + std::to_string(path.size()) + " bytes; a Unix socket address here holds at most " +
             std::to_string(sizeof(sockaddr_un::sun_path) - 1) + ": " + path);
  return address;
}

// ---------------------------------------------------------------------------
// Setting up: the directory, the token file and the socket.

/// The folders that the stand-in made for its socket, removed again when it
/// stops: a folder left behind on the app's container path would look like
/// an installed app to whoever checks for one. Only a folder made here goes,
/// only while it is empty and still the one made (its device and inode; a
/// folder's status-change time moves with every file put into it), and the
/// deepest first. A folder that was there before is never touched.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders() {
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
      struct stat info {};
      if (lstat(folder->path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == folder->device &&
          info.st_ino == folder->inode)
        rmdir(folder->path.c_str());  // fails, as it should, on a folder that is not empty
    }
  }

  /// mkdir -p; the directories it creates are the user's alone (the umask is
  /// 077 by now, so each is made 0700 exactly).
  bool make(const std::string& directory) {
    for (std::size_t pos = 1;; ++pos) {
      pos = directory.find('/', pos);
      std::string prefix = directory.substr(0, pos);
      if (mkdir(prefix.c_str(), 0700) == 0) {
        struct stat info {};
        if (lstat(prefix.c_str(), &info) == 0) made_.push_back(Folder{prefix, info.st_dev, info.st_ino});
      } else if (errno != EEXIST) {
        complain(describeErrno("cannot create directory " + prefix, errno));
        return false;
      }
      if (pos == std::string::npos) break;
    }
    return true;
  }

 private:
  struct Folder {
    std::string path;
    dev_t device;
    ino_t inode;
  };
  std::vector<Folder> made_;  // outermost first
};

/// Whoever may change the socket's folder can put their own socket and token
/// in place of ours, and have the token and every request sent to them. So
/// the folder must be a real directory (not a symbolic link to one) of this
/// user's, which nobody else may write to: the rule kelvo-mcp applies too.
bool folderIsOurs(const std::string& directory) {
  const wire::FolderCheck check = wire::checkFolder(directory);
  std::string problem;
  switch (check.fault) {
    case wire::FolderFault::none:
      return true;
    case wire::FolderFault::unseen:
      problem = std::strerror(check.error);
      break;
    case wire::FolderFault::link:
      problem = "it is a symbolic link";
      break;
    case wire::FolderFault::notDirectory:
      problem = "it is not a directory";
      break;
    case wire::FolderFault::otherOwner:
      problem = "it belongs to user " + std::to_string(check.owner) + ", not to this user (" +
                std::to_string(geteuid()) + ")";
      break;
    case wire::FolderFault::othersMayWrite:
      problem = "others may write to it (mode " + octal(check.mode) + ")";
      break;
  }
  complain("refusing the socket folder " + directory + ": " + problem +
           "; give a socket path in a folder of your own that only you can write to");
  return false;
}

std::optional<std::string> randomToken() {
  std::array<unsigned char, kTokenBytes> bytes{};
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    complain(describeErrno("cannot open /dev/urandom", errno));
    return std::nullopt;
  }
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got < bytes.size()) {
    complain("cannot read /dev/urandom");
    return std::nullopt;
  }
  return standin::lowerHex(bytes);
}

/// Which file a path named when we made it, so that at exit we remove only
/// what is still ours, and not what someone has put in its place since. The
/// device and inode alone do not tell: a file made after ours was removed
/// often gets its inode number. Its status-change time tells them apart.
struct FileId {
  dev_t device;
  ino_t inode;
  timespec changed;
};

FileId idOf(const struct stat& info) {
#ifdef __APPLE__
  return FileId{info.st_dev, info.st_ino, info.st_ctimespec};
#else
  return FileId{info.st_dev, info.st_ino, info.st_ctim};
#endif
}

bool operator==(const FileId& a, const FileId& b) {
  return a.device == b.device && a.inode == b.inode && a.changed.tv_sec == b.changed.tv_sec &&
         a.changed.tv_nsec == b.changed.tv_nsec;
}

std::optional<FileId> idAt(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  return idOf(info);
}

void removeIfOurs(const std::string& path, const std::optional<FileId>& ours) {
  if (ours && idAt(path) == ours) unlink(path.c_str());
}

/// Writes the token into a private temporary file beside `path` and renames
/// it into place, so that a reader never sees a half-written token. mkstemp
/// makes the file 0600 (and the umask is 077), so no other user can read it
/// at any moment. The file written, or absent (with a message).
std::optional<FileId> writeTokenFile(const std::string& path, const std::string& token) {
  std::string pattern = directoryPart(path) + "/.mcp-token.XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    complain(describeErrno("cannot create a token file in " + directoryPart(path), errno));
    return std::nullopt;
  }
  std::string content = token + "\n";
  bool written =
      fchmod(fd, 0600) == 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  int error = errno;
  written = close(fd) == 0 && written;
  // Taken after the rename, which changes the file's status-change time.
  if (written && rename(temp.data(), path.c_str()) == 0) {
    if (auto id = idAt(path)) return id;
    complain(describeErrno("cannot inspect the token file " + path, errno));
    return std::nullopt;
  }
  if (written) error = errno;
  unlink(temp.data());
  complain(describeErrno("cannot write the token file " + path, error));
  return std::nullopt;
}

/// Removes a socket file that nobody listens on any more: one whose connect
/// is refused. Anything else at the path is left alone, also a socket whose
/// connect does not get through in time (a busy listener is still alive).
bool clearStaleSocket(const std::string& path, const sockaddr_un& address) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    complain(describeErrno("cannot inspect " + path, errno));
    return false;
  }
  if (!S_ISSOCK(info.st_mode)) {
    complain(path + " exists and is not a socket; leaving it alone");
    return false;
  }
  wire::Connection probe = wire::Connection::to(address, kProbeBound);
  if (probe.open()) {
    complain("something is already listening on " + path);
    return false;
  }
  if (probe.error() == ENOENT) return true;  // removed since we looked
  if (probe.error() != ECONNREFUSED) {
    if (wire::isTimeout(probe.error()))
      complain("something listens on " + path + " but is too busy to accept; leaving it alone");
    else
      complain(describeErrno("cannot tell whether " + path + " is in use", probe.error()) + "; leaving it alone");
    return false;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    complain(describeErrno("cannot remove the stale socket " + path, errno));
    return false;
  }
  return true;
}

void installSignalHandlers() {
  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no SA_RESTART: the accept loop's poll returns EINTR and sees the flag
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // Writes to a vanished client must not end the process; send already
  // avoids SIGPIPE, this covers every other write.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

// ---------------------------------------------------------------------------
// Answering one connection.

/// What the threads of all connections share. The store answers one request
/// at a time.
struct App {
  std::mutex storeMutex;
  standin::Store store;
  std::string token;
  Fault fault = Fault::none;
};

/// The answer to one request line, as JSON text without its line feed.
/// Throws std::bad_alloc when memory runs out.
std::string answerLine(std::string_view request, App& app) {
  auto decoded = json::decodeObject(request);
  if (!decoded) return json::encode(standin::failure("요청이 JSON 객체가 아닙니다"));
  if (json::getString(*decoded, "token") != std::string_view(app.token))
    return json::encode(standin::failure("토큰이 올바르지 않습니다 (invalid token)"));
  json::Object answer;
  {
    std::lock_guard lock(app.storeMutex);
    answer = app.store.answer(*decoded);
  }
  return json::encode(answer);
}

/// Keeps a connection open without answering until the client closes it.
void holdUntilClosed(int fd) {
  std::array<char, 4096> sink{};
  while (!stopRequested) {
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, kPollMilliseconds) <= 0) continue;
    ssize_t n = recv(fd, sink.data(), sink.size(), 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
  }
}

/// Reads the request and answers it; runs on the connection's own thread.
void answerConnection(wire::Connection& client, standin::Watch& watch, App& app) {
  wire::LineRead request = client.readLine(kMostRequestBytes);
  // Cut off at the deadline or by a stop, the request may be incomplete.
  if (watch.cut()) return;
  watch.requestRead();
  if (request.error == EMSGSIZE) {
    client.send(kTooLargeLine);
    return;
  }
  if (request.error) return;  // timed out or failed: nobody is waiting for an answer

  // These modes answer nothing usable, so the request does not reach the store.
  const Fault fault = app.fault;
  switch (fault) {
    case Fault::close:
      return;
    case Fault::array:
      client.send("[1,2]\n");
      return;
    case Fault::notJson:
      client.send("this is not json\n");
      return;
    case Fault::hang:
      watch.holdOpen();
      holdUntilClosed(client.fd());
      return;
    default:
      break;
  }

  std::string line = answerLine(request.line, app);
  switch (fault) {
    case Fault::noNewline:
      client.send(line);
      return;
    case Fault::split: {
      line.push_back('\n');
      std::size_t half = line.size() / 2;
      if (client.send(std::string_view(line).substr(0, half)) != 0) return;
      std::this_thread::sleep_for(kSplitPause);
      client.send(std::string_view(line).substr(half));
      return;
    }
    case Fault::twoLines:
      client.send(line + "\n" + R"({"success":false,"error":"second line"})" + "\n");
      return;
    default:
      line.push_back('\n');
      client.send(line);  // a client that already left is no concern of ours
  }
}

void serveConnection(wire::Connection& client, standin::Watch& watch, App& app) {
  try {
    answerConnection(client, watch, app);
  } catch (const std::exception&) {
    // Out of memory while reading the request or building the answer; no
    // byte has been sent yet, and the fixed text needs no memory.
    client.send(kOutOfMemoryLine);
  }
}

int serve(const std::string& path, Fault fault) {
  installSignalHandlers();
  auto address = socketAddress(path);
  if (!address) return 1;
  // The server finds the token beside the socket; a bare file name has no
  // directory to put it in.
  if (path.find('/') == std::string::npos) {
    complain("give the socket path with a directory, e.g. ./" + path);
    return 1;
  }
  const std::string tokenPath = tokenPathFor(path);
  // Everything made from here on (folders, the token file, the socket) is this
  // user's alone from the moment it exists, whatever umask we were started with.
  umask(077);
  const std::string directory = directoryPart(path);
  MadeFolders folders;  // removed on every way out, after the socket and the token file
  if (!folders.make(directory) || !folderIsOurs(directory) || !clearStaleSocket(path, *address)) return 1;
  auto token = randomToken();
  std::optional<FileId> tokenFile = token ? writeTokenFile(tokenPath, *token) : std::nullopt;
  if (!tokenFile) return 1;

  int listener = wire::listenUnix(*address, kListenBacklog);
  if (listener < 0) {
    complain(describeErrno("cannot listen on " + path, errno));
    removeIfOurs(tokenPath, tokenFile);
    return 1;
  }
  chmod(path.c_str(), 0600);  // the token guards the requests; this keeps others from even connecting
  const std::optional<FileId> socketFile = idAt(path);  // after the chmod, which changes it
  std::fprintf(stderr, "kelvo-standin: listening on %s\n", path.c_str());
  std::fflush(stderr);

  App app;
  app.token = std::move(*token);
  app.fault = fault;
  standin::Connections connections(kMostConnections, kMostWaiting, {kRequestLineBound, kExchangeBound},
                                   [&app](wire::Connection& client, standin::Watch& watch) {
                                     serveConnection(client, watch, app);
                                   });
  while (!stopRequested) {
    connections.tick();
    if (!connections.poll(listener, kPollMilliseconds)) continue;  // timeout, a signal, or only clients to serve
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) {
      // Out of descriptors: let the longest silent client go, or, with none,
      // wait instead of spinning on a listener that stays readable.
      if ((errno == EMFILE || errno == ENFILE) && !connections.shedWaiting())
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
      continue;
    }
    connections.admit(connection);
  }
  connections.stopAll();

  close(listener);
  removeIfOurs(path, socketFile);
  removeIfOurs(tokenPath, tokenFile);
  return 0;
}

// ---------------------------------------------------------------------------
// decide: the client side, for a person or a test.

/// A decision as the command line gives it.
struct Decision {
  std::optional<std::string> socketPath, routeKey, note;
  std::string surfaceId, decision;
};

/// The decision on decide's command line; absent with the exit status when
/// the command ends here (help shown, or a usage error).
std::optional<Decision> parseDecision(int argc, char** argv, int& exitStatus) {
  Decision parsed;
  std::vector<std::string> positional;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      exitStatus = 0;
      return std::nullopt;
    }
    bool ok = true;
    if (arg == "--socket")
      ok = value(parsed.socketPath);
    else if (arg == "--route")
      ok = value(parsed.routeKey);
    else if (arg == "--note")
      ok = value(parsed.note);
    else if (arg.size() > 1 && arg.front() == '-')
      ok = false;
    else
      positional.emplace_back(arg);
    if (!ok) {
      complain("decide: bad option " + std::string(arg));
      printUsage(stderr);
      exitStatus = kUsageError;
      return std::nullopt;
    }
  }
  exitStatus = kUsageError;
  if (positional.size() != 2) {
    complain("decide: give SURFACE_ID and DECISION");
    printUsage(stderr);
    return std::nullopt;
  }
  parsed.surfaceId = positional[0];
  parsed.decision = positional[1];
  if (!text::isValidUtf8(parsed.surfaceId) || !text::isValidUtf8(parsed.decision) ||
      !text::isValidUtf8(parsed.routeKey.value_or("")) || !text::isValidUtf8(parsed.note.value_or(""))) {
    complain("decide: arguments must be UTF-8 text");
    return std::nullopt;
  }
  return parsed;
}

/// The record_response request line for `decision`, with its line feed.
std::string decisionLine(const Decision& decision, const std::string& token) {
  json::Object request{
      {"action", "record_response"}, {"surfaceId", decision.surfaceId}, {"decision", decision.decision}};
  if (decision.routeKey) request["routeKey"] = *decision.routeKey;
  if (decision.note) request["note"] = *decision.note;
  request["token"] = token;
  return json::encode(request) + "\n";
}

int decide(int argc, char** argv) {
  int exitStatus = 0;
  std::optional<Decision> decision = parseDecision(argc, argv, exitStatus);
  if (!decision) return exitStatus;

  const std::string socketPath = decision->socketPath.value_or(processSocketPath());
  const std::string tokenPath = tokenPathFor(socketPath);
  auto address = socketAddress(socketPath);
  if (!address) return 1;
  auto token = wire::readTokenFile(tokenPath);
  if (!token) {
    complain("no token in " + tokenPath + "; is kelvo-standin running on " + socketPath + "?");
    return 1;
  }

  std::string line;
  try {
    line = decisionLine(*decision, *token);
  } catch (const std::exception&) {
    complain("decide: out of memory");
    return 1;
  }

  wire::Connection app = wire::Connection::to(*address, kExchangeBound);
  if (!app.open()) {
    complain(describeErrno("cannot connect to " + socketPath, app.error()));
    return 1;
  }
  // The line carries the token: a socket that another user's program holds is told nothing.
  if (!app.peerIsOwnUser()) {
    complain(socketPath + " is held by another user's program; nothing was sent");
    return 1;
  }
  app.send(line);
  wire::LineRead answer = app.readLine(wire::kNoCap);
  if (answer.error) {
    complain("no answer from " + socketPath);
    return 1;
  }
  std::fprintf(stdout, "%s\n", answer.line.c_str());
  std::fflush(stdout);
  auto decoded = json::decodeObject(answer.line);
  return decoded && json::getBool(*decoded, "success") == true ? 0 : 1;
}

// ---------------------------------------------------------------------------
// paths: what kelvo-mcp would use here, for scripts that decide whether an app
// can be there at all.

int printPaths(int extraArgs) {
  if (extraArgs != 0) {
    complain("paths takes no arguments");
    printUsage(stderr);
    return kUsageError;
  }
  const std::string container = processContainerPath();
  struct stat info {};
  // Only a folder that is surely missing counts as absent; a refused look does not.
  const char* state = "present";
  if (lstat(container.c_str(), &info) != 0) state = errno == ENOENT || errno == ENOTDIR ? "absent" : "unknown";
  std::printf("container %s\ncontainer-state %s\nsocket %s\n", container.c_str(), state, processSocketPath().c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "decide") return decide(argc - 2, argv + 2);
  if (argc > 1 && std::string_view(argv[1]) == "paths") return printPaths(argc - 2);
  std::optional<std::string> path;
  Fault fault = Fault::none;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (arg == "--socket" && i + 1 < argc) {
      path = argv[++i];
      continue;
    }
    if (arg == "--fault" && i + 1 < argc) {
      std::string_view mode = argv[++i];
      bool known = false;
      for (const FaultName& entry : kFaults)
        if (entry.name == mode) fault = entry.fault, known = true;
      if (known) continue;
      complain("unknown fault mode " + std::string(mode));
    } else {
      complain("bad argument " + std::string(arg));
    }
    printUsage(stderr);
    return kUsageError;
  }
  return serve(path.value_or(processSocketPath()), fault);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    // Only allocation can throw here (strings, std::function); fail loudly, not with a trace.
    complain(std::string("fatal: ") + e.what());
    return 1;
  }
}

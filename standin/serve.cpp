#include "standin/serve.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "bridge/paths.h"
#include "bridge/wire.h"
#include "json/decode.h"
#include "json/encode.h"
#include "json/read.h"
#include "standin/connections.h"
#include "standin/messages.h"
#include "standin/request.h"
#include "standin/setup.h"
#include "standin/store.h"

namespace kelvo::standin {

namespace {

// Set by the signal handler, read by every thread: lock-free, so safe in both.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) { stopRequested = true; }

// A client sends its request as soon as it has connected: one that has not
// sent a whole line within the idle bound of its service is idle, or
// trickling bytes, and is let go, unless it keeps sending at this rate on
// average: a large request (a memo of many megabytes) on a busy machine,
// which the exchange's bound still limits. One that sent a mebibyte and then
// stalls, or trickles on, is let go at the idle bound as an idle one is.
constexpr std::size_t kSendingRate = std::size_t{1} << 20;  // bytes a second
constexpr int kPollMilliseconds = 200;  // how soon a stop signal, or a deadline, is noticed
constexpr int kListenBacklog = 128;  // the most macOS takes
constexpr std::size_t kMostConnections = 256;  // served at once; more wait for a thread, within their deadline
// Connected but silent, each costs a descriptor and a place in poll()'s list;
// beyond this many the one that has waited longest is let go.
constexpr std::size_t kMostWaiting = 1024;
// Far above any real request (a memo of many megabytes), and low enough that a
// runaway client cannot take all memory.
constexpr std::size_t kMostRequestBytes = std::size_t{256} << 20;
// Fixed answers that need no memory to send.
constexpr std::string_view kTooLargeLine = R"json({"success":false,"error":"요청이 너무 큽니다 (256 MiB 초과)"})json"
                                           "\n";
constexpr std::string_view kOutOfMemoryLine =
    R"json({"success":false,"error":"요청을 처리하지 못했습니다 (메모리 부족)"})json"
    "\n";
constexpr auto kSplitPause = std::chrono::milliseconds(200);

struct FaultName {
  std::string_view name;
  Fault fault;
};
constexpr FaultName kFaults[] = {
    {"close", Fault::close}, {"no-newline", Fault::noNewline}, {"split", Fault::split}, {"two-lines", Fault::twoLines},
    {"array", Fault::array}, {"not-json", Fault::notJson},     {"hang", Fault::hang},
};

void installSignalHandlers() {
  struct sigaction stop{};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no SA_RESTART: the accept loop's poll returns EINTR and sees the flag
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // Writes to a vanished client must not end the process; send already
  // avoids SIGPIPE, this covers every other write.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

/// What the threads of all connections share. The store answers one request
/// at a time.
struct App {
  explicit App(std::size_t requestMemory)
      : requestMemory(requestMemory),
        overAllowanceLine(json::encode(failure("동시에 받는 요청이 너무 큽니다 (합계 " +
                                               std::to_string(requestMemory >> 20) + " MiB 초과)")) +
                          "\n") {}
  std::mutex storeMutex;
  Store store;
  std::string token;
  Fault fault = Fault::none;
  RequestMemory requestMemory;
  // The answer to a client whose line would take more of the request memory
  // than is left, made before it is needed.
  const std::string overAllowanceLine;
};

/// The answer to one request line, as JSON text without its line feed.
/// Throws std::bad_alloc when memory runs out.
std::string answerLine(std::string_view request, App& app) {
  auto decoded = json::decodeObject(request);
  if (!decoded) return json::encode(failure("요청이 JSON 객체가 아닙니다"));
  if (json::getString(*decoded, "token") != std::string_view(app.token))
    return json::encode(failure("토큰이 올바르지 않습니다 (invalid token)"));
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
void answerConnection(wire::Connection& client, Watch& watch, App& app) {
  Request request(app.requestMemory);
  request.read(client, kMostRequestBytes, [&](std::size_t received) { watch.received(received); });
  // Cut off at the deadline or by a stop, the request may be incomplete.
  if (watch.cut()) return;
  watch.requestRead();
  if (request.error() == EMSGSIZE || request.error() == ENOBUFS) {
    const std::string_view refusal = request.error() == EMSGSIZE ? kTooLargeLine : app.overAllowanceLine;
    request.release();
    client.send(refusal);
    return;
  }
  if (request.error()) return;  // timed out or failed: nobody is waiting for an answer

  // These modes answer nothing usable, so the request does not reach the store.
  const Fault fault = app.fault;
  switch (fault) {
    case Fault::close: return;
    case Fault::array: client.send("[1,2]\n"); return;
    case Fault::notJson: client.send("this is not json\n"); return;
    case Fault::hang:
      watch.holdOpen();
      holdUntilClosed(client.fd());
      return;
    default: break;
  }

  std::string line = answerLine(request.line(), app);
  request.release();  // its memory goes back before the client hears the answer
  switch (fault) {
    case Fault::noNewline: client.send(line); return;
    case Fault::split: {
      line.push_back('\n');
      std::size_t half = line.size() / 2;
      if (client.send(std::string_view(line).substr(0, half)) != 0) return;
      std::this_thread::sleep_for(kSplitPause);
      client.send(std::string_view(line).substr(half));
      return;
    }
    case Fault::twoLines: client.send(line + "\n" + R"({"success":false,"error":"second line"})" + "\n"); return;
    default: line.push_back('\n'); client.send(line);  // a client that already left is no concern of ours
  }
}

void serveConnection(wire::Connection& client, Watch& watch, App& app) {
  try {
    answerConnection(client, watch, app);
  } catch (const std::exception&) {
    // Out of memory while reading the request or building the answer; no
    // byte has been sent yet, and the fixed text needs no memory.
    client.send(kOutOfMemoryLine);
  }
}

}  // namespace

std::optional<Fault> faultNamed(std::string_view name) {
  for (const FaultName& entry : kFaults)
    if (entry.name == name) return entry.fault;
  return std::nullopt;
}

int serve(const std::string& path, const ServeOptions& options) {
  installSignalHandlers();
  std::string why;
  auto address = socketAddress(path, why);
  if (!address) {
    complain(why);
    return 1;
  }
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
  SocketLock lock;      // held until the end, and removed before the folders
  if (!folders.make(directory, why) || !folderIsOurs(directory, why) || !lock.take(path, why) ||
      !clearStaleSocket(path, *address, lock.recorded(), why)) {
    complain(why);
    return 1;
  }
  std::optional<std::string> token = randomToken(why);
  std::optional<FileId> tokenFile = token ? writeTokenFile(tokenPath, *token, why) : std::nullopt;
  if (!tokenFile) {
    complain(why);
    return 1;
  }

  int listener = wire::listenUnix(*address, kListenBacklog);
  if (listener < 0) {
    complain(describeErrno("cannot listen on " + path, errno));
    removeIfOurs(tokenPath, tokenFile);
    return 1;
  }
  chmod(path.c_str(), 0600);  // the token guards the requests; this keeps others from even connecting
  const std::optional<FileId> socketFile = idAt(path);  // after the chmod, which changes it
  if (socketFile) lock.record(*socketFile);
  std::fprintf(stderr, "kelvo-standin: listening on %s\n", path.c_str());
  std::fflush(stderr);

  App app(options.requestMemory);
  app.token = std::move(*token);
  app.fault = options.fault;
  Connections connections(kMostConnections, kMostWaiting, {options.idleBound, kSendingRate, kExchangeBound},
                          [&app](wire::Connection& client, Watch& watch) { serveConnection(client, watch, app); });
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

}  // namespace kelvo::standin

// The stand-in companion app: its store action by action, and the real
// kelvo-standin process over a real Unix socket (token file, token check,
// decide, the fault modes, and clean-up on SIGTERM).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standin/store.h"
#include "json/json.h"

namespace {

using kelvo::json::Array;
using kelvo::json::Object;
using kelvo::standin::Store;
namespace json = kelvo::json;

Object parse(std::string_view text) {
  auto object = json::decodeObject(text);
  EXPECT_TRUE(object) << text;
  return object.value_or(Object());
}

bool succeeded(const Object& answer) { return json::getBool(answer, "success") == true; }

std::string dataString(const Object& answer, std::string_view key) {
  const Object* data = json::getObject(answer, "data");
  auto value = data ? json::getString(*data, key) : std::nullopt;
  return value ? std::string(*value) : "<absent>";
}

std::string errorText(const Object& answer) { return std::string(json::getString(answer, "error").value_or("")); }

const Array& dataArray(const Object& answer, std::string_view key) {
  static const Array empty;
  const Object* data = json::getObject(answer, "data");
  const Array* array = data ? json::getArray(*data, key) : nullptr;
  EXPECT_TRUE(array) << json::encode(answer);
  return array ? *array : empty;
}

bool isLowerHex(std::string_view s, std::size_t length) {
  return s.size() == length && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Store

struct Todos {
  Store store{42};
  std::string milk, bread, call;  // ids; "Call mom" is completed

  Todos() {
    milk = dataString(store.answer(parse(R"({"action":"create_todo","title":"Buy milk"})")), "id");
    bread = dataString(store.answer(parse(R"({"action":"create_todo","title":"Buy bread"})")), "id");
    call = dataString(store.answer(parse(R"({"action":"create_todo","title":"Call mom"})")), "id");
    store.answer(parse(R"({"action":"complete_todo","title":"Call mom"})"));
  }
};

TEST(StandinStore, UpdateCompleteAndDeleteFindTheSameTodo) {
  struct Case {
    const char* name;
    std::function<Object(const Todos&)> request;
    const char* found;  // title of the todo acted on; nullptr when none may be chosen
    std::vector<std::string> errorParts;
  };
  auto byId = [](std::function<std::string(const Todos&)> id) {
    return [id](const Todos& t) { return Object{{"id", id(t)}}; };
  };
  auto byTitle = [](const char* title) { return [title](const Todos&) { return Object{{"title", title}}; }; };
  const Case cases[] = {
      {"whole id", byId([](const Todos& t) { return t.milk; }), "Buy milk", {}},
      {"first 8 characters", byId([](const Todos& t) { return t.bread.substr(0, 8); }), "Buy bread", {}},
      {"7 characters are no id", byId([](const Todos& t) { return t.bread.substr(0, 7); }), nullptr, {}},
      {"9 characters are no id", byId([](const Todos& t) { return t.bread.substr(0, 9); }), nullptr, {}},
      {"empty id", byId([](const Todos&) { return std::string(); }), nullptr, {}},
      {"a completed todo by its id", byId([](const Todos& t) { return t.call; }), "Call mom", {}},
      {"part of a title", byTitle("milk"), "Buy milk", {}},
      {"title is case-sensitive", byTitle("buy"), nullptr, {"buy"}},
      {"several titles match", byTitle("Buy"), nullptr, {"2", "Buy milk", "Buy bread"}},
      {"completed todos are not found by title", byTitle("Call"), nullptr, {"Call"}},
      {"id wins over title",
       [](const Todos& t) {
         return Object{{"id", t.bread}, {"title", "milk"}};
       },
       "Buy bread",
       {}},
      {"neither id nor title", [](const Todos&) { return Object(); }, nullptr, {}},
  };
  for (const Case& c : cases) {
    for (const char* action : {"update_todo", "complete_todo", "delete_todo"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + action);
      Todos todos;
      Object request = c.request(todos);
      request["action"] = action;
      Object answer = todos.store.answer(request);
      if (c.found) {
        EXPECT_TRUE(succeeded(answer)) << json::encode(answer);
        EXPECT_EQ(dataString(answer, "title"), c.found);
        continue;
      }
      EXPECT_FALSE(succeeded(answer)) << json::encode(answer);
      std::string error = errorText(answer);
      EXPECT_FALSE(error.empty());
      // The error names what was searched for.
      if (auto id = json::getString(request, "id"); id && !id->empty()) {
        EXPECT_NE(error.find(*id), std::string::npos) << error;
      }
      for (const std::string& part : c.errorParts) EXPECT_NE(error.find(part), std::string::npos) << error;
      // Nothing changed: both open todos are still listed.
      EXPECT_EQ(dataArray(todos.store.answer(parse(R"({"action":"list_todos"})")), "todos").size(), 2u);
    }
  }
}

TEST(StandinStore, TodosChangeAsTheActionsSay) {
  Store store;
  Object first = store.answer(
      parse(R"({"action":"create_todo","title":"보고서","project":"회사","dueDate":"2025-03-01","priority":"high"})"));
  Object second = store.answer(parse(R"({"action":"create_todo","title":"Water plants"})"));
  ASSERT_TRUE(succeeded(first));
  ASSERT_TRUE(succeeded(second));
  EXPECT_EQ(dataString(first, "title"), "보고서");
  std::string a = dataString(first, "id"), b = dataString(second, "id");
  EXPECT_TRUE(isLowerHex(a, 32)) << a;
  EXPECT_TRUE(isLowerHex(b, 32)) << b;
  EXPECT_NE(a, b);

  auto list = [&] { return Array(dataArray(store.answer(parse(R"({"action":"list_todos"})")), "todos")); };
  // Creation order; "project" and "dueDate" only where the todo has them.
  Array listed = list();
  ASSERT_EQ(listed.size(), 2u);
  Object withId = parse(R"({"title":"보고서","project":"회사","dueDate":"2025-03-01"})");
  withId["id"] = a;
  EXPECT_EQ(listed[0], withId);
  EXPECT_EQ(listed[1], Object({{"id", b}, {"title", "Water plants"}}));

  Object updated = store.answer(Object{
      {"action", "update_todo"}, {"id", b.substr(0, 8)}, {"newTitle", "Water all plants"}, {"dueDate", "2025-04-01"}});
  EXPECT_TRUE(succeeded(updated));
  EXPECT_EQ(dataString(updated, "title"), "Water all plants");
  EXPECT_EQ(dataString(updated, "id"), b);
  EXPECT_EQ(list()[1], Object({{"id", b}, {"title", "Water all plants"}, {"dueDate", "2025-04-01"}}));

  // Completing hides a todo from the list; it can no longer be found by title.
  EXPECT_TRUE(succeeded(store.answer(parse(R"({"action":"complete_todo","title":"보고"})"))));
  ASSERT_EQ(list().size(), 1u);
  EXPECT_FALSE(succeeded(store.answer(parse(R"({"action":"complete_todo","title":"보고"})"))));

  // Deleting removes it altogether: not even its id finds it again.
  EXPECT_TRUE(succeeded(store.answer(Object{{"action", "delete_todo"}, {"id", b}})));
  EXPECT_TRUE(list().empty());
  EXPECT_FALSE(succeeded(store.answer(Object{{"action", "delete_todo"}, {"id", b}})));

  for (const char* bad : {R"({"action":"create_todo"})", R"({"action":"create_todo","title":7})"}) {
    SCOPED_TRACE(bad);
    Object answer = store.answer(parse(bad));
    EXPECT_FALSE(succeeded(answer));
    EXPECT_FALSE(errorText(answer).empty());
  }
  EXPECT_TRUE(list().empty());
}

TEST(StandinStore, ProjectsAreCreatedOncePerName) {
  Store store;
  struct Case {
    const char* request;
    bool success;
    bool existed;
  };
  const Case cases[] = {
      {R"({"action":"create_project","name":"Home","type":"area","color":"#ff0000"})", true, false},
      {R"({"action":"create_project","name":"Home","color":"#00ff00"})", true, true},
      {R"({"action":"create_project","name":"home"})", true, false},
      {R"({"action":"create_project","name":"Sprint","startDate":"2025-01-01","endDate":"2025-01-14"})", true, false},
      {R"({"action":"create_project"})", false, false},
      {R"({"action":"create_project","name":""})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Object answer = store.answer(parse(c.request));
    ASSERT_EQ(succeeded(answer), c.success) << json::encode(answer);
    if (!c.success) continue;
    const Object* data = json::getObject(answer, "data");
    ASSERT_TRUE(data);
    EXPECT_EQ(json::getBool(*data, "existed"), c.existed);
    EXPECT_EQ(json::getString(*data, "name"), json::getString(parse(c.request), "name"));
  }
  // The second "Home" changed nothing.
  EXPECT_EQ(dataArray(store.answer(parse(R"({"action":"list_projects"})")), "projects"),
            parse(R"({"p":[{"name":"Home","type":"area","color":"#ff0000"},{"name":"home"},
                           {"name":"Sprint","startDate":"2025-01-01","endDate":"2025-01-14"}]})")
                .at("p")
                .as_array());
}

TEST(StandinStore, MemosNeedTitleAndContent) {
  Store store;
  struct Case {
    const char* request;
    bool success;
  };
  const Case cases[] = {
      {R"({"action":"create_memo","title":"회의록","content":"첫 줄\n둘째 줄"})", true},
      {R"({"action":"create_memo","title":"","content":""})", true},
      {R"({"action":"create_memo","title":"no content"})", false},
      {R"({"action":"create_memo","content":"no title"})", false},
      {R"({"action":"create_memo","title":"t","content":["not","a","string"]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Object answer = store.answer(parse(c.request));
    EXPECT_EQ(succeeded(answer), c.success) << json::encode(answer);
    if (c.success) {
      EXPECT_TRUE(isLowerHex(dataString(answer, "id"), 32));
    }
  }
}

TEST(StandinStore, DecisionsQueueUntilCollected) {
  Store store;
  for (const char* bad : {R"({"action":"surface"})", R"({"action":"surface","message":""})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(succeeded(store.answer(parse(bad))));
  }
  std::string generated =
      dataString(store.answer(parse(R"({"action":"surface","message":"배포할까요?"})")), "surfaceId");
  EXPECT_EQ(generated.rfind("s-", 0), 0u) << generated;
  EXPECT_GT(generated.size(), 2u);
  EXPECT_EQ(dataString(store.answer(parse(R"({"action":"surface","message":"m","surfaceId":"card-1",
      "context":["a"],"routes":[{"key":"fix","title":"고치기"}],"issueCount":3,"priority":"high"})")),
                       "surfaceId"),
            "card-1");

  struct Case {
    const char* request;
    bool success;
    std::string errorPart;
  };
  const Case records[] = {
      {R"({"action":"record_response","surfaceId":"card-9","decision":"approve"})", false, "card-9"},
      {R"({"action":"record_response","decision":"approve"})", false, ""},
      {R"({"action":"record_response","surfaceId":"card-1"})", false, ""},
      {R"({"action":"record_response","surfaceId":"card-1","decision":"approve","routeKey":"fix","note":"지금"})", true,
       ""},
  };
  for (const Case& c : records) {
    SCOPED_TRACE(c.request);
    Object answer = store.answer(parse(c.request));
    EXPECT_EQ(succeeded(answer), c.success) << json::encode(answer);
    EXPECT_NE(errorText(answer).find(c.errorPart), std::string::npos);
  }
  EXPECT_TRUE(
      succeeded(store.answer(Object{{"action", "record_response"}, {"surfaceId", generated}, {"decision", "later"}})));

  Array expected;
  expected.push_back(parse(R"({"surfaceId":"card-1","decision":"approve","routeKey":"fix","note":"지금"})"));
  expected.push_back(Object{{"surfaceId", generated}, {"decision", "later"}});
  EXPECT_EQ(dataArray(store.answer(parse(R"({"action":"surface_responses"})")), "responses"), expected);
  EXPECT_TRUE(dataArray(store.answer(parse(R"({"action":"surface_responses"})")), "responses").empty());
}

TEST(StandinStore, UnknownOrMissingActionIsRefusedByName) {
  Store store;
  struct Case {
    const char* request;
    std::string errorPart;
  };
  const Case cases[] = {
      {R"({"action":"explode"})", "explode"},
      {R"({"action":"Create_Todo","title":"x"})", "Create_Todo"},
      {R"({})", "action"},
      {R"({"action":5})", "action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Object answer = store.answer(parse(c.request));
    EXPECT_FALSE(succeeded(answer));
    EXPECT_NE(errorText(answer).find(c.errorPart), std::string::npos) << errorText(answer);
  }
}

// ---------------------------------------------------------------------------
// The kelvo-standin process

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

std::string makeTempDir() {
  char pattern[] = "/tmp/kst-XXXXXX";
  const char* dir = mkdtemp(pattern);
  EXPECT_TRUE(dir) << std::strerror(errno);
  return dir ? dir : "/tmp";
}

std::string readFile(const std::string& path) {
  std::string content;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return content;
  std::array<char, 4096> chunk{};
  for (ssize_t n; (n = read(fd, chunk.data(), chunk.size())) > 0;)
    content.append(chunk.data(), static_cast<std::size_t>(n));
  close(fd);
  return content;
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

mode_t permissions(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

/// A connected client socket, or -1.
int connectTo(const std::string& path, int receiveTimeoutMs) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval limit{receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
#ifdef SO_NOSIGPIPE
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Received {
  std::string bytes;
  bool timedOut = false;
};

/// Reads until the peer closes the connection or the receive timeout passes.
Received receiveAll(int fd) {
  Received got;
  std::array<char, 65536> chunk{};
  for (;;) {
    ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) got.timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
    if (n <= 0) return got;
    got.bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// Sends one request line and returns everything the stand-in wrote back.
Received roundTrip(const std::string& socketPath, std::string_view line, int receiveTimeoutMs = 10000) {
  int fd = connectTo(socketPath, receiveTimeoutMs);
  EXPECT_GE(fd, 0) << "connect to " << socketPath;
  if (fd < 0) return {};
  EXPECT_TRUE(sendAll(fd, line));
  Received got = receiveAll(fd);
  close(fd);
  return got;
}

/// The answer object of one request; empty when the answer was no object line.
Object ask(const std::string& socketPath, Object request) {
  Received got = roundTrip(socketPath, json::encode(request) + "\n");
  EXPECT_FALSE(got.bytes.empty() || got.bytes.back() != '\n') << got.bytes;
  auto answer = json::decodeObject(std::string_view(got.bytes).substr(0, got.bytes.find('\n')));
  EXPECT_TRUE(answer) << got.bytes;
  return answer.value_or(Object());
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

struct Finished {
  int status = -1;  // as waitpid gives it
  std::string out, err;
};

/// Runs kelvo-standin with `args` to its end.
Finished runStandin(std::vector<std::string> args) {
  args.insert(args.begin(), KELVO_STANDIN_BINARY);
  std::vector<char*> argv = argvOf(args);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Finished done;
  for (auto [fd, into] : {std::pair{out[0], &done.out}, std::pair{err[0], &done.err}}) {
    std::array<char, 4096> chunk{};
    for (ssize_t n; (n = read(fd, chunk.data(), chunk.size())) > 0;)
      into->append(chunk.data(), static_cast<std::size_t>(n));
    close(fd);
  }
  waitpid(pid, &done.status, 0);
  return done;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

/// A serving kelvo-standin, its standard error kept in `logPath`. The
/// destructor kills it when a test ends early.
class Standin {
 public:
  Standin(const std::string& socketPath, const std::string& logPath, std::vector<std::string> extra = {})
      : socketPath_(socketPath), tokenPath_(socketPath.substr(0, socketPath.rfind('/')) + "/mcp-token") {
    std::vector<std::string> args = {KELVO_STANDIN_BINARY, "--socket", socketPath};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv = argvOf(args);
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(log, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(log);
  }
  ~Standin() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  /// Waits until the token file is written and the socket accepts; false if
  /// the process ended first or never got there.
  bool waitReady() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exitStatus_ = status;
        return false;
      }
      if (!readFile(tokenPath_).empty()) {
        if (int fd = connectTo(socketPath_, 1000); fd >= 0) {
          close(fd);
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  /// Waits for the process to end by itself and returns its status; -1
  /// (and the process killed) when it is still running after a long while.
  int wait() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &exitStatus_, WNOHANG) == pid_)
        pid_ = -1;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) stop(SIGKILL), exitStatus_ = -1;
    return exitStatus_;
  }

  /// Sends `signal` and returns the status the process ended with.
  int stop(int signal = SIGTERM) {
    if (pid_ <= 0) return exitStatus_;
    kill(pid_, signal);
    waitpid(pid_, &exitStatus_, 0);
    pid_ = -1;
    return exitStatus_;
  }

  std::string token() const {
    std::string content = readFile(tokenPath_);
    return content.substr(0, content.find('\n'));
  }
  const std::string& tokenPath() const { return tokenPath_; }

 private:
  std::string socketPath_, tokenPath_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

/// A fresh directory under /tmp, removed with what the test left in it.
struct TempDir {
  std::string path = makeTempDir();
  std::vector<std::string> files;
  std::string file(const std::string& name) { return files.emplace_back(path + "/" + name); }
  ~TempDir() {
    for (auto it = files.rbegin(); it != files.rend(); ++it) remove(it->c_str());
    rmdir(path.c_str());
  }
};

TEST(StandinProcess, ServesWithItsTokenAndCleansUpOnSigterm) {
  TempDir dir;
  dir.file("app");
  std::string socketPath = dir.file("app/k.sock"), tokenPath = dir.file("app/mcp-token");
  std::string log = dir.file("stderr.log");
  Standin standin(socketPath, log);
  ASSERT_TRUE(standin.waitReady()) << readFile(log);

  EXPECT_EQ(readFile(log), "kelvo-standin: listening on " + socketPath + "\n");
  EXPECT_EQ(permissions(dir.path + "/app"), 0700u);
  EXPECT_EQ(permissions(tokenPath), 0600u);
  std::string content = readFile(tokenPath);
  ASSERT_EQ(content.size(), 33u) << content;
  EXPECT_TRUE(isLowerHex(content.substr(0, 32), 32)) << content;
  EXPECT_EQ(content.back(), '\n');
  const std::string token = standin.token();

  // Only the request with the right token reaches the store.
  struct Case {
    const char* name;
    std::string line;
    bool success;
  };
  const Case cases[] = {
      {"right token", json::encode(Object{{"action", "create_todo"}, {"title", "kept"}, {"token", token}}) + "\n",
       true},
      {"wrong token",
       json::encode(Object{{"action", "create_todo"}, {"title", "dropped"}, {"token", std::string(32, '0')}}) + "\n",
       false},
      {"no token",
       R"({"action":"create_todo","title":"dropped"})"
       "\n",
       false},
      {"not JSON", "create_todo dropped\n", false},
      {"an array", "[1,2]\n", false},
      {"empty line", "\n", false},
      {"no line feed, end of stream", json::encode(Object{{"action", "list_todos"}, {"token", token}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connectTo(socketPath, 10000);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, c.line));
    shutdown(fd, SHUT_WR);
    Received got = receiveAll(fd);
    close(fd);
    ASSERT_FALSE(got.bytes.empty());
    EXPECT_EQ(got.bytes.find('\n'), got.bytes.size() - 1) << got.bytes;
    Object answer = parse(got.bytes.substr(0, got.bytes.size() - 1));
    EXPECT_EQ(succeeded(answer), c.success) << got.bytes;
    if (!c.success) {
      EXPECT_FALSE(errorText(answer).empty());
    }
  }
  Array todos = dataArray(ask(socketPath, Object{{"action", "list_todos"}, {"token", token}}), "todos");
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_EQ(json::getString(todos[0].as_object(), "title"), "kept");

  // A memo far larger than any read buffer arrives whole.
  std::string content16M(16 * 1024 * 1024, 'x');
  EXPECT_TRUE(succeeded(
      ask(socketPath, Object{{"action", "create_memo"}, {"title", "big"}, {"content", content16M}, {"token", token}})));

  // decide records a decision on a card that was surfaced, and only on one.
  ASSERT_TRUE(succeeded(
      ask(socketPath,
          Object{{"action", "surface"}, {"message", "배포할까요?"}, {"surfaceId", "card-7"}, {"token", token}})));
  Finished known =
      runStandin({"decide", "--socket", socketPath, "card-7", "approve", "--route", "fix", "--note", "지금"});
  EXPECT_TRUE(exitedWith(known.status, 0)) << known.status << known.err;
  ASSERT_FALSE(known.out.empty());
  EXPECT_EQ(known.out.find('\n'), known.out.size() - 1) << known.out;
  EXPECT_TRUE(succeeded(parse(known.out.substr(0, known.out.size() - 1))));
  Finished unknown = runStandin({"decide", "--socket", socketPath, "card-8", "approve"});
  EXPECT_TRUE(exitedWith(unknown.status, 1)) << unknown.status;
  EXPECT_FALSE(succeeded(parse(unknown.out.substr(0, unknown.out.find('\n')))));
  EXPECT_EQ(dataArray(ask(socketPath, Object{{"action", "surface_responses"}, {"token", token}}), "responses"),
            Array({parse(R"({"surfaceId":"card-7","decision":"approve","routeKey":"fix","note":"지금"})")}));

  int status = standin.stop(SIGTERM);
  EXPECT_TRUE(exitedWith(status, 0)) << status;
  EXPECT_FALSE(exists(socketPath));
  EXPECT_FALSE(exists(tokenPath));
}

TEST(StandinProcess, ReplacesAStaleSocketButNotALiveOne) {
  TempDir dir;
  std::string socketPath = dir.file("k.sock"), tokenPath = dir.file("mcp-token");
  std::string log = dir.file("first.log"), secondLog = dir.file("second.log"), thirdLog = dir.file("third.log");
  Standin first(socketPath, log);
  ASSERT_TRUE(first.waitReady()) << readFile(log);
  const std::string firstToken = first.token();

  // A second stand-in on a live socket gives up and leaves the first one's token alone.
  Standin second(socketPath, secondLog);
  EXPECT_TRUE(exitedWith(second.wait(), 1));
  EXPECT_NE(readFile(secondLog).find(socketPath), std::string::npos) << readFile(secondLog);
  EXPECT_EQ(first.token(), firstToken);
  EXPECT_TRUE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", firstToken}})));

  // Killed without clean-up, the first leaves its socket file behind; the next one removes it.
  first.stop(SIGKILL);
  ASSERT_TRUE(exists(socketPath));
  Standin third(socketPath, thirdLog);
  ASSERT_TRUE(third.waitReady()) << readFile(thirdLog);
  EXPECT_NE(third.token(), firstToken);
  EXPECT_FALSE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", firstToken}})));
  EXPECT_TRUE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", third.token()}})));
  EXPECT_TRUE(exitedWith(third.stop(SIGINT), 0));
  EXPECT_FALSE(exists(socketPath));
}

TEST(StandinProcess, RefusesBadCommandLinesAndPathsThatDoNotFit) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string errPart;
  };
  const Case cases[] = {
      {"socket path longer than an address holds",
       {"--socket", "/tmp/" + std::string(200, 'k') + "/k.sock"},
       1,
       "bytes"},
      {"unknown fault mode", {"--socket", dir.path + "/k.sock", "--fault", "explode"}, 2, "explode"},
      {"unknown option", {"--sockets", dir.path + "/k.sock"}, 2, "--sockets"},
      {"decide without a decision", {"decide", "--socket", dir.path + "/k.sock", "card-1"}, 2, "DECISION"},
      {"decide with no stand-in running", {"decide", "--socket", dir.path + "/k.sock", "card-1", "ok"}, 1, "mcp-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished done = runStandin(c.args);
    EXPECT_TRUE(exitedWith(done.status, c.exitCode)) << done.status << " " << done.err;
    EXPECT_NE(done.err.find(c.errPart), std::string::npos) << done.err;
    EXPECT_TRUE(done.out.empty()) << done.out;
  }
  EXPECT_FALSE(exists(dir.path + "/k.sock"));
  EXPECT_FALSE(exists(dir.path + "/mcp-token"));

  Finished help = runStandin({"--help"});
  EXPECT_TRUE(exitedWith(help.status, 0));
  EXPECT_NE(help.out.find("--fault"), std::string::npos);
}

TEST(StandinProcess, FaultModesBreakTheAnswerAsNamed) {
  struct Case {
    const char* mode;
    std::function<void(const std::string& bytes)> check;
  };
  auto firstLineSucceeds = [](const std::string& bytes) {
    auto line = json::decodeObject(std::string_view(bytes).substr(0, bytes.find('\n')));
    ASSERT_TRUE(line) << bytes;
    EXPECT_TRUE(succeeded(*line)) << bytes;
  };
  const Case cases[] = {
      {"close", [](const std::string& bytes) { EXPECT_EQ(bytes, ""); }},
      {"no-newline",
       [&](const std::string& bytes) {
         EXPECT_EQ(bytes.find('\n'), std::string::npos) << bytes;
         firstLineSucceeds(bytes);
       }},
      {"split",
       [&](const std::string& bytes) {
         EXPECT_EQ(bytes.find('\n'), bytes.size() - 1) << bytes;
         firstLineSucceeds(bytes);
       }},
      {"two-lines",
       [&](const std::string& bytes) {
         firstLineSucceeds(bytes);
         EXPECT_EQ(bytes.substr(bytes.find('\n') + 1), "{\"success\":false,\"error\":\"second line\"}\n");
       }},
      {"array", [](const std::string& bytes) { EXPECT_EQ(bytes, "[1,2]\n"); }},
      {"not-json", [](const std::string& bytes) { EXPECT_EQ(bytes, "this is not json\n"); }},
  };
  TempDir dir;
  std::string socketPath = dir.file("k.sock");
  dir.file("mcp-token");
  std::string log = dir.file("stderr.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Standin standin(socketPath, log, {"--fault", c.mode});
    ASSERT_TRUE(standin.waitReady()) << readFile(log);
    std::string request = json::encode(Object{{"action", "create_todo"}, {"title", "t"}, {"token", standin.token()}});
    Received got = roundTrip(socketPath, request + "\n");
    EXPECT_FALSE(got.timedOut);
    c.check(got.bytes);
    EXPECT_TRUE(exitedWith(standin.stop(), 0));
  }

  // hang: no answer and no close; a stop signal still ends the process cleanly.
  SCOPED_TRACE("hang");
  Standin standin(socketPath, log, {"--fault", "hang"});
  ASSERT_TRUE(standin.waitReady()) << readFile(log);
  int fd = connectTo(socketPath, 300);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, json::encode(Object{{"action", "list_todos"}, {"token", standin.token()}}) + "\n"));
  Received got = receiveAll(fd);
  EXPECT_TRUE(got.timedOut);
  EXPECT_EQ(got.bytes, "");
  EXPECT_TRUE(exitedWith(standin.stop(), 0));
  close(fd);
  EXPECT_FALSE(exists(socketPath));
}

/// Sets environment variables of this process until it goes out of scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) old ? setenv(name.c_str(), old->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// `paths` is what scripts/run.sh asks before it starts a stand-in: the home
// comes from the user database whatever $HOME says, and a socket given in the
// environment changes the socket line only.
TEST(StandinProcess, PathsNameThisUsersContainerAndSocket) {
  const passwd* user = getpwuid(getuid());
  ASSERT_TRUE(user && user->pw_dir);
  const std::string bundle = "com.kelvo.paths-test-" + std::to_string(getpid());
  const std::string container = std::string(user->pw_dir) + "/Library/Containers/" + bundle;
  ASSERT_FALSE(exists(container));
  struct Case {
    std::string socketSetting, socket;
  };
  const Case cases[] = {
      {"", container + "/Data/tmp/kelvo-mcp.sock"},
      {"/tmp/elsewhere/app.sock", "/tmp/elsewhere/app.sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.socket);
    ScopedEnv env({{"HOME", "/nonexistent-home"}, {"KELVO_MCP_BUNDLE_ID", bundle}, {"KELVO_MCP_SOCKET", c.socketSetting}});
    Finished done = runStandin({"paths"});
    EXPECT_TRUE(exitedWith(done.status, 0)) << done.err;
    EXPECT_EQ(done.out, "container " + container + "\ncontainer-state absent\nsocket " + c.socket + "\n");
  }
  Finished extra = runStandin({"paths", "socket"});
  EXPECT_TRUE(exitedWith(extra.status, 2)) << extra.status;
  EXPECT_EQ(extra.out, "");
}

}  // namespace

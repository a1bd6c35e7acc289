// The stand-in companion app: its store action by action, and the real
// kelvo-standin process over a real Unix socket (token file, token check,
// decide, the fault modes, and clean-up on SIGTERM).
#include "bridge/wire.h"
#include "json/json.h"
#include "standin/store.h"
#include "support/answers.h"
#include "support/harness.h"
#include "support/peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {
namespace {

using json::Array;
using json::Object;
using standin::Store;

// ---------------------------------------------------------------------------
// Store

struct Todos {
  Store store{42};
  std::string milk, bread, call;  // ids; "Call mom" is completed

  Todos() {
    milk = dataString(store.answer(parseObject(R"({"action":"create_todo","title":"Buy milk"})")), "id");
    bread = dataString(store.answer(parseObject(R"({"action":"create_todo","title":"Buy bread"})")), "id");
    call = dataString(store.answer(parseObject(R"({"action":"create_todo","title":"Call mom"})")), "id");
    store.answer(parseObject(R"({"action":"complete_todo","title":"Call mom"})"));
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
      EXPECT_EQ(dataArray(todos.store.answer(parseObject(R"({"action":"list_todos"})")), "todos").size(), 2u);
    }
  }
}

TEST(StandinStore, TodosChangeAsTheActionsSay) {
  Store store;
  Object first = store.answer(
      parseObject(R"({"action":"create_todo","title":"보고서","project":"회사","dueDate":"2025-03-01","priority":"high"})"));
  Object second = store.answer(parseObject(R"({"action":"create_todo","title":"Water plants"})"));
  ASSERT_TRUE(succeeded(first));
  ASSERT_TRUE(succeeded(second));
  EXPECT_EQ(dataString(first, "title"), "보고서");
  std::string a = dataString(first, "id"), b = dataString(second, "id");
  EXPECT_TRUE(isLowerHex(a, 32)) << a;
  EXPECT_TRUE(isLowerHex(b, 32)) << b;
  EXPECT_NE(a, b);

  auto list = [&] { return Array(dataArray(store.answer(parseObject(R"({"action":"list_todos"})")), "todos")); };
  // Creation order; "project" and "dueDate" only where the todo has them.
  Array listed = list();
  ASSERT_EQ(listed.size(), 2u);
  Object withId = parseObject(R"({"title":"보고서","project":"회사","dueDate":"2025-03-01"})");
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
  EXPECT_TRUE(succeeded(store.answer(parseObject(R"({"action":"complete_todo","title":"보고"})"))));
  ASSERT_EQ(list().size(), 1u);
  EXPECT_FALSE(succeeded(store.answer(parseObject(R"({"action":"complete_todo","title":"보고"})"))));

  // Deleting removes it altogether: not even its id finds it again.
  EXPECT_TRUE(succeeded(store.answer(Object{{"action", "delete_todo"}, {"id", b}})));
  EXPECT_TRUE(list().empty());
  EXPECT_FALSE(succeeded(store.answer(Object{{"action", "delete_todo"}, {"id", b}})));

  for (const char* bad : {R"({"action":"create_todo"})", R"({"action":"create_todo","title":7})"}) {
    SCOPED_TRACE(bad);
    Object answer = store.answer(parseObject(bad));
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
    Object answer = store.answer(parseObject(c.request));
    ASSERT_EQ(succeeded(answer), c.success) << json::encode(answer);
    if (!c.success) continue;
    const Object* data = json::getObject(answer, "data");
    ASSERT_TRUE(data);
    EXPECT_EQ(json::getBool(*data, "existed"), c.existed);
    EXPECT_EQ(json::getString(*data, "name"), json::getString(parseObject(c.request), "name"));
  }
  // The second "Home" changed nothing.
  EXPECT_EQ(dataArray(store.answer(parseObject(R"({"action":"list_projects"})")), "projects"),
            parseObject(R"({"p":[{"name":"Home","type":"area","color":"#ff0000"},{"name":"home"},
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
    Object answer = store.answer(parseObject(c.request));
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
    EXPECT_FALSE(succeeded(store.answer(parseObject(bad))));
  }
  std::string generated =
      dataString(store.answer(parseObject(R"({"action":"surface","message":"배포할까요?"})")), "surfaceId");
  EXPECT_EQ(generated.rfind("s-", 0), 0u) << generated;
  EXPECT_GT(generated.size(), 2u);
  EXPECT_EQ(dataString(store.answer(parseObject(R"({"action":"surface","message":"m","surfaceId":"card-1",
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
    Object answer = store.answer(parseObject(c.request));
    EXPECT_EQ(succeeded(answer), c.success) << json::encode(answer);
    EXPECT_NE(errorText(answer).find(c.errorPart), std::string::npos);
  }
  EXPECT_TRUE(
      succeeded(store.answer(Object{{"action", "record_response"}, {"surfaceId", generated}, {"decision", "later"}})));

  Array expected;
  expected.push_back(parseObject(R"({"surfaceId":"card-1","decision":"approve","routeKey":"fix","note":"지금"})"));
  expected.push_back(Object{{"surfaceId", generated}, {"decision", "later"}});
  EXPECT_EQ(dataArray(store.answer(parseObject(R"({"action":"surface_responses"})")), "responses"), expected);
  EXPECT_TRUE(dataArray(store.answer(parseObject(R"({"action":"surface_responses"})")), "responses").empty());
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
    Object answer = store.answer(parseObject(c.request));
    EXPECT_FALSE(succeeded(answer));
    EXPECT_NE(errorText(answer).find(c.errorPart), std::string::npos) << errorText(answer);
  }
}

// ---------------------------------------------------------------------------
// The kelvo-standin process

bool exitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(StandinProcess, ServesWithItsTokenAndCleansUpOnSigterm) {
  TempDir dir;
  std::string socketPath = dir.file("app/k.sock"), tokenPath = dir.file("app/mcp-token");
  Standin standin(socketPath);
  ASSERT_FALSE(standin.token().empty()) << standin.stderrText();

  EXPECT_EQ(standin.stderrText(), "kelvo-standin: listening on " + socketPath + "\n");
  EXPECT_EQ(permissions(dir.file("app")), 0700u);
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
    wire::Connection connection = connectTo(socketPath);
    ASSERT_TRUE(connection.open());
    ASSERT_EQ(connection.send(c.line), 0);
    shutdown(connection.fd(), SHUT_WR);
    Received got = receiveAll(connection);
    ASSERT_FALSE(got.bytes.empty());
    EXPECT_EQ(got.bytes.find('\n'), got.bytes.size() - 1) << got.bytes;
    Object answer = parseObject(got.bytes.substr(0, got.bytes.size() - 1));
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
  EXPECT_EQ(known.exitCode, 0) << known.err;
  ASSERT_FALSE(known.out.empty());
  EXPECT_EQ(known.out.find('\n'), known.out.size() - 1) << known.out;
  EXPECT_TRUE(succeeded(parseObject(known.out.substr(0, known.out.size() - 1))));
  Finished unknown = runStandin({"decide", "--socket", socketPath, "card-8", "approve"});
  EXPECT_EQ(unknown.exitCode, 1) << unknown.err;
  EXPECT_FALSE(succeeded(parseObject(unknown.out.substr(0, unknown.out.find('\n')))));
  EXPECT_EQ(dataArray(ask(socketPath, Object{{"action", "surface_responses"}, {"token", token}}), "responses"),
            Array({parseObject(R"({"surfaceId":"card-7","decision":"approve","routeKey":"fix","note":"지금"})")}));

  EXPECT_TRUE(standin.stop(SIGTERM));
  EXPECT_FALSE(exists(socketPath));
  EXPECT_FALSE(exists(tokenPath));
}

TEST(StandinProcess, ReplacesAStaleSocketButNotALiveOne) {
  TempDir dir;
  std::string socketPath = dir.file("k.sock");
  Standin first(socketPath);
  ASSERT_FALSE(first.token().empty()) << first.stderrText();
  const std::string firstToken = first.token();

  // A second stand-in on a live socket gives up and leaves the first one's token alone.
  Standin second(socketPath);
  EXPECT_TRUE(exitedWith(second.wait(), 1));
  EXPECT_NE(second.stderrText().find(socketPath), std::string::npos) << second.stderrText();
  EXPECT_EQ(first.token(), firstToken);
  EXPECT_TRUE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", firstToken}})));

  // Killed without clean-up, the first leaves its socket file behind; the next one removes it.
  first.stop(SIGKILL);
  ASSERT_TRUE(exists(socketPath));
  Standin third(socketPath);
  ASSERT_NE(third.token(), firstToken) << third.stderrText();
  EXPECT_NE(third.token(), firstToken);
  EXPECT_FALSE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", firstToken}})));
  EXPECT_TRUE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", third.token()}})));
  EXPECT_TRUE(third.stop(SIGINT));
  EXPECT_FALSE(exists(socketPath));
}

/// The names in a folder, sorted; "." and ".." left out.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whoever can change the socket's folder can swap in a socket and a token of
// their own, and receive the token and the requests meant for the stand-in.
TEST(StandinProcess, MakesItsFolderPrivateAndRefusesOneOthersCouldChange) {
  TempDir dir;
  // A fresh nested folder: every level it creates is 0700, the token and the
  // socket 0600, even under a umask that would allow more.
  const mode_t before = umask(0);
  {
    Standin standin(dir.file("new/a/b/k.sock"));
    ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
    for (const char* folder : {"new", "new/a", "new/a/b"}) EXPECT_EQ(permissions(dir.file(folder)), 0700u) << folder;
    EXPECT_EQ(permissions(dir.file("new/a/b/mcp-token")), 0600u);
    EXPECT_EQ(permissions(dir.file("new/a/b/k.sock")), 0600u);
    EXPECT_TRUE(standin.stop());
  }
  umask(before);

  struct Case {
    const char* name;
    std::function<std::string(const std::string& folder)> make;  // makes `folder`; "" when it cannot, or why not
    const char* errPart;
  };
  auto folderWithMode = [](mode_t mode) {
    return [mode](const std::string& folder) {
      return mkdir(folder.c_str(), 0700) == 0 && chmod(folder.c_str(), mode) == 0 ? "" : std::strerror(errno);
    };
  };
  const Case cases[] = {
      {"world-writable", folderWithMode(0777), "others may write"},
      {"group-writable", folderWithMode(0770), "others may write"},
      {"world-writable with the sticky bit, like /tmp", folderWithMode(01777), "others may write"},
      {"a symbolic link to a private folder",
       [&](const std::string& folder) {
         std::string target = folder + "-target";
         return mkdir(target.c_str(), 0700) == 0 && symlink(target.c_str(), folder.c_str()) == 0 ? ""
                                                                                                : std::strerror(errno);
       },
       "it is a symbolic link"},
      {"another user's",
       [&](const std::string& folder) -> std::string {
         const passwd* nobody = getpwnam("nobody");
         if (!nobody || nobody->pw_uid == geteuid()) return "there is no user nobody to own it";
         if (mkdir(folder.c_str(), 0755) != 0) return std::strerror(errno);
         if (chown(folder.c_str(), nobody->pw_uid, static_cast<gid_t>(-1)) != 0)
           return std::string("this test cannot give a folder away: ") + std::strerror(errno);
         return "";
       },
       "it belongs to user"},
  };
  std::string skipped;
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = dir.file("f" + std::to_string(++made));
    if (std::string why = c.make(folder); !why.empty()) {
      skipped += std::string(" ") + c.name + ": " + why + ".";
      continue;
    }
    Standin standin(folder + "/k.sock");
    int status = standin.wait(0);
    if (status == -1) {
      ADD_FAILURE() << "it serves in " << folder;
      standin.stop();
      continue;
    }
    EXPECT_TRUE(exitedWith(status, 1));
    EXPECT_NE(standin.stderrText().find("refusing the socket folder " + folder + ": " + c.errPart), std::string::npos)
        << standin.stderrText();
    EXPECT_EQ(namesIn(folder), std::vector<std::string>()) << "it wrote into the folder";
  }
  if (!skipped.empty()) GTEST_SKIP() << "the other rows passed; skipped:" << skipped;
}

/// Every path below `folder`, relative to it, sorted.
std::vector<std::string> treeUnder(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
    paths.push_back(std::filesystem::relative(entry.path(), folder).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A folder left behind on the app's container path passes for an installed
// app. A stand-in that stops removes the folders it made for its socket, and
// only those: none that was there before, none that is not empty, none that
// took the place of one it made.
TEST(StandinProcess, RemovesOnlyTheFoldersItMadeWhenItStops) {
  struct Case {
    const char* name;
    SocketGiven given;
    std::vector<std::string> before;                // folders there before it starts
    std::string socket;                             // every path is below a fresh temporary folder
    std::function<void(const TempDir&)> meanwhile;  // done while it runs
    std::vector<std::string> after;                 // everything left, sorted
  };
  const auto nothing = [](const TempDir&) {};
  const Case cases[] = {
      {"every folder made for it, given by --socket", SocketGiven::option, {}, "a/b/c/k.sock", nothing, {}},
      {"every folder made for it, given by KELVO_MCP_SOCKET", SocketGiven::environment, {}, "a/b/c/k.sock", nothing,
       {}},
      {"the outer folder was there before", SocketGiven::option, {"a"}, "a/b/c/k.sock", nothing, {"a"}},
      {"the socket's own folder was there before", SocketGiven::option, {"a", "a/b"}, "a/b/k.sock", nothing,
       {"a", "a/b"}},
      {"someone put a file into one it made", SocketGiven::option, {}, "a/b/k.sock",
       [](const TempDir& dir) { writeFile(dir.file("a/note"), "mine\n"); }, {"a", "a/note"}},
      {"one it made was moved away and another put in its place", SocketGiven::option, {}, "a/b/k.sock",
       [](const TempDir& dir) {
         ASSERT_EQ(rename(dir.file("a").c_str(), dir.file("moved").c_str()), 0) << std::strerror(errno);
         ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0) << std::strerror(errno);
       },
       {"a", "moved", "moved/b", "moved/b/k.sock", "moved/b/mcp-token"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& folder : c.before) ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0700), 0) << folder;
    Standin standin(dir.file(c.socket), {}, "", c.given);
    ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
    c.meanwhile(dir);
    EXPECT_TRUE(standin.stop()) << standin.stderrText();
    EXPECT_EQ(treeUnder(dir.path()), c.after);
  }
}

// A client that connects and then sends a byte now and then, never a whole
// line, delays no call through kelvo-mcp, and is cut off at its deadline.
TEST(StandinProcess, ASlowClientDelaysNobodyAndIsCutOffAtItsDeadline) {
  TempDir dir;
  std::string socketPath = dir.file("k.sock");
  Standin standin(socketPath);
  ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
  SlowClients slow(socketPath, 1);
  Server server(socketPath);
  std::string text = server.toolText("kelvo_create_memo", R"({"title":"t","content":"c"})");
  EXPECT_EQ(text.rfind("\u2713 메모 작성: ", 0), 0u) << text;
  EXPECT_TRUE(slow.allEndedWithin(std::chrono::seconds(60)));
  EXPECT_EQ(server.finish(), "");
  EXPECT_TRUE(standin.stop());
}

// Clients that connect and never send a request, 200 at once and each
// connecting again as soon as it is let go, hold up neither the accept of a
// real client nor its service: calls through kelvo-mcp are answered right
// while they come and go, and every one of them is let go in its turn.
TEST(StandinProcess, IdleClientsAreLetGoAndDelayNoCall) {
  TempDir dir;
  std::string socketPath = dir.file("k.sock");
  Standin standin(socketPath);
  ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
  Server server(socketPath);
  EXPECT_EQ(server.toolText("kelvo_list_projects"), "프로젝트 없음");  // up and serving before the flood
  {
    IdleClients idle(socketPath, 200);
    EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Work"})"), "✓ 프로젝트 생성: \"Work\"");
    EXPECT_TRUE(idle.closedAtLeast(200, std::chrono::seconds(60)));
    EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Home"})"), "✓ 프로젝트 생성: \"Home\"");
    EXPECT_EQ(server.toolText("kelvo_list_projects"), "Work, Home");
  }
  EXPECT_EQ(server.finish(), "");
  EXPECT_TRUE(standin.stop());
}

// A request that does not fit in memory, or is larger than the stand-in takes,
// gets an error answer, and the stand-in goes on serving with its files in place.
TEST(StandinProcess, ARequestTooLargeToHoldIsRefusedAndTheNextServed) {
  struct Case {
    const char* name;
    std::string limit;  // shell set-up that limits the stand-in's memory; "" for none
    std::size_t mebibytes;
  };
  const std::string limit = "ulimit -v 262144";
  const Case cases[] = {
      {"more than its memory holds", limit, 200},
      {"more than it takes", "", 257},
  };
  std::string skipped;
#ifdef KELVO_UNDER_ASAN
  skipped = " an address-space limit cannot coexist with the sanitizer's shadow memory.";
#else
  // macOS refuses to limit the address space.
  if (runCommand({"/bin/sh", "-c", limit + " 2>/dev/null"}).exitCode != 0)
    skipped = " this system does not accept `" + limit + "`.";
#endif
  TempDir dir;
  std::string socketPath = dir.file("k.sock");
  const std::string chunk(std::size_t{1} << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.limit.empty() && !skipped.empty()) continue;
    Standin standin(socketPath, {}, c.limit);
    const std::string token = standin.token();
    ASSERT_FALSE(token.empty()) << standin.stderrText();
    {
      wire::Connection connection = connectTo(socketPath);
      ASSERT_EQ(connection.send(R"({"action":"create_memo","title":"big","token":")" + token + R"(","content":")"), 0);
      for (std::size_t i = 0; i < c.mebibytes && connection.send(chunk) == 0; ++i) {
      }
      connection.send("\"}\n");
      Received got = receiveAll(connection);
      ASSERT_FALSE(got.bytes.empty());
      EXPECT_EQ(got.bytes.find('\n'), got.bytes.size() - 1) << got.bytes;
      Object answer = parseObject(got.bytes.substr(0, got.bytes.size() - 1));
      EXPECT_FALSE(succeeded(answer)) << got.bytes;
      EXPECT_FALSE(errorText(answer).empty()) << got.bytes;
    }
    EXPECT_TRUE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", token}})));
    EXPECT_EQ(standin.token(), token);
    EXPECT_TRUE(standin.stop()) << standin.stderrText();
  }
  if (!skipped.empty()) GTEST_SKIP() << "the other rows passed; skipped \"" << cases[0].name << "\":" << skipped;
}

// A second stand-in started where one is alive, however busy, leaves it
// alone; and a stand-in that stops removes only files that are still its own.
TEST(StandinProcess, TouchesOnlyTheSocketAndTokenItMade) {
  TempDir dir;
  std::string socketPath = dir.file("k.sock"), tokenPath = dir.file("mcp-token");
  Standin first(socketPath);
  const std::string token = first.token();
  ASSERT_FALSE(token.empty()) << first.stderrText();
  // Stopped, it takes no connection, so that its listen queue fills up and a
  // connect to it times out; running, it takes every one of the clients.
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "too busy to accept" : "serving many clients");
    if (stopped) first.signal(SIGSTOP);
    {
      SlowClients busy(socketPath, 0);
      Standin second(socketPath);
      int status = second.wait();
      if (status == -1) second.stop();
      EXPECT_TRUE(exitedWith(status, 1)) << "a second stand-in took over a busy one's socket";
      EXPECT_NE(second.stderrText().find(socketPath), std::string::npos) << second.stderrText();
    }
    if (stopped) first.signal(SIGCONT);
  }
  EXPECT_EQ(first.token(), token);
  EXPECT_TRUE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", token}})));

  // Someone else's socket and token in place of the first one's stay when it stops.
  ASSERT_EQ(unlink(socketPath.c_str()), 0);
  ASSERT_EQ(unlink(tokenPath.c_str()), 0);
  int replacement = listenAt(socketPath);
  writeFile(tokenPath, "someone else's\n");
  EXPECT_TRUE(first.stop());
  EXPECT_EQ(readFile(tokenPath), "someone else's\n");
  EXPECT_TRUE(connectTo(socketPath).open());
  close(replacement);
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
      {"unknown fault mode", {"--socket", dir.file("k.sock"), "--fault", "explode"}, 2, "explode"},
      {"unknown option", {"--sockets", dir.file("k.sock")}, 2, "--sockets"},
      {"decide without a decision", {"decide", "--socket", dir.file("k.sock"), "card-1"}, 2, "DECISION"},
      {"decide with no stand-in running", {"decide", "--socket", dir.file("k.sock"), "card-1", "ok"}, 1, "mcp-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished done = runStandin(c.args);
    EXPECT_EQ(done.exitCode, c.exitCode) << done.err;
    EXPECT_NE(done.err.find(c.errPart), std::string::npos) << done.err;
    EXPECT_TRUE(done.out.empty()) << done.out;
  }
  EXPECT_FALSE(exists(dir.file("k.sock")));
  EXPECT_FALSE(exists(dir.file("mcp-token")));

  Finished help = runStandin({"--help"});
  EXPECT_EQ(help.exitCode, 0);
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Standin standin(socketPath, {"--fault", c.mode});
    ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
    std::string request = json::encode(Object{{"action", "create_todo"}, {"title", "t"}, {"token", standin.token()}});
    Received got = roundTrip(socketPath, request + "\n");
    EXPECT_FALSE(got.timedOut);
    c.check(got.bytes);
    EXPECT_TRUE(standin.stop());
  }

  // hang: no answer and no close; a stop signal still ends the process cleanly.
  SCOPED_TRACE("hang");
  Standin standin(socketPath, {"--fault", "hang"});
  ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
  wire::Connection connection = connectTo(socketPath, std::chrono::milliseconds(300));
  ASSERT_TRUE(connection.open());
  ASSERT_EQ(connection.send(json::encode(Object{{"action", "list_todos"}, {"token", standin.token()}}) + "\n"), 0);
  Received got = receiveAll(connection);
  EXPECT_TRUE(got.timedOut);
  EXPECT_EQ(got.bytes, "");
  EXPECT_TRUE(standin.stop());
  EXPECT_FALSE(exists(socketPath));
}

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
    Finished done = runStandin({"paths"}, baseEnvironment({{"HOME", "/nonexistent-home"},
                                                           {"KELVO_MCP_BUNDLE_ID", bundle},
                                                           {"KELVO_MCP_SOCKET", c.socketSetting}}));
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(done.out, "container " + container + "\ncontainer-state absent\nsocket " + c.socket + "\n");
  }
  Finished extra = runStandin({"paths", "socket"});
  EXPECT_EQ(extra.exitCode, 2);
  EXPECT_EQ(extra.out, "");
}

}  // namespace
}  // namespace kelvo::test

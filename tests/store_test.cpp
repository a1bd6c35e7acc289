// The stand-in app's store, action by action: which todo a request names,
// what each action changes and answers, and what it refuses. No process and no
// socket: the store answers decoded requests in memory.
#include "json/encode.h"
#include "json/read.h"
#include "standin/store.h"
#include "support/answers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

using json::Array;
using json::Object;
using standin::Store;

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
       [](const Todos& t) { return Object{{"id", t.bread}, {"title", "milk"}}; },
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
  Object first = store.answer(parseObject(
      R"({"action":"create_todo","title":"보고서","project":"회사","dueDate":"2025-03-01","priority":"high"})"));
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

}  // namespace
}  // namespace kelvo::test

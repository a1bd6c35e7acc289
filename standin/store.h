// The stand-in companion app's memory: todos, projects, memos, surfaced cards
// and the queue of the user's decisions on those cards. It answers one decoded
// bridge request at a time and does no I/O; the socket, the token check and
// the serving around it live in serve.cpp.
#ifndef KELVO_STANDIN_STORE_H
#define KELVO_STANDIN_STORE_H

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kelvo::standin {

/// `bytes` as lowercase hexadecimal digits, two a byte, the high digit first.
std::string lowerHex(std::span<const unsigned char> bytes);

/// The answer that refuses a request: {"success":false,"error":error}.
json::Object failure(std::string_view error);

class Store {
 public:
  /// Ids come from a generator seeded by std::random_device.
  Store();
  explicit Store(std::uint64_t seed);

  /// Carries out the request's "action" and returns the answer object:
  /// {"success":true,"data":{...}} or {"success":false,"error":"..."}.
  /// The caller has already checked the token. Boost.JSON may throw
  /// std::bad_alloc while the answer is built; nothing else is thrown.
  json::Object answer(const json::Object& request);

 private:
  struct Todo {
    std::string id;
    std::string title;
    std::optional<std::string> project, dueDate, priority, note;
    bool completed = false;
  };

  /// The todo that a request names, or the error text why none could be chosen.
  struct Lookup {
    std::size_t index = 0;
    std::string error;  // empty when a todo was found
  };

  using Handler = json::Object (Store::*)(const json::Object&);
  struct Action {
    std::string_view name;
    Handler handler;
  };
  static const Action kActions[];

  json::Object createTodo(const json::Object& request);
  json::Object updateTodo(const json::Object& request);
  json::Object completeTodo(const json::Object& request);
  json::Object deleteTodo(const json::Object& request);
  json::Object listTodos(const json::Object& request);
  json::Object listProjects(const json::Object& request);
  json::Object createProject(const json::Object& request);
  json::Object createMemo(const json::Object& request);
  json::Object surface(const json::Object& request);
  json::Object surfaceResponses(const json::Object& request);
  json::Object recordResponse(const json::Object& request);

  Lookup findTodo(const json::Object& request) const;
  std::optional<std::size_t> findCard(std::string_view surfaceId) const;
  std::string randomHex(std::size_t digits);

  std::mt19937_64 random_;
  std::vector<Todo> todos_;             // creation order; completed ones stay
  std::vector<json::Object> projects_;  // {"name", and the optional members given}
  struct Memo {
    std::string id, title, content;
  };
  std::vector<Memo> memos_;
  std::vector<json::Object> cards_;  // {"surfaceId","message", and what else was sent}
  json::Array responses_;            // decisions not yet collected, oldest first
};

}  // namespace kelvo::standin

#endif

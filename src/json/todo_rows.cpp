// The listing's answer read straight from simdjson's parse into rows of the
// four members it shows, with no value tree: the one large answer there is,
// and the one that every listing decodes. Whatever the rows cannot carry
// exactly as decodeObject() would read it is left to that.
#include "json/json.h"

#include "json/decoding.h"

#include <simdjson.h>

#include <optional>

namespace kelvo::json {

namespace {

namespace sj = simdjson;

/// The only member `key` of `object`; absent when it is missing, and when it
/// is there twice (which member a repeated key keeps is the tree's business).
std::optional<sj::dom::element> onlyMember(sj::dom::object object, std::string_view key, bool& repeated) {
  std::optional<sj::dom::element> found;
  for (sj::dom::key_value_pair member : object) {
    if (member.key != key) continue;
    if (found) repeated = true;
    found = member.value;
  }
  return found;
}

/// The row of one todo; false where the rows cannot carry it.
bool readRow(sj::dom::element element, TodoRow& row) {
  sj::dom::object todo;
  if (element.get(todo) != sj::SUCCESS) return false;
  unsigned seen = 0;
  for (sj::dom::key_value_pair member : todo) {
    std::string_view* field = nullptr;
    unsigned bit = 0;
    if (member.key == "id") field = &row.id, bit = 1;
    else if (member.key == "title") field = &row.title, bit = 2;
    else if (member.key == "dueDate") field = &row.dueDate, bit = 4;
    else if (member.key == "project") field = &row.project, bit = 8;
    else continue;
    if ((seen & bit) != 0 || member.value.get(*field) != sj::SUCCESS) return false;
    seen |= bit;
  }
  return true;
}

}  // namespace

bool decodeTodoRows(std::string_view text, std::size_t room,
                    const std::function<void(const std::vector<TodoRow>& rows)>& use) {
  // simdjson's share and the rows stay within the allowance that the tree of
  // the same answer has, simdjson's share checked before it parses.
  const std::size_t touched = decoding::simdjsonCost(text, room);
  const std::size_t left = decoding::roomForValue(text.size(), touched);
  if (left == 0) return false;
  std::optional<sj::dom::parser> own;
  sj::dom::element root;
  if (decoding::parseWithSimdjson(text, room, touched, own, root) != sj::SUCCESS) return false;

  sj::dom::object answer, data;
  sj::dom::array todos;
  bool repeated = false;
  if (root.get(answer) != sj::SUCCESS) return false;
  std::optional<sj::dom::element> dataMember = onlyMember(answer, "data", repeated);
  if (!dataMember || dataMember->get(data) != sj::SUCCESS) return false;
  std::optional<sj::dom::element> todosMember = onlyMember(data, "todos", repeated);
  if (repeated || !todosMember || todosMember->get(todos) != sj::SUCCESS) return false;

  const std::size_t count = todos.size();
  if (count > left / sizeof(TodoRow)) return false;
  std::vector<TodoRow> rows(count);
  std::size_t i = 0;
  for (sj::dom::element todo : todos)
    if (i == rows.size() || !readRow(todo, rows[i++])) return false;
  use(rows);
  return true;
}

}  // namespace kelvo::json

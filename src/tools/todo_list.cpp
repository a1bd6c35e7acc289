#include "tools/todo_list.h"

#include "bridge/client.h"
#include "text/unicode.h"
#include "tools/handlers.h"
#include "tools/params.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace kelvo {

namespace {

// What a due-date text renders as. Everything that ordering needs is computed
// once here, so that the sorts compare ready-made ranks.
struct Due {
  std::string label;    // empty when the todo has no due date
  std::string sortKey;  // NFC of the day key: byte order is text order
  std::size_t rank = 0; // position of sortKey among the listing's keys
};

// One todo as it is rendered.
struct Item {
  std::string_view id;  // already cut to 8 characters
  std::string_view title;
  const Due* due;
};

struct Group {
  std::string_view name;      // as the group's first todo spells it
  std::string_view sortName;  // NFC of the name, owned by the index map
  std::vector<std::size_t> items;
};

std::string_view stringField(const json::Object* todo, std::string_view key) {
  if (!todo) return {};
  return json::getString(*todo, key).value_or(std::string_view{});
}

}  // namespace

std::string renderTodoList(const json::Array& todos, std::string_view today, const TimeZone& zone) {
  std::vector<Item> items;
  items.reserve(todos.size());
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> groupByName;  // NFC name -> index in groups
  // Spellings seen so far -> index in groups: a name repeats in many todos, and
  // each distinct spelling needs its NFC computed only once.
  std::unordered_map<std::string_view, std::size_t> groupBySpelling;
  // Due-date text -> its label and key: todos share due dates, and each
  // distinct text is parsed, labelled and normalised once.
  std::unordered_map<std::string_view, Due> dueByText;

  for (const json::Value& value : todos) {
    const json::Object* todo = value.if_object();
    std::string_view dueText = stringField(todo, "dueDate");
    auto [due, fresh] = dueByText.try_emplace(dueText);
    if (fresh) {
      std::string key = DueDateLabel::dayKey(dueText, zone);
      due->second.sortKey = text::nfc(key);
      if (!dueText.empty()) due->second.label = DueDateLabel::labelForKey(key, due->second.sortKey, today);
    }

    Item item;
    item.id = text::firstCharacters(stringField(todo, "id"), 8);
    item.title = stringField(todo, "title");
    item.due = &due->second;

    std::string_view name = stringField(todo, "project");
    if (name.empty()) name = kCatchAllGroup;
    auto spelling = groupBySpelling.find(name);
    if (spelling == groupBySpelling.end()) {
      auto [slot, created] = groupByName.try_emplace(text::nfc(name), groups.size());
      if (created) groups.push_back(Group{name, slot->first, {}});
      spelling = groupBySpelling.emplace(name, slot->second).first;
    }
    groups[spelling->second].items.push_back(items.size());
    items.push_back(std::move(item));
  }

  // The distinct keys are ordered once; todos then sort by their key's rank.
  std::vector<Due*> ranked;
  ranked.reserve(dueByText.size());
  for (auto& [text, due] : dueByText) ranked.push_back(&due);
  std::sort(ranked.begin(), ranked.end(), [](const Due* a, const Due* b) { return a->sortKey < b->sortKey; });
  for (std::size_t i = 1; i < ranked.size(); ++i)
    ranked[i]->rank = ranked[i - 1]->rank + (ranked[i - 1]->sortKey != ranked[i]->sortKey);
  auto rankOf = [&](std::size_t item) { return items[item].due->rank; };

  for (Group& group : groups) {
    std::stable_sort(group.items.begin(), group.items.end(),
                     [&](std::size_t a, std::size_t b) { return rankOf(a) < rankOf(b); });
  }
  // After the sort a group's first todo carries its earliest day key. NFC names
  // are distinct, so this order is total.
  std::sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
    std::size_t rankA = rankOf(a.items.front()), rankB = rankOf(b.items.front());
    if (rankA != rankB) return rankA < rankB;
    return a.sortName < b.sortName;
  });

  std::size_t size = 32;
  for (const Group& group : groups) size += group.name.size() + 32;
  for (const Item& item : items) size += item.id.size() + item.title.size() + item.due->label.size() + 16;
  std::string out;
  out.reserve(size);

  out += "미완료 ";
  out += std::to_string(todos.size());
  out += "개\n\n";
  bool firstGroup = true;
  for (const Group& group : groups) {
    if (!firstGroup) out += "\n\n";
    firstGroup = false;
    out += "📁 ";
    out += group.name;
    out += " · ";
    out += std::to_string(group.items.size());
    out += "개";
    for (std::size_t index : group.items) {
      const Item& item = items[index];
      out += "\n  • ";
      if (!item.id.empty()) {
        out += '[';
        out += item.id;
        out += "] ";
      }
      out += item.title;
      if (!item.due->label.empty()) {
        out += " · ";
        out += item.due->label;
      }
    }
  }
  return out;
}

namespace handlers {

Outcome listTodos(const json::Object&) {
  std::optional<json::Object> answer = callKelvo("list_todos", json::Object{});
  if (!answer) return ConnectionFailure{};
  const json::Array* todos = params::dataObjects(*answer, "todos");
  if (!todos) return ConnectionFailure{};
  if (todos->empty()) return TextResult{"미완료 할 일 없음"};
  // One zone and one today's key for the whole listing, so that every label
  // is decided against the same day even if midnight passes meanwhile.
  const TimeZone zone = currentTimeZone();
  const std::string today = todayKey(zone);
  return TextResult{renderTodoList(*todos, today, zone)};
}

}  // namespace handlers

}  // namespace kelvo

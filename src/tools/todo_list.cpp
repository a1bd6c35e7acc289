#include "tools/todo_list.h"

#include "text/unicode.h"
#include "tools/answer.h"
#include "tools/handlers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kelvo {

namespace {

// What a due-date text renders as. Everything that ordering needs is computed
// once here, so that the sorts compare ready-made ranks.
struct Due {
  std::string label;    // empty when the todo has no due date
  std::string sortKey;  // NFC of the day key: byte order is text order
  std::uint64_t head[2] = {};  // its first 16 bytes, big-endian, zero-padded
  std::size_t rank = 0; // position of sortKey among the listing's keys
};

/// The first 16 bytes of `key` as two big-endian numbers, so that most keys
/// (a day key has ten bytes) compare as two integers.
void setHead(Due& due) {
  for (std::size_t i = 0; i < 16; ++i) {
    const auto byte = i < due.sortKey.size() ? static_cast<unsigned char>(due.sortKey[i]) : 0u;
    due.head[i / 8] = due.head[i / 8] << 8 | byte;
  }
}

/// The sort keys' order, as the bytes of the keys compare.
int compareKeys(const Due& a, const Due& b) {
  for (std::size_t i = 0; i < 2; ++i)
    if (a.head[i] != b.head[i]) return a.head[i] < b.head[i] ? -1 : 1;
  if (a.sortKey.size() > 16 || b.sortKey.size() > 16) return a.sortKey.compare(b.sortKey);
  // Equal heads: the shorter key is a proper prefix of the other (padded with zeros).
  return a.sortKey.size() < b.sortKey.size() ? -1 : a.sortKey.size() > b.sortKey.size() ? 1 : 0;
}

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

/// The string members a todo is rendered from; a missing member, or one that
/// is not a string, is empty text. One walk over the todo's members rather
/// than a lookup per field: a decoded object has no repeated keys, so each
/// field is found at most once.
json::TodoRow fieldsOf(const json::Object* todo) {
  json::TodoRow fields;
  if (!todo) return fields;
  for (const auto& member : *todo) {
    std::string_view key(member.key().data(), member.key().size());
    std::string_view* field = key == "id"        ? &fields.id
                              : key == "title"   ? &fields.title
                              : key == "dueDate" ? &fields.dueDate
                              : key == "project" ? &fields.project
                                                 : nullptr;
    if (field) *field = json::asString(member.value()).value_or(std::string_view{});
  }
  return fields;
}

/// The todos of one listing in their groups. Todos share due dates and
/// project names, so each distinct due text is parsed, labelled and
/// normalised once, and each distinct project spelling normalised once.
/// Items and groups point into the maps, so a Listing stays where it is made.
class Listing {
  /// How many todos ahead of the one written text() asks for the texts of.
  static constexpr std::size_t kReadAhead = 8;

 public:
  Listing(std::size_t size, std::string_view today, const TimeZone& zone) : today_(today), zone_(zone) {
    items_.reserve(size);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  void add(const json::TodoRow& fields) {
    Item item;
    item.id = text::firstCharacters(fields.id, 8);
    item.title = fields.title;
    item.due = &dueOf(fields.dueDate);
    std::string_view name = fields.project;
    groups_[groupOf(name.empty() ? kCatchAllGroup : name)].items.push_back(items_.size());
    items_.push_back(std::move(item));
  }

  /// Orders the todos of each group stably by day key, and the groups by
  /// their earliest day key, then by name.
  void sort() {
    rankDueDates();
    auto rankOf = [&](std::size_t item) { return items_[item].due->rank; };
    // Stable by day key: by the key's rank, then by where the todo stood,
    // as one number, which sorts without a merge buffer.
    std::vector<std::uint64_t> keyed;
    for (Group& group : groups_) {
      keyed.clear();
      for (std::size_t item : group.items) keyed.push_back(std::uint64_t(rankOf(item)) << 32 | item);
      std::sort(keyed.begin(), keyed.end());
      for (std::size_t i = 0; i < keyed.size(); ++i) group.items[i] = keyed[i] & 0xFFFFFFFFu;
    }
    // After the sort a group's first todo carries its earliest day key. NFC
    // names are distinct, so this order is total.
    std::sort(groups_.begin(), groups_.end(), [&](const Group& a, const Group& b) {
      std::size_t rankA = rankOf(a.items.front()), rankB = rankOf(b.items.front());
      if (rankA != rankB) return rankA < rankB;
      return a.sortName < b.sortName;
    });
  }

  /// The text, or with kEscaped the inside of a JSON string literal that
  /// holds it, written at once rather than written and then escaped.
  template <bool kEscaped>
  std::string text() const {
    const std::string_view lineFeed = kEscaped ? "\\n" : "\n";
    std::string out;
    out.reserve(textSize() + (kEscaped ? textSize() / 16 : 0));
    out += "미완료 ";
    out += std::to_string(items_.size());
    out += "개";
    for (const Group& group : groups_) {  // each block after an empty line
      out += lineFeed;
      out += lineFeed;
      out += "📁 ";
      append<kEscaped>(out, group.name);
      out += " · ";
      out += std::to_string(group.items.size());
      out += "개";
      // In a large listing the todos' texts lie far apart in the answer and
      // are read in the listing's order, not the answer's: asking for those
      // of a todo a few places ahead hides the wait for memory.
      const std::vector<std::size_t>& order = group.items;
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + kReadAhead < order.size()) {
          const Item& ahead = items_[order[i + kReadAhead]];
          __builtin_prefetch(ahead.id.data());
          __builtin_prefetch(ahead.title.data());
        }
        appendItem<kEscaped>(out, lineFeed, items_[order[i]]);
      }
    }
    return out;
  }

 private:
  const Due& dueOf(std::string_view dueText) {
    auto [due, fresh] = dueByText_.try_emplace(dueText);
    if (fresh) {
      std::string key = DueDateLabel::dayKey(dueText, zone_);
      due->second.sortKey = text::nfc(key);
      setHead(due->second);
      if (!dueText.empty()) due->second.label = DueDateLabel::labelForKey(key, due->second.sortKey, today_);
    }
    return due->second;
  }

  /// The index in groups_ of the group that a project name belongs to.
  std::size_t groupOf(std::string_view name) {
    auto spelling = groupBySpelling_.find(name);
    if (spelling == groupBySpelling_.end()) {
      auto [slot, created] = groupByName_.try_emplace(text::nfc(name), groups_.size());
      if (created) groups_.push_back(Group{name, slot->first, {}});
      spelling = groupBySpelling_.emplace(name, slot->second).first;
    }
    return spelling->second;
  }

  /// The distinct keys are ordered once; todos then sort by their key's rank.
  void rankDueDates() {
    std::vector<Due*> ranked;
    ranked.reserve(dueByText_.size());
    for (auto& [text, due] : dueByText_) ranked.push_back(&due);
    std::sort(ranked.begin(), ranked.end(), [](const Due* a, const Due* b) { return compareKeys(*a, *b) < 0; });
    for (std::size_t i = 1; i < ranked.size(); ++i)
      ranked[i]->rank = ranked[i - 1]->rank + (compareKeys(*ranked[i - 1], *ranked[i]) != 0);
  }

  std::size_t textSize() const {
    std::size_t size = 32;
    for (const Group& group : groups_) size += group.name.size() + 32;
    for (const Item& item : items_) size += item.id.size() + item.title.size() + item.due->label.size() + 16;
    return size;
  }

  template <bool kEscaped>
  static void append(std::string& out, std::string_view text) {
    if constexpr (kEscaped)
      json::appendStringContent(out, text);
    else
      out += text;
  }

  template <bool kEscaped>
  static void appendItem(std::string& out, std::string_view lineFeed, const Item& item) {
    out += lineFeed;
    out += "  • ";
    if (!item.id.empty()) {
      out += '[';
      append<kEscaped>(out, item.id);
      out += "] ";
    }
    append<kEscaped>(out, item.title);
    if (!item.due->label.empty()) {
      out += " · ";
      append<kEscaped>(out, item.due->label);
    }
  }

  std::string_view today_;
  const TimeZone& zone_;
  std::vector<Item> items_;
  std::vector<Group> groups_;
  std::unordered_map<std::string, std::size_t> groupByName_;          // NFC name -> index in groups_
  std::unordered_map<std::string_view, std::size_t> groupBySpelling_;  // spelling seen -> index in groups_
  std::unordered_map<std::string_view, Due> dueByText_;
};

}  // namespace

std::vector<json::TodoRow> rowsOf(const json::Array& todos) {
  std::vector<json::TodoRow> rows;
  rows.reserve(todos.size());
  for (const json::Value& value : todos) rows.push_back(fieldsOf(value.if_object()));
  return rows;
}

std::string renderTodoList(const std::vector<json::TodoRow>& todos, std::string_view today, const TimeZone& zone,
                           bool escaped) {
  Listing listing(todos.size(), today, zone);
  for (const json::TodoRow& todo : todos) listing.add(todo);
  listing.sort();
  return escaped ? listing.text<true>() : listing.text<false>();
}

std::string renderTodoList(const json::Array& todos, std::string_view today, const TimeZone& zone) {
  return renderTodoList(rowsOf(todos), today, zone);
}

namespace handlers {

namespace {

/// The listing's text result for `todos`, escaped for the response line.
Outcome listing(const std::vector<json::TodoRow>& todos) {
  if (todos.empty()) return TextResult{"미완료 할 일 없음"};
  // One zone and one today's key for the whole listing, so that every label
  // is decided against the same day even if midnight passes meanwhile.
  const TimeZone zone = currentTimeZone();
  const std::string today = todayKey(zone);
  return TextResult{EscapedText::fromEscaped(renderTodoList(todos, today, zone, true))};
}

}  // namespace

Outcome listTodos(const json::Object& params, const Bridge& bridge) {
  ExchangeResult reply = bridge.exchange("list_todos", params);
  if (!reply.line) return ConnectionFailure{reply.reach};
  // The answer read straight into rows; one that they cannot carry, as a tree.
  std::optional<Outcome> outcome;
  if (json::decodeTodoRows(*reply.line, reply.room, [&](const std::vector<json::TodoRow>& rows) { outcome = listing(rows); }))
    return std::move(*outcome);
  json::Document answer = json::decodeObject(*reply.line, reply.room);
  const json::Array* todos = answer ? answer::dataObjects(*answer, "todos") : nullptr;
  if (!todos) return ConnectionFailure{reply.reach};
  return listing(rowsOf(*todos));
}

}  // namespace handlers

}  // namespace kelvo

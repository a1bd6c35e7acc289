#include "tools/todo_list.h"

#include "text/bytes.h"
#include "text/unicode.h"
#include "tools/answer.h"
#include "tools/handlers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace kelvo {

namespace {

using listing::Allowance;
using listing::Text;
using listing::Todo;

constexpr std::string_view kNoTodos = "미완료 할 일 없음";
constexpr std::string_view kCountHead = "미완료 ";
constexpr std::string_view kCounter = "개";
constexpr std::string_view kGroupHead = "📁 ";
constexpr std::string_view kItemHead = "  • ";
constexpr std::string_view kSeparator = " · ";

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

/// A hash of a text's bytes, eight at a time.
std::uint32_t hashOf(std::string_view s) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = s.size() * kMultiplier;
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    __builtin_memcpy(&word, p, 8);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 29;
  }
  if (n > 0) {
    std::uint64_t word = 0;
    if (s.size() >= 8)
      __builtin_memcpy(&word, s.data() + s.size() - 8, 8);  // the last eight, some hashed already
    else
      text::copyBytes(reinterpret_cast<char*>(&word), p, n);
    h = (h ^ word) * kMultiplier;
  }
  return static_cast<std::uint32_t>(h ^ h >> 32);
}

/// Entries found by a text: open addressing over their indices, at most half
/// full, its slots taken from the listing's allowance.
class TextIndex {
 public:
  /// The index of the entry whose text (`textOf(index)`) is `key`; one that
  /// `add()` makes when there is none (kNone when that, or the room for it,
  /// fails).
  template <typename TextOf, typename Add>
  std::uint32_t find(std::string_view key, TextOf textOf, Add add, Allowance& allowance) {
    if (2 * (count_ + 1) > slots_.size() && !grow(allowance)) return kNone;
    const std::uint32_t hash = hashOf(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.index == kNone) {
        const std::uint32_t index = add();
        if (index == kNone) return kNone;
        slot = Slot{index, hash};
        ++count_;
        return index;
      }
      if (slot.hash == hash) {
        const std::string_view found = textOf(slot.index);
        if (found.size() == key.size() && text::sameBytes(found.data(), key.data(), key.size())) return slot.index;
      }
    }
  }

 private:
  struct Slot {
    std::uint32_t index = kNone;
    std::uint32_t hash = 0;
  };

  bool grow(Allowance& allowance) {
    const std::size_t size = std::max<std::size_t>(64, 2 * slots_.size());
    if (!allowance.take(size * sizeof(Slot))) return false;
    std::vector<Slot> slots(size);
    for (const Slot& slot : slots_) {
      if (slot.index == kNone) continue;
      std::size_t i = slot.hash & (size - 1);
      while (slots[i].index != kNone) i = (i + 1) & (size - 1);
      slots[i] = slot;
    }
    slots_ = std::move(slots);
    return true;
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// What a due-date text renders as. Everything that ordering needs is computed
// once here, so that the sorts compare ready-made ranks.
struct Due {
  Text text;
  std::string sortKey;         // NFC of the day key: byte order is text order
  std::uint64_t head[2] = {};  // its first 16 bytes, big-endian, zero-padded
  std::string label;           // empty when the todo has no due date
  std::string escapedLabel;    // the label as a JSON string holds it
  std::uint32_t rank = 0;      // position of sortKey among the listing's keys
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

struct Group {
  Text name;                 // as the group's first todo spells it
  std::string sortName;      // NFC of the name
  std::string escapedName;   // the name as a JSON string holds it, where it is not plain
  std::uint32_t count = 0;
  std::uint32_t earliest = kNone;  // the smallest rank of its todos' keys
};

/// A spelling of a project name seen, and its group.
struct Spelling {
  Text name;
  std::uint32_t group;
};

// One todo as it is rendered.
struct Item {
  std::uint32_t due, group;
  std::uint32_t idSize;    // of the id cut to 8 characters
  std::uint32_t escaped;   // where the escaped id and title are, for a todo with one not plain; or kNone
};

/// Where an escaped id and title lie in the listing's pool of them.
struct EscapedTexts {
  std::size_t idAt, idSize, titleAt, titleSize;
};

std::size_t digitsOf(std::size_t n) {
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

char* put(char* out, std::string_view text) {
  text::copyBytes(out, text.data(), text.size());
  return out + text.size();
}

char* putNumber(char* out, std::size_t n) {
  char* end = out + digitsOf(n);
  for (char* p = end; p != out; n /= 10) *--p = static_cast<char>('0' + n % 10);
  return end;
}

/// The todos of one listing in their groups. Todos share due dates and
/// project names, so each distinct due text is parsed, labelled and
/// normalised once, and each distinct project spelling normalised once. All
/// it holds is taken from the listing's allowance first.
class Listing {
  /// How many todos ahead of the one written text() asks for the texts of.
  static constexpr std::size_t kReadAhead = 8;

 public:
  Listing(const std::vector<Todo>& todos, std::string_view today, const TimeZone& zone, Allowance& allowance)
      : todos_(todos), today_(today), zone_(zone), allowance_(allowance) {}

  /// Groups the todos; false when that would take more than the allowance has.
  bool group() {
    if (!allowance_.take(todos_.size() * sizeof(Item))) return false;
    items_.reserve(todos_.size());
    for (const Todo& todo : todos_) {
      const std::uint32_t due = dueIndex_.find(
          todo.dueDate.view(), [&](std::uint32_t d) { return dues_[d].text.view(); },
          [&] { return addDue(todo.dueDate); }, allowance_);
      const Text name = todo.project.size ? todo.project : Text{kCatchAllGroup.data(), kCatchAllGroup.size(), true};
      const std::uint32_t spelling = spellingIndex_.find(
          name.view(), [&](std::uint32_t s) { return spellings_[s].name.view(); },
          [&] { return addSpelling(name); }, allowance_);
      if (due == kNone || spelling == kNone) return false;
      const std::uint32_t group = spellings_[spelling].group;
      ++groups_[group].count;
      const auto idSize = static_cast<std::uint32_t>(text::firstCharacters(todo.id.view(), 8).size());
      items_.push_back(Item{due, group, idSize, kNone});
    }
    return true;
  }

  /// Orders the todos of each group stably by day key, and the groups by
  /// their earliest day key, then by name; false past the allowance.
  bool sort() {
    const std::size_t n = items_.size();
    if (!allowance_.take(sizeof(std::uint32_t) * (2 * n + 2 * dues_.size() + 3 * groups_.size() + 4))) return false;
    // The distinct keys are ordered once; todos then sort by their key's rank.
    std::vector<std::uint32_t> ranked(dues_.size());
    for (std::uint32_t i = 0; i < ranked.size(); ++i) ranked[i] = i;
    std::sort(ranked.begin(), ranked.end(),
              [&](std::uint32_t a, std::uint32_t b) { return compareKeys(dues_[a], dues_[b]) < 0; });
    for (std::size_t i = 1; i < ranked.size(); ++i)
      dues_[ranked[i]].rank = dues_[ranked[i - 1]].rank + (compareKeys(dues_[ranked[i - 1]], dues_[ranked[i]]) != 0);
    for (const Item& item : items_) {
      std::uint32_t& earliest = groups_[item.group].earliest;
      earliest = std::min(earliest, dues_[item.due].rank);
    }
    // NFC names are distinct, so this order is total.
    groupOrder_.resize(groups_.size());
    for (std::uint32_t i = 0; i < groupOrder_.size(); ++i) groupOrder_[i] = i;
    std::sort(groupOrder_.begin(), groupOrder_.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (groups_[a].earliest != groups_[b].earliest) return groups_[a].earliest < groups_[b].earliest;
      return groups_[a].sortName < groups_[b].sortName;
    });
    // Stable counting sorts: by rank, then by the group's place.
    std::vector<std::uint32_t> place(groups_.size());
    for (std::uint32_t i = 0; i < groupOrder_.size(); ++i) place[groupOrder_[i]] = i;
    std::vector<std::uint32_t> byRank(n);
    countingSort(byRank, [&](std::uint32_t i) { return dues_[items_[i].due].rank; }, ranked.size(),
                 [](std::uint32_t i) { return i; });
    order_.resize(n);
    countingSort(order_, [&](std::uint32_t i) { return place[items_[i].group]; }, groups_.size(),
                 [&](std::uint32_t i) { return byRank[i]; });
    return true;
  }

  /// The text, or with kEscaped the inside of a JSON string literal that
  /// holds it, written at once into a string of its exact size; absent past
  /// the allowance (which also pays for the response line it is copied into).
  template <bool kEscaped>
  std::optional<std::string> text() {
    const std::optional<std::size_t> size = textSize<kEscaped>();
    if (!size || !allowance_.take(2 * *size)) return std::nullopt;
    const std::string_view lineFeed = kEscaped ? "\\n" : "\n";
    std::string out(*size, '\0');
    char* o = put(out.data(), kCountHead);
    o = put(putNumber(o, items_.size()), kCounter);
    const std::uint32_t* next = order_.data();
    for (std::uint32_t g : groupOrder_) {  // each block after an empty line
      const Group& group = groups_[g];
      o = put(put(put(o, lineFeed), lineFeed), kGroupHead);
      o = put(o, kEscaped && !group.name.plain ? std::string_view(group.escapedName) : group.name.view());
      o = put(putNumber(put(o, kSeparator), group.count), kCounter);
      // In a large listing the todos' texts lie far apart in the answer and
      // are read in the listing's order, not the answer's: asking for those
      // of a todo a few places ahead hides the wait for memory.
      for (const std::uint32_t* end = next + group.count; next != end; ++next) {
        if (next + kReadAhead < order_.data() + order_.size()) {
          const Todo& ahead = todos_[next[kReadAhead]];
          __builtin_prefetch(ahead.id.data);
          __builtin_prefetch(ahead.title.data);
        }
        o = writeItem<kEscaped>(o, lineFeed, *next);
      }
    }
    return out;
  }

 private:
  std::uint32_t addDue(const Text& dueText) {
    if (!allowance_.take(sizeof(Due) + 2 * dueText.size + 64)) return kNone;
    Due& due = dues_.emplace_back();
    due.text = dueText;
    const std::string key = DueDateLabel::dayKey(dueText.view(), zone_);
    due.sortKey = text::nfc(key);
    setHead(due);
    if (dueText.size > 0) {
      due.label = DueDateLabel::labelForKey(key, due.sortKey, today_);
      json::appendStringContent(due.escapedLabel, due.label);
    }
    return static_cast<std::uint32_t>(dues_.size() - 1);
  }

  std::uint32_t addSpelling(const Text& name) {
    if (!allowance_.take(sizeof(Spelling) + sizeof(Group) + 3 * name.size + 64)) return kNone;
    std::string sortName = text::nfc(name.view());
    const std::uint32_t group = groupIndex_.find(
        sortName, [&](std::uint32_t g) { return std::string_view(groups_[g].sortName); },
        [&] {
          Group& added = groups_.emplace_back();
          added.name = name;
          added.sortName = std::move(sortName);
          if (!name.plain) json::appendStringContent(added.escapedName, name.view());
          return static_cast<std::uint32_t>(groups_.size() - 1);
        },
        allowance_);
    if (group == kNone) return kNone;
    spellings_.push_back(Spelling{name, group});
    return static_cast<std::uint32_t>(spellings_.size() - 1);
  }

  /// Fills `out` with the items 0..n-1, as `from(i)` gives them, stably ordered by `keyOf(item)` < `keys`.
  template <typename KeyOf, typename From>
  void countingSort(std::vector<std::uint32_t>& out, KeyOf keyOf, std::size_t keys, From from) {
    std::vector<std::uint32_t> starts(keys + 1, 0);
    for (std::uint32_t i = 0; i < out.size(); ++i) ++starts[keyOf(from(i)) + 1];
    for (std::size_t k = 1; k <= keys; ++k) starts[k] += starts[k - 1];
    for (std::uint32_t i = 0; i < out.size(); ++i) out[starts[keyOf(from(i))]++] = from(i);
  }

  /// The escaped id and title of a todo that has one that is not plain, kept
  /// in the pool; the text's size then counts them as they are written.
  /// Absent past the allowance (an escape takes up to six bytes a byte).
  const EscapedTexts* escapedTexts(std::uint32_t i) {
    Item& item = items_[i];
    if (item.escaped == kNone) {
      const Todo& todo = todos_[i];
      if (!allowance_.take(6 * (item.idSize + todo.title.size) + sizeof(EscapedTexts))) return nullptr;
      EscapedTexts texts{pool_.size(), 0, 0, 0};
      json::appendStringContent(pool_, todo.id.view().substr(0, item.idSize));
      texts.idSize = pool_.size() - texts.idAt;
      texts.titleAt = pool_.size();
      json::appendStringContent(pool_, todo.title.view());
      texts.titleSize = pool_.size() - texts.titleAt;
      item.escaped = static_cast<std::uint32_t>(escaped_.size());
      escaped_.push_back(texts);
    }
    return &escaped_[item.escaped];
  }

  template <bool kEscaped>
  std::optional<std::size_t> textSize() {
    const std::size_t lineFeed = kEscaped ? 2 : 1;
    std::size_t size = kCountHead.size() + digitsOf(items_.size()) + kCounter.size();
    for (const Group& group : groups_)
      size += 2 * lineFeed + kGroupHead.size() +
              (kEscaped && !group.name.plain ? group.escapedName.size() : group.name.size) + kSeparator.size() +
              digitsOf(group.count) + kCounter.size();
    for (std::uint32_t i = 0; i < items_.size(); ++i) {
      const Item& item = items_[i];
      const Todo& todo = todos_[i];
      std::size_t id = item.idSize, title = todo.title.size;
      if (kEscaped && (!todo.id.plain || !todo.title.plain)) {
        const EscapedTexts* texts = escapedTexts(i);
        if (!texts) return std::nullopt;
        id = texts->idSize;
        title = texts->titleSize;
      }
      const Due& due = dues_[item.due];
      size += lineFeed + kItemHead.size() + (item.idSize ? id + 3 : 0) + title +
              (due.label.empty() ? 0 : kSeparator.size() + (kEscaped ? due.escapedLabel : due.label).size());
    }
    return size;
  }

  template <bool kEscaped>
  char* writeItem(char* o, std::string_view lineFeed, std::uint32_t i) {
    const Item& item = items_[i];
    const Todo& todo = todos_[i];
    std::string_view id = todo.id.view().substr(0, item.idSize), title = todo.title.view();
    if (kEscaped && item.escaped != kNone) {
      const EscapedTexts& texts = escaped_[item.escaped];
      id = std::string_view(pool_).substr(texts.idAt, texts.idSize);
      title = std::string_view(pool_).substr(texts.titleAt, texts.titleSize);
    }
    o = put(put(o, lineFeed), kItemHead);
    if (item.idSize) {
      *o++ = '[';
      o = put(o, id);
      *o++ = ']';
      *o++ = ' ';
    }
    o = put(o, title);
    const Due& due = dues_[item.due];
    if (!due.label.empty()) o = put(put(o, kSeparator), kEscaped ? due.escapedLabel : due.label);
    return o;
  }

  const std::vector<Todo>& todos_;
  std::string_view today_;
  const TimeZone& zone_;
  Allowance& allowance_;
  std::vector<Item> items_;
  std::vector<Due> dues_;
  std::vector<Group> groups_;
  std::vector<Spelling> spellings_;
  TextIndex dueIndex_, spellingIndex_, groupIndex_;  // by due text, by spelling, by NFC name
  std::vector<std::uint32_t> groupOrder_, order_;
  std::string pool_;  // escaped ids and titles of the todos that need them
  std::vector<EscapedTexts> escaped_;
};

/// The string members a todo is rendered from; a missing member, or one that
/// is not a string, is empty text. One walk over the todo's members rather
/// than a lookup per field: a decoded object has no repeated keys, so each
/// field is found at most once.
Todo fieldsOf(const json::Object* todo) {
  Todo fields;
  if (!todo) return fields;
  for (const auto& member : *todo) {
    std::string_view key(member.key().data(), member.key().size());
    Text* field = key == "id"        ? &fields.id
                  : key == "title"   ? &fields.title
                  : key == "dueDate" ? &fields.dueDate
                  : key == "project" ? &fields.project
                                     : nullptr;
    if (!field) continue;
    const std::string_view value = json::asString(member.value()).value_or(std::string_view{});
    *field = Text{value.data(), static_cast<std::uint32_t>(value.size()), listing::firstToEscape(value) == value.size()};
  }
  return fields;
}

/// The listing's text result for `todos`, escaped for the response line;
/// absent past the allowance.
std::optional<Outcome> listingOf(const std::vector<Todo>& todos, Allowance& allowance) {
  if (todos.empty()) return TextResult{std::string(kNoTodos)};
  // One zone and one today's key for the whole listing, so that every label
  // is decided against the same day even if midnight passes meanwhile.
  const TimeZone zone = currentTimeZone();
  const std::string today = todayKey(zone);
  std::optional<std::string> text = renderTodoList(todos, today, zone, true, allowance);
  if (!text) return std::nullopt;
  return TextResult{std::move(*text), true};
}

}  // namespace

std::vector<Todo> rowsOf(const json::Array& todos) {
  std::vector<Todo> rows;
  rows.reserve(todos.size());
  for (const json::Value& value : todos) rows.push_back(fieldsOf(value.if_object()));
  return rows;
}

std::optional<std::string> renderTodoList(const std::vector<Todo>& todos, std::string_view today,
                                          const TimeZone& zone, bool escaped, Allowance& allowance) {
  Listing listing(todos, today, zone, allowance);
  if (!listing.group() || !listing.sort()) return std::nullopt;
  return escaped ? listing.text<true>() : listing.text<false>();
}

std::string renderTodoList(const json::Array& todos, std::string_view today, const TimeZone& zone) {
  Allowance unbounded(std::numeric_limits<std::size_t>::max());
  return renderTodoList(rowsOf(todos), today, zone, false, unbounded).value_or("");
}

namespace handlers {

Outcome listTodos(const json::Object& params, const Bridge& bridge) {
  ExchangeResult reply = bridge.exchange("list_todos", params);
  if (!reply.line) return ConnectionFailure{reply.lastConnectErrno};
  const std::string_view answerText = *reply.line;
  // The listing's memory comes out of the answer's decoding allowance, on
  // either path, so that the answer's verdict does not hang on the path.
  const std::size_t allowance = json::decodeAllowance(answerText.size()) - answerText.size();
  {
    // Read in one pass, when the scanner is sure of the answer.
    Allowance typed(allowance);
    if (std::optional<listing::ScannedTodos> scanned = listing::scanAnswer(answerText, reply.room, typed))
      if (std::optional<Outcome> outcome = listingOf(scanned->todos(), typed)) return std::move(*outcome);
  }
  json::Document answer = json::decodeObject(answerText, reply.room);
  const json::Array* todos = answer ? answer::dataObjects(*answer, "todos") : nullptr;
  if (!todos) return ConnectionFailure{reply.lastConnectErrno};
  Allowance generic(allowance - std::min(allowance, answer.held()));
  if (!generic.take(todos->size() * sizeof(Todo))) return ConnectionFailure{reply.lastConnectErrno};
  std::optional<Outcome> outcome = listingOf(rowsOf(*todos), generic);
  return outcome ? std::move(*outcome) : ConnectionFailure{reply.lastConnectErrno};
}

}  // namespace handlers

}  // namespace kelvo

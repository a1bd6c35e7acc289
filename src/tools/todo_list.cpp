#include "tools/todo_list.h"

#include "json/decode.h"
#include "json/encode.h"
#include "json/read.h"
#include "text/bytes.h"
#include "text/unicode.h"
#include "tools/answer.h"
#include "tools/handlers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kelvo {

namespace {

using listing::Allowance;
using listing::Text;
using listing::Todo;

constexpr std::string_view kNoTodos = "미완료 할 일 없음";
/// The name of the group of todos without a project. A project of this name joins it.
constexpr std::string_view kCatchAllGroup = "기타";
constexpr std::string_view kCountHead = "미완료 ";
constexpr std::string_view kCounter = "개";
constexpr std::string_view kGroupHead = "📁 ";
constexpr std::string_view kItemHead = "  • ";
constexpr std::string_view kSeparator = " · ";

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

/// Two words folded into one by a full multiplication, whose every bit
/// depends on every bit of both.
[[gnu::always_inline]] inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product =
      static_cast<unsigned __int128>(a ^ 0xa0761d6478bd642full) * (b ^ 0xe7037ed1a0b428dbull);
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

/// A hash of a text's bytes, sixteen at a time.
std::uint32_t hashOf(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = n, a = 0, b = 0;
  for (; n > 16; p += 16, n -= 16) {
    __builtin_memcpy(&a, p, 8);
    __builtin_memcpy(&b, p + 8, 8);
    h = mix(a ^ h, b);
  }
  // The last 1 to 16 bytes as two words, which may overlap.
  if (n >= 8) {
    __builtin_memcpy(&a, p, 8);
    __builtin_memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    __builtin_memcpy(&head, p, 4);
    __builtin_memcpy(&tail, p + n - 4, 4);
    a = head;
    b = tail;
  } else if (n > 0) {
    a = std::uint64_t(static_cast<unsigned char>(p[0])) << 16 |
        std::uint64_t(static_cast<unsigned char>(p[n / 2])) << 8 | static_cast<unsigned char>(p[n - 1]);
    b = 0;
  }
  h = mix(a ^ h, b ^ s.size());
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
  [[gnu::always_inline]] std::uint32_t find(std::string_view key, TextOf textOf, Add add, Allowance& allowance) {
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

/// A piece of the listing's pool of texts it makes (keys, labels, names).
struct Piece {
  std::uint32_t at = 0, size = 0;
};

/// The texts a listing makes, one after another in memory of its own,
/// written with inline copies: a listing of distinct due texts makes a few
/// for every todo, and a string for each would be a call of the C library's
/// memcpy for every few bytes.
class Pool {
 public:
  std::string_view at(const Piece& piece) const { return {bytes_.get() + piece.at, piece.size}; }

  template <typename... Texts>
  Piece add(const Texts&... texts) {
    const std::size_t size = (std::string_view(texts).size() + ... + 0);
    if (size_ + size > capacity_) grow(size);
    const Piece piece{static_cast<std::uint32_t>(size_), static_cast<std::uint32_t>(size)};
    for (std::string_view text : {std::string_view(texts)...}) {
      text::copyBytes(bytes_.get() + size_, text.data(), text.size());
      size_ += text.size();
    }
    return piece;
  }

 private:
  void grow(std::size_t more) {
    const std::size_t capacity = std::max({std::size_t(1024), 2 * capacity_, size_ + more});
    std::unique_ptr<char[]> bytes(new char[capacity]);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0, capacity_ = 0;
};

// What a due-date text renders as. Everything that ordering needs is computed
// once here, so that the sorts compare ready-made ranks. A plain record, its
// texts in the listing's pool: a listing of distinct due texts makes one for
// every todo.
struct Due {
  Text text;
  std::uint64_t head[2];  // the first 16 bytes of sortKey, big-endian, zero-padded
  Piece sortKey;          // NFC of the day key: byte order is text order
  Piece label;            // empty when the todo has no due date
  Piece escapedLabel;     // the label as a JSON string holds it, where it is not as it is
  std::uint32_t rank;     // position of sortKey among the listing's keys
};

constexpr bool isLittleEndian() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

/// The first 16 bytes of `key` as two big-endian numbers, so that most keys
/// (a day key has ten bytes) compare as two integers.
void setHead(Due& due, std::string_view key) {
  char bytes[16] = {};
  text::copyBytes(bytes, key.data(), std::min<std::size_t>(16, key.size()));
  for (std::size_t word = 0; word < 2; ++word) {
    std::uint64_t native;
    __builtin_memcpy(&native, bytes + 8 * word, 8);
    due.head[word] = isLittleEndian() ? __builtin_bswap64(native) : native;
  }
}

struct Group {
  Text name;           // as the group's first todo spells it
  Piece sortName;      // NFC of the name
  Piece escapedName;   // the name as a JSON string holds it, where it is not plain
  std::uint32_t count;
  std::uint32_t earliest;  // the smallest rank of its todos' keys
};

/// A due key in the order of the keys: its head, its size and its Due.
struct Ranked {
  std::uint64_t head[2];
  std::uint32_t size, due;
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

/// An escaped id and title in the listing's pool.
struct EscapedTexts {
  Piece id, title;
};

std::size_t digitsOf(std::size_t n) {
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

[[gnu::always_inline]] inline char* put(char* out, std::string_view text) {
  text::copyBytes(out, text.data(), text.size());
  return out + text.size();
}

char* putNumber(char* out, std::size_t n) {
  char* end = out + digitsOf(n);
  for (char* p = end; p != out; n /= 10) *--p = static_cast<char>('0' + n % 10);
  return end;
}

/// Writes a text through a block of its own that stays in the cache and is
/// appended to the string as it fills, so that no byte of the text is
/// written twice and the string is not cleared first.
class BlockWriter {
 public:
  explicit BlockWriter(std::string& out) : out_(out) {}

  /// Writes at most `size` bytes with `write(char* at)`, which returns
  /// where it stopped.
  template <typename Write>
  [[gnu::always_inline]] void write(std::size_t size, Write write) {
    if (size > static_cast<std::size_t>(std::end(block_) - at_)) flush();
    if (size <= sizeof block_) {
      at_ = write(at_);
      return;
    }
    std::string large(size, '\0');  // a piece longer than a block: a title of megabytes
    large.resize(static_cast<std::size_t>(write(large.data()) - large.data()));
    out_ += large;
  }

  void flush() {
    out_.append(block_, static_cast<std::size_t>(at_ - block_));
    at_ = block_;
  }

 private:
  std::string& out_;
  char block_[16 << 10];
  char* at_ = block_;
};

/// The todos of one listing in their groups. Todos share due dates and
/// project names, so each distinct due text is parsed, labelled and
/// normalised once, and each distinct project spelling normalised once. All
/// it holds is taken from the listing's allowance first.
class Listing {
  /// How many todos ahead of the one written text() asks for the texts of.
  static constexpr std::size_t kReadAhead = 8;

 public:
  Listing(const std::vector<Todo>& todos, std::string_view today, const TimeZone& zone, Allowance& allowance)
      : todos_(todos), today_(text::nfc(today)), zone_(zone), allowance_(allowance) {}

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
          name.view(), [&](std::uint32_t s) { return spellings_[s].name.view(); }, [&] { return addSpelling(name); },
          allowance_);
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
    if (!allowance_.take(sizeof(Ranked) * dues_.size() +
                         sizeof(std::uint32_t) * (2 * n + dues_.size() + 3 * groups_.size() + 4)))
      return false;
    // The distinct keys are ordered once, as their heads (and, where those
    // are equal, their sizes or whole keys) compare, in an array of their own
    // that the sort keeps in the cache; todos then sort by their key's rank.
    std::vector<Ranked> ranked(dues_.size());
    for (std::uint32_t i = 0; i < ranked.size(); ++i)
      ranked[i] = Ranked{{dues_[i].head[0], dues_[i].head[1]}, dues_[i].sortKey.size, i};
    const auto order = [&](const Ranked& a, const Ranked& b) __attribute__((always_inline)) {
      if (a.head[0] != b.head[0]) return a.head[0] < b.head[0] ? -1 : 1;
      if (a.head[1] != b.head[1]) return a.head[1] < b.head[1] ? -1 : 1;
      if (a.size > 16 || b.size > 16) return textOf(dues_[a.due].sortKey).compare(textOf(dues_[b.due].sortKey));
      return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
    };
    std::sort(ranked.begin(), ranked.end(),
              [&](const Ranked& a, const Ranked& b) __attribute__((always_inline)) { return order(a, b) < 0; });
    for (std::size_t i = 1; i < ranked.size(); ++i)
      dues_[ranked[i].due].rank = dues_[ranked[i - 1].due].rank + (order(ranked[i - 1], ranked[i]) != 0);
    for (const Item& item : items_) {
      std::uint32_t& earliest = groups_[item.group].earliest;
      earliest = std::min(earliest, dues_[item.due].rank);
    }
    // NFC names are distinct, so this order is total.
    groupOrder_.resize(groups_.size());
    for (std::uint32_t i = 0; i < groupOrder_.size(); ++i) groupOrder_[i] = i;
    std::sort(groupOrder_.begin(), groupOrder_.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (groups_[a].earliest != groups_[b].earliest) return groups_[a].earliest < groups_[b].earliest;
      return textOf(groups_[a].sortName) < textOf(groups_[b].sortName);
    });
    // Stable counting sorts: by rank, then by the group's place.
    std::vector<std::uint32_t> place(groups_.size());
    for (std::uint32_t i = 0; i < groupOrder_.size(); ++i) place[groupOrder_[i]] = i;
    std::vector<std::uint32_t> byRank(n);
    countingSort(
        byRank, [&](std::uint32_t i) { return dues_[items_[i].due].rank; }, ranked.size(),
        [](std::uint32_t i) { return i; });
    order_.resize(n);
    countingSort(
        order_, [&](std::uint32_t i) { return place[items_[i].group]; }, groups_.size(),
        [&](std::uint32_t i) { return byRank[i]; });
    return true;
  }

  /// The text, or with kEscaped the inside of a JSON string literal that
  /// holds it, written at once into a string of its exact size; absent past
  /// the allowance (which also pays for the response line it is copied into).
  template <bool kEscaped>
  std::optional<std::string> text() {
    if (kEscaped && !escapeWhereNeeded()) return std::nullopt;
    std::size_t size = kCountHead.size() + digitsOf(items_.size()) + kCounter.size();
    for (const Group& group : groups_) size += groupSize<kEscaped>(group);
    for (std::uint32_t i = 0; i < items_.size(); ++i) size += itemSize<kEscaped>(i);
    if (!allowance_.take(2 * size)) return std::nullopt;
    std::string out;
    out.reserve(size);
    BlockWriter writer(out);
    const std::string_view lineFeed = kEscaped ? "\\n" : "\n";
    writer.write(kCountHead.size() + 24,
                 [&](char* o) { return put(putNumber(put(o, kCountHead), items_.size()), kCounter); });
    const std::uint32_t* next = order_.data();
    const std::uint32_t* const last = order_.data() + order_.size();
    for (std::uint32_t g : groupOrder_) {  // each block after an empty line
      const Group& group = groups_[g];
      writer.write(groupSize<kEscaped>(group), [&](char* o) {
        o = put(put(put(o, lineFeed), lineFeed), kGroupHead);
        o = put(o, nameOf<kEscaped>(group));
        return put(putNumber(put(o, kSeparator), group.count), kCounter);
      });
      // In a large listing the todos lie far apart in the answer and are
      // read in the listing's order, not the answer's: the rows of todos a
      // few places ahead, and the texts of those nearer, are asked for
      // ahead, which hides the wait for memory.
      for (const std::uint32_t* end = next + group.count; next != end; ++next) {
        if (next + 2 * kReadAhead < last) {
          __builtin_prefetch(&todos_[next[2 * kReadAhead]]);
          __builtin_prefetch(&items_[next[2 * kReadAhead]]);
        }
        if (next + kReadAhead < last) {
          const Todo& ahead = todos_[next[kReadAhead]];
          __builtin_prefetch(ahead.id.data);
          __builtin_prefetch(ahead.title.data);
        }
        writer.write(itemSize<kEscaped>(*next),
                     [&](char* o) __attribute__((always_inline)) { return writeItem<kEscaped>(o, lineFeed, *next); });
      }
    }
    writer.flush();
    return out;
  }

 private:
  std::string_view textOf(const Piece& piece) const { return pool_.at(piece); }

  /// Puts `text` into the pool as a JSON string holds it.
  Piece escaped(std::string_view text) {
    std::string escaped;
    json::appendStringContent(escaped, text);
    return pool_.add(escaped);
  }

  /// The same where that is not `text` itself; else an empty piece.
  Piece escapedWhereNeeded(std::string_view text) {
    return listing::firstToEscape(text) == text.size() ? Piece{} : escaped(text);
  }

  std::uint32_t addDue(const Text& dueText) {
    char written[DueDateLabel::kWrittenDay];
    const std::string_view key = DueDateLabel::dayKey(dueText.view(), zone_, written);
    std::string normalised;
    const std::string_view sortKey = text::nfc(key, normalised);
    const DueDateLabel::Pieces pieces =
        dueText.size > 0 ? DueDateLabel::labelPieces(key, sortKey, today_) : DueDateLabel::Pieces{};
    if (!allowance_.take(sizeof(Due) + sortKey.size() + 7 * pieces.size())) return kNone;
    const Piece label = pool_.add(pieces.before, pieces.key, pieces.after);
    Due due{dueText, {}, pool_.add(sortKey), label, escapedWhereNeeded(textOf(label)), 0};
    setHead(due, sortKey);
    dues_.push_back(due);
    return static_cast<std::uint32_t>(dues_.size() - 1);
  }

  std::uint32_t addSpelling(const Text& name) {
    std::string normalised;
    const std::string_view sortName = text::nfc(name.view(), normalised);
    if (!allowance_.take(sizeof(Spelling) + sizeof(Group) + sortName.size() + 6 * name.size)) return kNone;
    const std::uint32_t group = groupIndex_.find(
        sortName, [&](std::uint32_t g) { return textOf(groups_[g].sortName); },
        [&] {
          const Piece escaped = name.plain ? Piece{} : this->escaped(name.view());
          groups_.push_back(Group{name, pool_.add(sortName), escaped, 0, kNone});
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

  /// The escaped id and title of every todo that has one that is not
  /// plain, kept in the pool; false past the allowance (an escape takes up
  /// to six bytes a byte).
  bool escapeWhereNeeded() {
    for (std::uint32_t i = 0; i < items_.size(); ++i) {
      const Todo& todo = todos_[i];
      Item& item = items_[i];
      if ((todo.id.plain && todo.title.plain) || item.escaped != kNone) continue;
      if (!allowance_.take(6 * (item.idSize + todo.title.size) + sizeof(EscapedTexts))) return false;
      const EscapedTexts texts{escaped(todo.id.view().substr(0, item.idSize)), escaped(todo.title.view())};
      item.escaped = static_cast<std::uint32_t>(escaped_.size());
      escaped_.push_back(texts);
    }
    return true;
  }

  template <bool kEscaped>
  std::size_t groupSize(const Group& group) const {
    return 2 * (kEscaped ? 2 : 1) + kGroupHead.size() + nameOf<kEscaped>(group).size() + kSeparator.size() +
           digitsOf(group.count) + kCounter.size();
  }

  template <bool kEscaped>
  [[gnu::always_inline]] std::size_t itemSize(std::uint32_t i) const {
    const Item& item = items_[i];
    std::size_t id = item.idSize, title = todos_[i].title.size;
    if (kEscaped && item.escaped != kNone) {
      id = escaped_[item.escaped].id.size;
      title = escaped_[item.escaped].title.size;
    }
    const Due& due = dues_[item.due];
    return (kEscaped ? 2 : 1) + kItemHead.size() + (item.idSize ? id + 3 : 0) + title +
           (due.label.size == 0 ? 0 : kSeparator.size() + labelOf<kEscaped>(due).size());
  }

  template <bool kEscaped>
  std::string_view labelOf(const Due& due) const {
    return textOf(kEscaped && due.escapedLabel.size != 0 ? due.escapedLabel : due.label);
  }

  template <bool kEscaped>
  std::string_view nameOf(const Group& group) const {
    return kEscaped && group.escapedName.size != 0 ? textOf(group.escapedName) : group.name.view();
  }

  template <bool kEscaped>
  [[gnu::always_inline]] char* writeItem(char* o, std::string_view lineFeed, std::uint32_t i) {
    const Item& item = items_[i];
    const Todo& todo = todos_[i];
    std::string_view id = todo.id.view().substr(0, item.idSize), title = todo.title.view();
    if (kEscaped && item.escaped != kNone) {
      const EscapedTexts& texts = escaped_[item.escaped];
      id = textOf(texts.id);
      title = textOf(texts.title);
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
    if (due.label.size != 0) o = put(put(o, kSeparator), labelOf<kEscaped>(due));
    return o;
  }

  const std::vector<Todo>& todos_;
  const std::string today_;  // in NFC
  const TimeZone& zone_;
  Allowance& allowance_;
  std::vector<Item> items_;
  std::vector<Due> dues_;
  std::vector<Group> groups_;
  std::vector<Spelling> spellings_;
  TextIndex dueIndex_, spellingIndex_, groupIndex_;  // by due text, by spelling, by NFC name
  std::vector<std::uint32_t> groupOrder_, order_;
  Pool pool_;  // the keys, labels and names it makes, and the escaped ids and titles of the todos that need them
  std::vector<EscapedTexts> escaped_;
};

/// The string members a todo is rendered from; a missing member, or one that
/// is not a string, is empty text. One walk over the todo's members rather
/// than a lookup per field: a decoded object has no repeated keys, so each
/// field is found at most once.
Todo fieldsOf(const json::Object* todo) {
  Todo fields;
  if (!todo) return fields;
  json::forEachMember(*todo, [&fields](std::string_view key, const json::Value& member) {
    Text* field = key == "id"        ? &fields.id
                  : key == "title"   ? &fields.title
                  : key == "dueDate" ? &fields.dueDate
                  : key == "project" ? &fields.project
                                     : nullptr;
    if (!field) return;
    const std::string_view value = json::asString(member).value_or(std::string_view{});
    *field =
        Text{value.data(), static_cast<std::uint32_t>(value.size()), listing::firstToEscape(value) == value.size()};
  });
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
  return TextResult{EscapedText::fromEscaped(std::move(*text))};
}

}  // namespace

std::vector<Todo> rowsOf(const json::Array& todos) {
  std::vector<Todo> rows;
  rows.reserve(todos.size());
  for (const json::Value& value : todos) rows.push_back(fieldsOf(json::asObject(value)));
  return rows;
}

std::optional<std::string> renderTodoList(const std::vector<Todo>& todos, std::string_view today, const TimeZone& zone,
                                          bool escaped, Allowance& allowance) {
  Listing listing(todos, today, zone, allowance);
  if (!listing.group() || !listing.sort()) return std::nullopt;
  return escaped ? listing.text<true>() : listing.text<false>();
}

namespace handlers {

Outcome listTodos(const json::Object& params, const Bridge& bridge) {
  ExchangeResult reply = bridge.exchange("list_todos", params);
  if (!reply.line) return ConnectionFailure{reply.reach};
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
  if (!todos) return ConnectionFailure{reply.reach};
  Allowance generic(allowance - std::min(allowance, answer.held()));
  if (!generic.take(todos->size() * sizeof(Todo))) return ConnectionFailure{reply.reach};
  std::optional<Outcome> outcome = listingOf(rowsOf(*todos), generic);
  return outcome ? std::move(*outcome) : ConnectionFailure{reply.reach};
}

}  // namespace handlers

}  // namespace kelvo

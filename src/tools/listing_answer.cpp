#include "tools/listing_answer.h"

#include "json/decode.h"
#include "text/bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kelvo::listing {

namespace {

using text::Block;

/// Zero bytes the scanner reads after the text: an escape or a word is
/// checked without looking at the end first, and stops at a zero byte.
constexpr std::size_t kZeroBytes = 16;
/// Nesting deeper than this (the top-level object is 1, a todo 4) is handed
/// over: the decoder has rules of its own for depth.
constexpr std::size_t kMostDepth = 64;
/// Unescaped texts are written into blocks of this size (a longer text into one of its own).
constexpr std::size_t kUnescapedBlock = std::size_t(64) << 10;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

/// The bytes that end a run of a string's bytes that stand for themselves.
Block::Mask stringSpecials(const Block& block) { return block.equal('"') | block.equal('\\') | block.control(); }

[[gnu::always_inline]] inline const char* findStringSpecial(const char* from, const char* end) {
  return text::findFirst(from, end, stringSpecials, ' ');
}

/// The value of four hex digits at `at`, or -1.
long hexQuad(const char* at) {
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = at[i];
    const int digit = isDigit(c) ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    if (digit < 0) return -1;
    value = value << 4 | digit;
  }
  return value;
}

/// The code point of the escape at `at` (its backslash) and the byte after
/// it; a lone surrogate, and anything that is no escape, gives none.
struct Escape {
  long codePoint;
  const char* next;
};
std::optional<Escape> escapeAt(const char* at) {
  switch (at[1]) {
    case '"': return Escape{'"', at + 2};
    case '\\': return Escape{'\\', at + 2};
    case '/': return Escape{'/', at + 2};
    case 'b': return Escape{'\b', at + 2};
    case 'f': return Escape{'\f', at + 2};
    case 'n': return Escape{'\n', at + 2};
    case 'r': return Escape{'\r', at + 2};
    case 't': return Escape{'\t', at + 2};
    case 'u': break;
    default: return std::nullopt;
  }
  const long first = hexQuad(at + 2);
  if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return std::nullopt;
  if (first < 0xD800 || first > 0xDBFF) return Escape{first, at + 6};
  const long second = at[6] == '\\' && at[7] == 'u' ? hexQuad(at + 8) : -1;
  if (second < 0xDC00 || second > 0xDFFF) return std::nullopt;
  return Escape{0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00), at + 12};
}

char* appendUtf8(char* out, long cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | cp >> 6);
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | cp >> 12);
    *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | cp >> 18);
    *out++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

/// A string literal as it stands: its bytes between the quotes, and whether it holds an escape.
struct Literal {
  const char* begin;
  std::size_t size;
  bool escaped;
};

bool named(const Literal& key, std::string_view name) {
  return key.size == name.size() && text::sameBytes(key.begin, name.data(), name.size());
}

}  // namespace

/// One pass over an answer. Each step returns false to hand the answer over;
/// it counts what the decoder would build (json::DecodeCost) as it goes.
class Scanner {
 public:
  Scanner(const char* text, std::size_t size, Allowance& allowance, ScannedTodos& out)
      : p_(text), end_(text + size), allowance_(allowance), out_(out) {}

  bool answer() {
    skipSpace();
    if (*p_ != '{') return false;
    bool seenData = false, seenTodos = false;
    const auto member = [&](const Literal& key) {
      if (!named(key, "data")) return value(1);
      if (seenData || *p_ != '{') return false;
      seenData = true;
      return object(2, [&](const Literal& dataKey) {
        if (!named(dataKey, "todos")) return value(2);
        if (seenTodos || *p_ != '[') return false;
        seenTodos = true;
        return todos();
      });
    };
    if (!object(1, member)) return false;
    skipSpace();
    out_.decodeBound_ = cost_.bound();
    return seenTodos && p_ == end_ && allowance_.take(out_.decodeBound_);
  }

 private:
  [[gnu::always_inline]] void skipSpace() {
    if (static_cast<unsigned char>(*p_) > ' ') return;  // the app writes compact text
    while (isSpace(*p_)) ++p_;
  }
  [[gnu::always_inline]] void push(std::size_t slots) { cost_.pending(pending_ += slots); }

  /// The items of the container at p_ up to `close`, commas between them,
  /// each read by `item`; how many there were.
  template <typename Item>
  [[gnu::always_inline]] std::optional<std::size_t> items(char close, Item item) {
    ++p_;
    skipSpace();
    std::size_t count = 0;
    if (*p_ == close) {
      ++p_;
      return count;
    }
    for (;;) {
      if (!item()) return std::nullopt;
      ++count;
      skipSpace();
      if (*p_ == ',') {
        ++p_;
        skipSpace();
      } else if (*p_ == close) {
        ++p_;
        return count;
      } else {
        return std::nullopt;
      }
    }
  }

  /// An object at p_ ('{'), whose members' values `member` reads, told the
  /// key; with a member reader it matches keys, so an escaped key is handed over.
  template <typename Member>
  bool object(std::size_t depth, Member member) {
    if (depth > kMostDepth) return false;
    const std::optional<std::size_t> members = items('}', [&]() __attribute__((always_inline)) {
      std::optional<Literal> key = *p_ == '"' ? literal() : std::nullopt;
      if (!key || (key->escaped && !kSkipping<Member>)) return false;
      cost_.addKey(key->size, key->escaped);
      push(1);
      skipSpace();
      if (*p_ != ':') return false;
      ++p_;
      skipSpace();
      if (!member(*key)) return false;
      push(1);
      return true;
    });
    if (!members) return false;
    pending_ -= 2 * *members;
    cost_.addObject(*members);
    return true;
  }

  /// The elements of an array at p_ ('['), each read by `element`.
  template <typename Element>
  bool array(std::size_t depth, Element element) {
    if (depth > kMostDepth) return false;
    const std::optional<std::size_t> elements = items(']', [&]() __attribute__((always_inline)) {
      if (!element()) return false;
      push(1);
      return true;
    });
    if (!elements) return false;
    pending_ -= *elements;
    cost_.addArray(*elements);
    return true;
  }

  /// Reads any value at p_, checking it; `depth` is that of its container.
  struct Skip {
    Scanner* scanner;
    std::size_t depth;
    bool operator()(const Literal&) const { return scanner->value(depth); }
    bool operator()() const { return scanner->value(depth); }
  };
  template <typename Member>
  static constexpr bool kSkipping = std::is_same_v<Member, Skip>;

  bool value(std::size_t depth) {
    switch (*p_) {
      case '"': {
        std::optional<Literal> s = literal();
        if (s) cost_.addString(s->size);
        return s.has_value();
      }
      case '{': return object(depth + 1, Skip{this, depth + 1});
      case '[': return array(depth + 1, Skip{this, depth + 1});
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool word(std::string_view name) {
    if (!text::sameBytes(p_, name.data(), name.size())) return false;
    p_ += name.size();
    return true;
  }

  /// A number the decoder surely reads as one: an integer of up to 18
  /// digits, or a decimal or an exponent form far from the double range's
  /// ends. Any other (a longer integer, an exponent of more than four
  /// digits, or a value near 1e308) is handed over.
  bool number() {
    if (*p_ == '-') ++p_;
    const char* digits = p_;
    if (*p_ == '0') {
      ++p_;
    } else {
      if (!isDigit(*p_)) return false;
      while (isDigit(*p_)) ++p_;
    }
    const std::size_t integerDigits = static_cast<std::size_t>(p_ - digits);
    const bool zero = *digits == '0';
    bool plainInteger = true;
    if (*p_ == '.') {
      ++p_;
      if (!isDigit(*p_)) return false;
      while (isDigit(*p_)) ++p_;
      plainInteger = false;
    }
    long exponent = 0;
    if (*p_ == 'e' || *p_ == 'E') {
      ++p_;
      const bool negative = *p_ == '-';
      if (*p_ == '-' || *p_ == '+') ++p_;
      if (!isDigit(*p_)) return false;
      for (int n = 0; isDigit(*p_); ++n, ++p_) {
        if (n == 4) return false;
        exponent = exponent * 10 + (*p_ - '0');
      }
      if (negative) exponent = -exponent;
      plainInteger = false;
    }
    if (plainInteger) return integerDigits <= 18;
    return integerDigits <= 300 && (zero ? 0 : static_cast<long>(integerDigits)) + exponent <= 300;
  }

  /// The string literal at p_ ('"'), checked, with p_ after it: inline for
  /// one with no escape, as nearly all are.
  [[gnu::always_inline]] std::optional<Literal> literal() {
    const char* begin = p_ + 1;
    const char* at = findStringSpecial(begin, end_);
    if (at != end_ && *at == '"') {
      p_ = at + 1;
      return Literal{begin, static_cast<std::size_t>(at - begin), false};
    }
    return escapedLiteral(begin, at);
  }

  /// The rest of a literal from `begin` whose first special byte is at `at`.
  [[gnu::noinline]] std::optional<Literal> escapedLiteral(const char* begin, const char* at) {
    while (at != end_ && *at == '\\') {
      std::optional<Escape> escape = escapeAt(at);
      if (!escape) return std::nullopt;
      at = findStringSpecial(escape->next, end_);
    }
    if (at == end_ || *at != '"') return std::nullopt;
    p_ = at + 1;
    return Literal{begin, static_cast<std::size_t>(at - begin), true};
  }

  /// The todos array at p_.
  bool todos() {
    std::vector<Todo>& todos = out_.todos_;
    // Room for a todo of every 128 bytes, a little more than the app's
    // shortest real todos take; more as needed.
    if (!reserve(static_cast<std::size_t>(end_ - p_) / 128 + 16)) return false;
    return array(3, [&] {
      if (*p_ != '{') return false;
      if (todos.size() == todos.capacity() && !reserve(2 * todos.capacity())) return false;
      Todo& todo = todos.emplace_back();
      unsigned seen = 0;
      return object(4, [&](const Literal& key) {
        Text* field = nullptr;
        unsigned bit = 0;
        switch (key.size) {
          case 2: field = named(key, "id") ? (bit = 1, &todo.id) : nullptr; break;
          case 5: field = named(key, "title") ? (bit = 2, &todo.title) : nullptr; break;
          case 7:
            field = named(key, "dueDate")   ? (bit = 4, &todo.dueDate)
                    : named(key, "project") ? (bit = 8, &todo.project)
                                            : nullptr;
            break;
          default: break;
        }
        if (!field) return value(4);
        if (seen & bit) return false;
        seen |= bit;
        if (*p_ != '"') return value(4);  // not a string: "" as it stands
        std::optional<Literal> s = literal();
        if (!s || s->size > std::numeric_limits<std::uint32_t>::max()) return false;
        cost_.addString(s->size);
        return textOf(*s, *field);
      });
    });
  }

  bool reserve(std::size_t count) {
    std::vector<Todo>& todos = out_.todos_;
    // The old rows stand beside the new ones while they are moved.
    if (!allowance_.take((count + todos.capacity()) * sizeof(Todo))) return false;
    todos.reserve(count);
    return true;
  }

  /// The text of a string literal: the literal itself, or unescaped.
  bool textOf(const Literal& s, Text& into) {
    if (!s.escaped) {
      into = Text{s.begin, static_cast<std::uint32_t>(s.size), true};
      return true;
    }
    char* const out = room(s.size);  // it unescapes to no more bytes than it has
    if (!out) return false;
    char* o = out;
    bool plain = true;
    for (const char* at = s.begin; at != s.begin + s.size;) {
      const char* backslash = text::findByte(at, s.begin + s.size, '\\');
      text::copyBytes(o, at, static_cast<std::size_t>(backslash - at));
      o += backslash - at;
      if (backslash == s.begin + s.size) break;
      const Escape escape = *escapeAt(backslash);  // checked by literal()
      plain = plain && escape.codePoint >= 0x20 && escape.codePoint != '"' && escape.codePoint != '\\';
      o = appendUtf8(o, escape.codePoint);
      at = escape.next;
    }
    into = Text{out, static_cast<std::uint32_t>(o - out), plain};
    unescapedUsed_ += static_cast<std::size_t>(o - out);
    return true;
  }

  /// Room for `size` bytes of unescaped text, taken from the allowance.
  char* room(std::size_t size) {
    std::vector<std::unique_ptr<char[]>>& blocks = out_.unescaped_;
    if (blocks.empty() || unescapedUsed_ + size > unescapedBlock_) {
      const std::size_t block = std::max(size, kUnescapedBlock);
      if (!allowance_.take(block)) return nullptr;
      blocks.emplace_back(new char[block]);
      unescapedBlock_ = block;
      unescapedUsed_ = 0;
    }
    return blocks.back().get() + unescapedUsed_;
  }

  const char* p_;
  const char* const end_;
  Allowance& allowance_;
  ScannedTodos& out_;
  json::DecodeCost cost_;
  std::size_t pending_ = 0;  // values and keys of containers not yet closed
  std::size_t unescapedUsed_ = 0, unescapedBlock_ = 0;
};

std::optional<ScannedTodos> scanAnswer(std::string_view text, std::size_t room, Allowance& allowance) {
  if (!json::validUtf8(text)) return std::nullopt;
  ScannedTodos scanned;
  if (room < kZeroBytes) {
    if (!allowance.take(text.size() + kZeroBytes)) return std::nullopt;
    scanned.padded_.reserve(text.size() + kZeroBytes);
    scanned.padded_.assign(text);
    scanned.padded_.append(kZeroBytes, '\0');
    text = std::string_view(scanned.padded_).substr(0, text.size());
  }
  Scanner scanner(text.data(), text.size(), allowance, scanned);
  if (!scanner.answer()) return std::nullopt;
  return scanned;
}

std::size_t firstToEscape(std::string_view text) {
  return static_cast<std::size_t>(findStringSpecial(text.data(), text.data() + text.size()) - text.data());
}

}  // namespace kelvo::listing

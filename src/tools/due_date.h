// Due dates of todos: the day key that orders todos by calendar day, the short
// label that says whether a todo is due today, overdue or later, and today's
// key that every label of one listing is decided against.
//
// A due date is free text, as the AI client gave it: normally "2026-05-29" or
// "2026-05-29T18:30:00+09:00", but any text is accepted and none fails.
// The time zone is passed in, so that everything here is pure computation.
#ifndef KELVO_TOOLS_DUE_DATE_H
#define KELVO_TOOLS_DUE_DATE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

/// A proleptic Gregorian calendar day; year 0 is 1 BC.
struct CivilDay {
  int year;
  int month;  // 1 to 12
  int day;    // 1 to 31
};

/// The calendar day on which an instant (seconds since 1970-01-01T00:00:00Z) falls.
using TimeZone = std::function<CivilDay(std::int64_t unixSeconds)>;

/// The process's local time zone as it is now. Re-reads TZ (tzset) each time
/// it is called, so take a fresh one for every listing and keep it no longer.
TimeZone currentTimeZone();

/// A zone at a fixed offset east of UTC, in seconds (+09:00 is 32400).
TimeZone fixedOffsetZone(int offsetSeconds);

/// The key of the day that `zone` gives for `unixSeconds`: yyyy-MM-dd in ASCII
/// digits, the year zero-padded to at least four digits.
std::string todayKey(std::int64_t unixSeconds, const TimeZone& zone);
/// Today's key for the clock's current time in `zone`.
std::string todayKey(const TimeZone& zone);

/// The day key of the empty due date; orders after every real date.
inline constexpr std::string_view kNoDueDateKey = "9999-99-99";

/// The day key and the label of a due-date text. The listing, which keeps
/// each key and its NFC for its order too, calls the forms that take those
/// (dayKey into `written`, labelPieces); dayKey and label from the text alone
/// are the same operations whole, called by tests and the fuzz target, which
/// hold the listing's forms to them.
struct DueDateLabel {
  /// The day key of a due-date text:
  /// - empty: "9999-99-99";
  /// - exactly 10 characters: the text itself, unchecked;
  /// - an internet date-time with zone designator (Z or ±hh:mm), with or
  ///   without a fraction of a second: the day on which it falls in `zone`;
  /// - anything else: its first 10 characters.
  /// Characters are user-perceived characters (grapheme clusters).
  static std::string dayKey(std::string_view text, const TimeZone& zone);

  /// Room for a day written out: yyyy-MM-dd, the year of up to ten digits.
  static constexpr std::size_t kWrittenDay = 20;
  /// The same without a string of its own: a view of the text (all of it,
  /// or its first 10 characters), of kNoDueDateKey, or of the day written
  /// into `written`.
  static std::string_view dayKey(std::string_view text, const TimeZone& zone, char (&written)[kWrittenDay]);

  /// The label of a due-date text against today's key: none for the empty
  /// text, else "오늘 🔴" (today), "05-27 ⏰" (overdue) or "~06-02" (later),
  /// from the day key and its last 5 characters.
  static std::optional<std::string> label(std::string_view text, std::string_view today, const TimeZone& zone);

  /// The label of a non-empty due date as the pieces it is made of, one
  /// after the other (views of the key and of constant texts), for a caller
  /// that writes it where it goes and knows its day key and the key's NFC
  /// (text::nfc(key)) already, against today's key in NFC (a key of
  /// todayKey() is ASCII, and so its own NFC): the key is compared in its
  /// NFC, and its last 5 characters are cut from the key as written.
  struct Pieces {
    std::string_view before, key, after;
    std::size_t size() const { return before.size() + key.size() + after.size(); }
  };
  static Pieces labelPieces(std::string_view key, std::string_view normalisedKey, std::string_view normalisedToday);
};

}  // namespace kelvo

#endif

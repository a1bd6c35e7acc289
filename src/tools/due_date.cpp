#include "tools/due_date.h"

#include "text/unicode.h"

#include <chrono>
#include <ctime>
#include <time.h>

namespace kelvo {

namespace {

// The labels: today, a later day before its month and day, and an overdue
// day after them.
constexpr std::string_view kToday = "오늘 🔴";
constexpr std::string_view kLater = "~";
constexpr std::string_view kOverdue = " ⏰";

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's
// algorithms): exact for every year, with no dependence on time_t or the C library.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDay civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly `n` ASCII digits at `pos`.
bool readNumber(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!isDigit(s[i])) return false;
    value = value * 10 + (s[i] - '0');
  }
  out = value;
  return true;
}

// An internet date-time, YYYY-MM-DDTHH:MM:SS followed by Z or ±HH:MM, as
// seconds since the epoch, with or without a fraction of a second (".digits")
// after the seconds, read in one pass. The fraction never moves the instant
// to another second, so it is dropped.
// Only upper-case T and Z are accepted; a date-time without zone designator,
// an offset without colon and a leap second (:60) are not.
std::optional<std::int64_t> parseInternetDateTime(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (s.size() < 19 || !readNumber(s, 0, 4, year) || s[4] != '-' || !readNumber(s, 5, 2, month) || s[7] != '-' ||
      !readNumber(s, 8, 2, day) || s[10] != 'T' || !readNumber(s, 11, 2, hour) || s[13] != ':' ||
      !readNumber(s, 14, 2, minute) || s[16] != ':' || !readNumber(s, 17, 2, second))
    return std::nullopt;
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t digits = ++pos;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    if (pos == digits) return std::nullopt;
  }
  std::string_view zone = s.substr(pos);
  int offsetSeconds = 0;
  if (zone != "Z") {
    int offsetHours, offsetMinutes;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !readNumber(zone, 1, 2, offsetHours) ||
        zone[3] != ':' || !readNumber(zone, 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
      return std::nullopt;
    offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60;
    if (zone[0] == '-') offsetSeconds = -offsetSeconds;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offsetSeconds;
}

// yyyy-MM-dd with ASCII digits into `out`, and its length. Like the yyyy
// date pattern, the year is the year of its era (1 BC is 0001) and has at
// least four digits.
std::size_t formatDay(const CivilDay& day, char (&out)[DueDateLabel::kWrittenDay]) {
  const long long yearOfEra = day.year > 0 ? day.year : 1LL - day.year;
  std::size_t length = 4;  // the year's digits
  for (long long y = yearOfEra; y >= 10000; y /= 10) ++length;
  long long y = yearOfEra;
  for (std::size_t i = length; i > 0; y /= 10) out[--i] = static_cast<char>('0' + y % 10);
  out[length] = '-';
  out[length + 1] = static_cast<char>('0' + day.month / 10);
  out[length + 2] = static_cast<char>('0' + day.month % 10);
  out[length + 3] = '-';
  out[length + 4] = static_cast<char>('0' + day.day / 10);
  out[length + 5] = static_cast<char>('0' + day.day % 10);
  return length + 6;
}

std::string formatDay(const CivilDay& day) {
  char written[DueDateLabel::kWrittenDay];
  return std::string(written, formatDay(day, written));
}

}  // namespace

TimeZone currentTimeZone() {
  // localtime_r need not look at TZ again once the zone is loaded; tzset does.
  tzset();
  return [](std::int64_t unixSeconds) {
    const auto instant = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr) return civilFromDays(floorDiv(unixSeconds, kSecondsPerDay));
    return CivilDay{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  };
}

TimeZone fixedOffsetZone(int offsetSeconds) {
  return [offsetSeconds](std::int64_t unixSeconds) {
    return civilFromDays(floorDiv(unixSeconds + offsetSeconds, kSecondsPerDay));
  };
}

std::string todayKey(std::int64_t unixSeconds, const TimeZone& zone) { return formatDay(zone(unixSeconds)); }

std::string todayKey(const TimeZone& zone) {
  using namespace std::chrono;
  return todayKey(floor<seconds>(system_clock::now().time_since_epoch()).count(), zone);
}

std::string_view DueDateLabel::dayKey(std::string_view text, const TimeZone& zone, char (&written)[kWrittenDay]) {
  if (text.empty()) return kNoDueDateKey;
  // A text of ten characters or fewer is its own key: a date-time has twenty.
  const std::string_view first = text::firstCharacters(text, 10);
  if (first.size() == text.size()) return text;
  if (std::optional<std::int64_t> instant = parseInternetDateTime(text))
    return std::string_view(written, formatDay(zone(*instant), written));
  return first;
}

std::string DueDateLabel::dayKey(std::string_view text, const TimeZone& zone) {
  char written[kWrittenDay];
  return std::string(dayKey(text, zone, written));
}

std::optional<std::string> DueDateLabel::label(std::string_view text, std::string_view today, const TimeZone& zone) {
  if (text.empty()) return std::nullopt;
  const std::string key = dayKey(text, zone);
  const Pieces pieces = labelPieces(key, text::nfc(key), text::nfc(today));
  std::string label;
  label.reserve(pieces.size());
  label.append(pieces.before).append(pieces.key).append(pieces.after);
  return label;
}

DueDateLabel::Pieces DueDateLabel::labelPieces(std::string_view key, std::string_view normalisedKey,
                                               std::string_view normalisedToday) {
  // Text order is byte order of the NFC forms.
  const int order = normalisedKey.compare(normalisedToday);
  if (order == 0) return {kToday, {}, {}};
  const std::string_view shortKey = text::lastCharacters(key, 5);
  if (order > 0) return {kLater, shortKey, {}};
  return {{}, shortKey, kOverdue};
}

}  // namespace kelvo

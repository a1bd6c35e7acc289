// Day keys and due labels of arbitrary due-date texts, in fixed-offset zones
// and at instants far from today, checked against the C library's calendar
// and against what a key and a label may look like.
//
// Input: 2 bytes zone offset, 8 bytes instant, then the due-date text, a line
// feed, and the text taken as today's key.
#include "text/unicode.h"
#include "tools/due_date.h"

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// yyyy-MM-dd with a year of four or more digits.
bool looksLikeDayKey(std::string_view key) {
  if (key.size() < 10) return false;
  std::size_t yearDigits = key.size() - 6;
  for (std::size_t i = 0; i < yearDigits; ++i)
    if (!isDigit(key[i])) return false;
  std::string_view rest = key.substr(yearDigits);
  return rest[0] == '-' && isDigit(rest[1]) && isDigit(rest[2]) && rest[3] == '-' && isDigit(rest[4]) &&
         isDigit(rest[5]);
}

// The same key from gmtime_r, for the day of `seconds` shifted by the offset.
std::string referenceKey(std::int64_t seconds, int offset) {
  time_t shifted = static_cast<time_t>(seconds + offset);
  struct tm day{};
  check(gmtime_r(&shifted, &day) != nullptr);
  long long year = static_cast<long long>(day.tm_year) + 1900;
  if (year <= 0) year = 1 - year;  // year of era: 1 BC is 1
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02d-%02d", year, day.tm_mon + 1, day.tm_mday);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "Asia/Seoul", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  std::int16_t rawOffset;
  std::int64_t rawSeconds;
  std::memcpy(&rawOffset, data, 2);
  std::memcpy(&rawSeconds, data + 2, 8);
  // Offsets up to about ±18 hours; instants within some 35 million years of 1970.
  const int offset = rawOffset * 2;
  const std::int64_t seconds = rawSeconds % (std::int64_t{1} << 50);
  std::string_view rest(reinterpret_cast<const char*>(data) + 10, size - 10);
  std::string_view text = rest.substr(0, rest.find('\n'));
  std::string_view today = text.size() < rest.size() ? rest.substr(text.size() + 1) : std::string_view("2026-05-29");

  const kelvo::TimeZone zone = kelvo::fixedOffsetZone(offset);
  const std::string key = kelvo::todayKey(seconds, zone);
  check(looksLikeDayKey(key));
  check(key == referenceKey(seconds, offset));

  const bool valid = kelvo::text::isValidUtf8(text);
  for (const kelvo::TimeZone& z : {zone, kelvo::currentTimeZone()}) {
    const std::string dayKey = kelvo::DueDateLabel::dayKey(text, z);
    if (text.empty()) {
      check(dayKey == kelvo::kNoDueDateKey);
    } else if (kelvo::text::characterCount(text) == 10) {
      check(dayKey == text);
    } else if (text.substr(0, dayKey.size()) != dayKey) {
      check(looksLikeDayKey(dayKey));  // not a cut of the text: a computed day
    }
    if (valid) check(kelvo::text::isValidUtf8(dayKey));

    for (std::string_view against : {today, std::string_view(key), std::string_view(dayKey)}) {
      auto label = kelvo::DueDateLabel::label(text, against, z);
      check(label.has_value() == !text.empty());
      if (!label) continue;
      const int order = kelvo::text::testing::compareText(dayKey, against);
      if (order == 0)
        check(*label == "오늘 🔴");
      else if (order < 0)
        check(label->size() >= 4 && label->substr(label->size() - 4) == " ⏰");
      else
        check(label->front() == '~');
      if (valid && kelvo::text::isValidUtf8(against)) check(kelvo::text::isValidUtf8(*label));
    }
  }
  return 0;
}

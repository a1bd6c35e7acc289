// Day keys, labels and today's key, over fixed-offset zones.
#include "tools/due_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kelvo {
namespace {

constexpr int kSeoul = 9 * 3600;      // +09:00
constexpr int kHonolulu = -10 * 3600;  // -10:00

TEST(DayKey, Table) {
  struct Case {
    std::string text;
    int zone;
    std::string want;
  };
  const Case cases[] = {
      {"", kSeoul, "9999-99-99"},
      // Ten characters are their own key, date or not.
      {"2026-05-29", kHonolulu, "2026-05-29"},
      {"abcdefghij", kSeoul, "abcdefghij"},
      {"2026/05/29", kSeoul, "2026/05/29"},
      // Ten user-perceived characters that are many more code points and bytes.
      {"가나다라마바사아자차", kSeoul, "가나다라마바사아자차"},
      {"\u1100\u1161\u1102\u1161\u1103\u1161\u1105\u1161\u1106\u1161\u1107\u1161\u1109\u1161\u110B\u1161\u110C\u1161"
       "\u110E\u1161",
       kSeoul,
       "\u1100\u1161\u1102\u1161\u1103\u1161\u1105\u1161\u1106\u1161\u1107\u1161\u1109\u1161\u110B\u1161\u110C\u1161"
       "\u110E\u1161"},
      {"👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽", kSeoul, "👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽"},
      // Date-times become the day on which the instant falls in the zone.
      {"2026-05-29T18:30:00+09:00", kSeoul, "2026-05-29"},
      {"2026-05-29T18:30:00+09:00", kHonolulu, "2026-05-28"},
      {"2026-05-28T23:30:00-10:00", kSeoul, "2026-05-29"},
      {"2026-05-29T02:00:00Z", kHonolulu, "2026-05-28"},
      {"2026-05-29T20:00:00Z", kSeoul, "2026-05-30"},
      {"2026-05-29T02:00:00-00:00", kHonolulu, "2026-05-28"},
      {"2026-12-31T20:00:00Z", kSeoul, "2027-01-01"},
      {"2024-02-29T02:00:00Z", kHonolulu, "2024-02-28"},
      {"0099-03-01T01:00:00+02:00", 0, "0099-02-28"},
      // A fraction of a second is accepted (by the second parse) and never
      // rounds the instant into the next day.
      {"2026-05-29T02:00:00.250Z", kHonolulu, "2026-05-28"},
      {"2026-05-29T18:30:00.123456789+09:00", kHonolulu, "2026-05-28"},
      {"2026-05-28T23:59:59.999Z", 0, "2026-05-28"},
      // Not a zoned internet date-time: the first ten characters, unconverted.
      {"2026-05-29T02:00:00", kHonolulu, "2026-05-29"},
      {"2026-05-29T02:00:00.250", kHonolulu, "2026-05-29"},
      {"2026-05-29T02:00:00.Z", kHonolulu, "2026-05-29"},
      {"2026-05-29T02:00:00+0900", kHonolulu, "2026-05-29"},
      {"2026-05-29T02:00+09:00", kHonolulu, "2026-05-29"},
      {"2026-05-29 02:00:00Z", kHonolulu, "2026-05-29"},
      {"2026-05-29t02:00:00z", kHonolulu, "2026-05-29"},
      {"2026-05-29T02:00:00Z ", kHonolulu, "2026-05-29"},
      {"2026-13-01T02:00:00Z", kHonolulu, "2026-13-01"},
      {"2026-00-10T02:00:00Z", kHonolulu, "2026-00-10"},
      {"2026-02-29T02:00:00Z", kHonolulu, "2026-02-29"},
      {"2100-02-29T02:00:00Z", kHonolulu, "2100-02-29"},
      {"2026-04-31T02:00:00Z", kHonolulu, "2026-04-31"},
      {"2026-05-29T24:00:00Z", 0, "2026-05-29"},
      {"2026-05-29T23:60:00Z", 0, "2026-05-29"},
      {"2026-05-29T23:59:60Z", 0, "2026-05-29"},
      {"2026-05-29T02:00:00+24:00", 0, "2026-05-29"},
      {"2026-05-29T02:00:00+09:60", 0, "2026-05-29"},
      {"+026-05-29T02:00:00Z", kHonolulu, "+026-05-29"},
      {"２０２６-05-29T02:00:00Z", kHonolulu, "２０２６-05-29"},
      {"2026-05-29T02:00:00\u200BZ", kHonolulu, "2026-05-29"},
      {"Tomorrow at noon", kSeoul, "Tomorrow a"},
      {"abc", kSeoul, "abc"},
      {"👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦",
       kSeoul,
       "👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at offset " + std::to_string(c.zone));
    EXPECT_EQ(DueDateLabel::dayKey(c.text, fixedOffsetZone(c.zone)), c.want);
  }
}

TEST(DueLabel, Table) {
  struct Case {
    std::string text;
    std::string today;
    int zone;
    std::optional<std::string> want;
  };
  const std::string kToday = "\uC624\uB298 \U0001F534";
  const std::string kOverdue = " \u23F0";
  const Case cases[] = {
      {"", "2026-05-29", kSeoul, std::nullopt},
      {"2026-05-29", "2026-05-29", kSeoul, kToday},
      {"2026-05-29", "2026-05-30", kSeoul, "05-29" + kOverdue},
      {"2026-05-29", "2026-05-28", kSeoul, "~05-29"},
      {"2025-12-31", "2026-01-01", kSeoul, "12-31" + kOverdue},
      // A date-time is labelled by the day it falls on in the zone.
      {"2026-05-29T18:30:00+09:00", "2026-05-29", kSeoul, kToday},
      {"2026-05-29T18:30:00+09:00", "2026-05-29", kHonolulu, "05-28" + kOverdue},
      {"2026-05-29T06:00:00.5Z", "2026-05-28", kHonolulu, kToday},
      // Keys that are no dates: letters order after digits, so "later".
      {"abc", "2026-05-29", kSeoul, "~abc"},
      {"someday soon", "2026-05-29", kSeoul, "~ay so"},
      {"가나다라마바사아자차", "2026-05-29", kSeoul, "~바사아자차"},
      {"2026-05-29T18:30:00", "2026-05-29", kHonolulu, kToday},
      // The key is compared in its NFC, and shown as written.
      {"2026-05-2e\u0301", "2026-05-2\u00e9", kSeoul, kToday},
      {"2026-05-2e\u0301", "2026-05-20", kSeoul, "~05-2e\u0301"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " against " + c.today + " at offset " + std::to_string(c.zone));
    EXPECT_EQ(DueDateLabel::label(c.text, c.today, fixedOffsetZone(c.zone)), c.want);
  }
}

TEST(TodayKey, FixedInstantInTwoZones) {
  struct Case {
    std::int64_t instant;
    int zone;
    std::string want;
  };
  const Case cases[] = {
      {1780084800, kSeoul, "2026-05-30"},     // 2026-05-29T20:00:00Z
      {1780084800, kHonolulu, "2026-05-29"}, {1780084800, 0, "2026-05-29"},   {-1, 0, "1969-12-31"},
      {0, kHonolulu, "1969-12-31"},          {253402300799, 0, "9999-12-31"},  // 9999-12-31T23:59:59Z
      {253402300800, 0, "10000-01-01"},      {-30610310400, 0, "0999-12-31"}, {-61783084800, 0, "0012-03-04"},
      {-62152876800, 0, "0001-06-15"},  // the year 0 is 1 BC, the first year of its era
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.instant) + " at offset " + std::to_string(c.zone));
    EXPECT_EQ(todayKey(c.instant, fixedOffsetZone(c.zone)), c.want);
  }
}

// Sets TZ for one test and puts the old value back afterwards.
class ScopedTz {
 public:
  ScopedTz() {
    if (const char* old = std::getenv("TZ")) saved_ = old;
  }
  ~ScopedTz() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  void set(const char* zone) { setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> saved_;
};

TEST(CurrentTimeZone, FollowsTzOfEachListing) {
  ScopedTz tz;
  const std::int64_t instant = 1780084800;  // 2026-05-29T20:00:00Z
  const std::string dateTime = "2026-05-29T18:30:00+09:00";

  tz.set("UTC-9");  // POSIX: nine hours east of UTC
  TimeZone east = currentTimeZone();
  EXPECT_EQ(todayKey(instant, east), "2026-05-30");
  EXPECT_EQ(DueDateLabel::dayKey(dateTime, east), "2026-05-29");

  tz.set("UTC+10");
  TimeZone west = currentTimeZone();
  EXPECT_EQ(todayKey(instant, west), "2026-05-29");
  EXPECT_EQ(DueDateLabel::dayKey(dateTime, west), "2026-05-28");
}

}  // namespace
}  // namespace kelvo

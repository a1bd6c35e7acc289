// A time zone in which it is now noon, for tests whose due dates are relative
// to today: the server runs in that zone, so today cannot change during a test.
#ifndef KELVO_TESTS_SUPPORT_NOON_ZONE_H
#define KELVO_TESTS_SUPPORT_NOON_ZONE_H

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kelvo::test {

/// A zone at a whole-hour offset from UTC in which it is now between 12:00
/// and 12:59, so that today there cannot change while a test runs.
struct NoonZone {
  std::time_t now = std::time(nullptr);
  int hours = [this] {
    std::tm utc{};
    gmtime_r(&now, &utc);
    return 12 - utc.tm_hour;  // from -11 to +12
  }();

  /// The TZ text: POSIX counts west of Greenwich as positive, so <+09>-9 is nine hours ahead.
  std::string tz() const {
    char text[32];
    std::snprintf(text, sizeof text, "<%c%02d>%c%d", hours < 0 ? '-' : '+', std::abs(hours), hours > 0 ? '-' : '+',
                  std::abs(hours));
    return text;
  }

  /// yyyy-MM-dd of `days` from today in the zone.
  std::string day(int days = 0) const {
    std::time_t t = now + hours * 3600 + days * 86400;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
  }
};

}  // namespace kelvo::test

#endif

/*
 * Turns nanoseconds into UTC text by integer division alone: utc_text splits off milliseconds and
 * the second of the day, civil_from_days dates the rest.
 */
#include "run/calendar.h"

#include <cstdio>

namespace kelpie {

namespace {

// The days since 1970-01-01 as a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t days, int& year, unsigned& month, unsigned& day) {
  // Counting from 1 March of year 0 puts the leap day last in its year: day 0 becomes 719468, era
  // 4, yoe 369, doy 306, mp 10, so 1 January 1970.
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, hence the 1.
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::string utc_text(std::int64_t wall_ns, const char* format) {
  std::int64_t ms = wall_ns / 1'000'000;
  std::int64_t seconds = ms / 1000;
  std::int64_t days = seconds / 86400;
  int of_day = static_cast<int>(seconds % 86400);
  int year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  char text[64];
  std::snprintf(text, sizeof text, format, year, month, day, of_day / 3600, of_day / 60 % 60,
                of_day % 60, static_cast<int>(ms % 1000));
  return text;
}

}  // namespace kelpie

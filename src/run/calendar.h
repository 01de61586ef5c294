// Calendar arithmetic for the journal's times: a wall-clock time in
// nanoseconds since 1970 as a UTC date and time, without the system's
// time zone tables.
#pragma once

#include <cstdint>
#include <string>

namespace kelpie {

/// `wall_ns` (nanoseconds since 1970-01-01 UTC) as UTC in the printf
/// `format`, which takes, in this order, the year (int), month and day
/// (unsigned), hour, minute, second and millisecond (int).
std::string utc_text(std::int64_t wall_ns, const char* format);

}  // namespace kelpie

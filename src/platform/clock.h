// The clock: the local time, a monotonic count and waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace kelpie {

/// Broken-down local time.
struct LocalTime {
  int year = 1970;
  int month = 0;    ///< 0 to 11
  int day = 1;      ///< 1 to 31
  int weekday = 0;  ///< 0 Sunday to 6 Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// The clock.
class Clock {
 public:
  virtual ~Clock() = default;
  /// The local date and time now.
  virtual LocalTime now() = 0;
  /// Milliseconds from an arbitrary fixed point, never going back.
  virtual std::int64_t monotonic_ms() = 0;
  /// Waits `ms` milliseconds.
  virtual void sleep_ms(std::int64_t ms) = 0;
  /// Nanoseconds since 1970 by the system's clock, as file times count them.
  virtual std::int64_t wall_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

/// The system clock.
std::unique_ptr<Clock> make_system_clock();

}  // namespace kelpie

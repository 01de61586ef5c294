// The clock on Windows.
#include <windows.h>

#include "platform/platform.h"

namespace kelpie {

namespace {

// Local calendar time comes from the system's wall clock, while intervals are measured on a
// separate tick count that setting the clock does not move.
class Win32Clock : public Clock {
 public:
  LocalTime now() override {
    SYSTEMTIME local;
    GetLocalTime(&local);
    LocalTime out;
    out.year = local.wYear;
    // Windows counts months from 1, LocalTime from 0: December arrives as 12 and is stored as 11.
    out.month = local.wMonth - 1;
    out.day = local.wDay;
    out.weekday = local.wDayOfWeek;
    out.hour = local.wHour;
    out.minute = local.wMinute;
    out.second = local.wSecond;
    return out;
  }
  std::int64_t monotonic_ms() override { return static_cast<std::int64_t>(GetTickCount64()); }
  void sleep_ms(std::int64_t ms) override { Sleep(static_cast<DWORD>(ms)); }
};

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<Win32Clock>(); }

}  // namespace kelpie

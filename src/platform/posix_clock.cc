// The clock on POSIX.
#include <time.h>

#include <cerrno>

#include "platform/platform.h"

namespace kelpie {

namespace {

// Holds no state: each call asks the system afresh, and the nanosecond readings stay with the base
// class.
class PosixClock : public Clock {
 public:
  LocalTime now() override {
    time_t seconds = time(nullptr);
    struct tm local {};
    localtime_r(&seconds, &local);
    LocalTime out;
    // tm_year counts from 1900 (124 gives 2024), while tm_mon already runs from 0 to 11.
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon;
    out.day = local.tm_mday;
    out.weekday = local.tm_wday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    return out;
  }
  std::int64_t monotonic_ms() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  void sleep_ms(std::int64_t ms) override {
    // 1500 ms splits into 1 s and 500000000 ns, as tv_nsec must stay below a full second.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // A signal cuts the sleep short and leaves the unslept rest in `left`, so the loop waits only
    // for that; any other error ends it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<PosixClock>(); }

}  // namespace kelpie

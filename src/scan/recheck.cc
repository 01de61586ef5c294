#include "scan/recheck.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

namespace kelpie {

namespace {

// The bound on waiting for a busy node; tests shorten it.
std::int64_t busy_wait_ms() {
  const char* text = std::getenv("KELPIE_BUSY_WAIT_MS");
  if (text == nullptr || *text == '\0') return busy_wait_default_ms;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value < 0 || value > busy_wait_default_ms) return busy_wait_default_ms;
  return value;
}

}  // namespace

LastLook last_look(Clock& clock, Witnesses& witnesses, BusyWaits& waits,
                   const std::function<bool()>& queued_now,
                   const std::function<std::set<BusyNode>()>& busy_now) {
  const std::int64_t bound = busy_wait_ms();
  // What is left of the run's budget bounds this wait as well.
  const std::int64_t limit = std::min(bound, busy_wait_bounds_per_run * bound - waits.waited_ms);
  const std::int64_t start = clock.monotonic_ms();
  // The polls are counted as well, so that a clock that stands still cannot
  // keep the run waiting.
  std::int64_t polls = 0;
  LastLook look = LastLook::busy;
  for (;; polls += busy_poll_ms) {
    std::int64_t elapsed = std::max(polls, clock.monotonic_ms() - start);
    if (queued_now()) {
      look = LastLook::queued;
      break;
    }
    std::set<BusyNode> busy = busy_now();
    if (busy.empty()) {
      look = LastLook::move_on;
      break;
    }
    // A node that stayed busy through a whole bound before is not waited
    // for again: a long session or a stale flag would cost a bound per file.
    if (std::any_of(busy.begin(), busy.end(), [&](const BusyNode& node) { return waits.outlived.count(node) != 0; })) {
      break;
    }
    if (elapsed >= limit) {
      if (elapsed >= bound) waits.outlived.insert(busy.begin(), busy.end());
      break;
    }
    // What the run told so far is on disk while it waits.
    if (polls == 0) witnesses.tell(Waiting{});
    clock.sleep_ms(busy_poll_ms);
  }
  if (polls > 0) waits.waited_ms += std::max(polls, clock.monotonic_ms() - start);
  return look;
}

}  // namespace kelpie

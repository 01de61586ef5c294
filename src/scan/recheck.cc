#include "scan/recheck.h"

#include <cstdlib>
#include <string>

#include "run/report.h"
#include "run/run.h"
#include "scan/flow_lookup.h"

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

bool queued_now(Run& run) {
  ScanState& scan = run.scan;
  scan.found_in_flow = false;
  scan.flow_dir_index = 0;
  scan.flow_first = true;
  search_outbound(run);
  return scan.found_in_flow;
}

void keep_queued(Run& run) {
  report(run, "File was queued while being moved, it stays!");
  ++run.scan.counts.in_flow;
}

bool stays_after_all(Run& run) {
  const std::int64_t bound = busy_wait_ms();
  const std::int64_t start = run.clock.monotonic_ms();
  // The polls are counted as well, so that a clock that stands still cannot
  // keep the run waiting.
  for (std::int64_t waited = 0;; waited += busy_poll_ms) {
    if (queued_now(run)) {
      keep_queued(run);
      return true;
    }
    if (!busy_flag_stands(run)) return false;
    if (waited >= bound || run.clock.monotonic_ms() - start >= bound) {
      report(run, "Node is busy, file left for the next run!");
      ++run.scan.counts.busy;
      return true;
    }
    run.clock.sleep_ms(busy_poll_ms);
  }
}

CopyGiveUp give_up_when_queued(Run& run) {
  return [&run] { return queued_now(run); };
}

}  // namespace kelpie

#include "scan/recheck.h"

#include <cstdlib>
#include <string>

#include "run/run.h"
#include "scan/scan_state.h"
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

LastLook last_look(Run& run) {
  const std::int64_t bound = busy_wait_ms();
  const std::int64_t start = run.clock.monotonic_ms();
  // The polls are counted as well, so that a clock that stands still cannot
  // keep the run waiting.
  for (std::int64_t waited = 0;; waited += busy_poll_ms) {
    if (queued_now(run)) return LastLook::queued;
    if (!busy_flag_stands(run)) return LastLook::move_on;
    if (waited >= bound || run.clock.monotonic_ms() - start >= bound) return LastLook::busy;
    // What the run told so far is on disk while it waits.
    if (waited == 0) run.witnesses.tell(Waiting{});
    run.clock.sleep_ms(busy_poll_ms);
  }
}

CopyGiveUp give_up_when_queued(Run& run) {
  return [&run] { return queued_now(run); };
}

}  // namespace kelpie

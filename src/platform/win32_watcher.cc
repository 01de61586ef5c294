// Change notification on Windows: none yet. The flow-file index then
// compares file status before every look-up, which gives the same answers.
#include <cstdlib>

#include "platform/watcher.h"

namespace kelpie {

std::unique_ptr<ChangeWatcher> make_system_change_watcher() { return nullptr; }

bool watching_forced() {
  const char* forced = std::getenv("KELPIE_WATCH");
  return forced != nullptr && *forced != '\0';
}

}  // namespace kelpie

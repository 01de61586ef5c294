// Change notification on Windows: none yet. The flow-file index then
// compares file status before every look-up, which gives the same answers.
#include "platform/watcher.h"

namespace kelpie {

std::unique_ptr<ChangeWatcher> make_system_change_watcher() { return nullptr; }

}  // namespace kelpie

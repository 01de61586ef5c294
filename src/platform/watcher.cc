// The environment's say in whether changes are watched, the same on every
// system.
#include "platform/watcher.h"

#include <cstdlib>

namespace kelpie {

namespace {

bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool watching_forced() { return set("KELPIE_WATCH"); }

bool watching_turned_off() { return set("KELPIE_NO_WATCH"); }

}  // namespace kelpie

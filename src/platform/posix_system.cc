// What the program tells of the system it runs on: its name for the version
// line, and the system's own text for the last failing call.
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace kelpie {

std::string platform_name() {
  struct utsname name;
  if (uname(&name) != 0) return "POSIX";
  std::string text = name.sysname;
  text += ' ';
  text += name.machine;
  return text;
}

std::string last_system_error() { return std::strerror(errno); }

}  // namespace kelpie

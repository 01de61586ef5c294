// What the program tells of the system it runs on: its name for the version
// line, and the system's own text for the last failing call.
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/platform.h"
#include "platform/process.h"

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

long process_id() { return static_cast<long>(getpid()); }

bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

std::vector<std::string> command_line_words(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool names_device(std::string_view name) {
  (void)name;
  return false;
}

std::string fold_case(std::string_view text) {
  std::string folded(text);
  upper_case_letters(folded);
  return folded;
}

std::string working_directory() {
  std::string dir(4096, '\0');
  while (getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    dir.resize(dir.size() * 2);
  }
  dir.resize(std::strlen(dir.c_str()));
  if (!dir.ends_with('/')) dir += '/';
  return dir;
}

}  // namespace kelpie

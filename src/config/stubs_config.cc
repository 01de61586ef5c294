// Placeholder until the configuration reader lands.
#include "config/config_file.h"
#include "config/exceptions.h"
namespace kelpie {
void read_config(Run&) {}
bool directory_exists(Run&, const std::string&) { return false; }
void read_exceptions(Run&) {}
void is_exception(Run&) {}
}  // namespace kelpie

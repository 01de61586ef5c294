// Placeholder until the configuration reader lands.
#include "config/config_file.h"
namespace kelpie {
void read_config(Run&) {}
bool directory_exists(Run&, const std::string&) { return false; }
}  // namespace kelpie

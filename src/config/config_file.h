// The configuration file.
#pragma once

#include <string>

namespace kelpie {

struct Run;

/// Fills run.settings from the file at settings.config_path. Returns only
/// when the whole file was read and every named directory exists; otherwise
/// a fatal stop: exit 1 when the file cannot be opened or read, exit 2 when
/// a directory does not exist.
void read_config(Run& run);

/// True when `path`, exactly as written, names a directory or an ordinary
/// file.
bool directory_exists(Run& run, const std::string& path);

}  // namespace kelpie

// The exception list: files in the inbound directories that stay put.
#pragma once

#include <optional>

#include "config/config_error.h"
#include "config/exception_table.h"
#include "config/settings.h"
#include "platform/held_dirs.h"
#include "platform/platform.h"

namespace kelpie {

/// What reading the exception file gives.
struct ExceptionsRead {
  /// Every match of every pattern, as far as the file was read.
  ExceptionTable table;
  /// The first error, after which nothing more was read; none when the file
  /// was read to its end or there is none.
  std::optional<ConfigError> error;
};

/// Expands every pattern of the exception file at settings.exception_path
/// in every inbound directory of `settings`, each inbound itself listed as
/// `held_dirs` holds it (opened now when it holds none yet). No file is no
/// error; one that cannot be opened or read, one that another user can
/// change under a run as root, and a directory (its own or an inbound) that
/// cannot be listed are errors, each with exit 1.
ExceptionsRead read_exceptions(FileSystem& fs, HeldDirs& held_dirs, const Settings& settings);

}  // namespace kelpie

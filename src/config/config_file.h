// The configuration file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_error.h"
#include "config/settings.h"
#include "platform/platform.h"

namespace kelpie {

/// What reading the configuration gives.
struct ConfigRead {
  /// The settings read, as far as the file was read when there is an error.
  Settings settings;
  /// What the reader saw in the file, as far as it was read.
  ConfigRecord record;
  /// The first error, after which nothing more was read; none when the
  /// whole file was read and every named directory exists. Its exit code
  /// is 1 when the file cannot be opened or read or says something other
  /// than meant, 2 when a directory does not exist.
  std::optional<ConfigError> error;
};

/// Reads the configuration file at start.config_path: the settings begin
/// as `start` (the paths of the program's files and the defaults) without
/// any inbound directory, and each directive is applied in file order.
ConfigRead read_config(FileSystem& fs, Settings start);

/// Every keyword the configuration file knows, as the table spells it.
std::vector<std::string_view> config_keywords();

/// Reads a number of minutes, as MINAGE and --min-age take it: decimal
/// digits only, at most `max_minutes`. Returns false, leaving `minutes`
/// alone, for anything else.
bool parse_minutes(std::string_view text, long& minutes);

/// The largest age limit in minutes (about a hundred years).
inline constexpr long max_minutes = 52'560'000;

/// When `word` is a keyword followed at once by '=' or ':' ("LOGONLY=yes",
/// "OUTBOUND:"), the keyword as the file spells it; else empty.
std::string_view keyword_with_sign(std::string_view word);

/// The keyword that `word` (up to a '=' or ':' in it) misspells by at most
/// two letters inserted, deleted, replaced or swapped with a neighbour (a to
/// z folded), as the table spells it; empty when there is none.
std::string_view keyword_near(std::string_view word);

/// The keyword that `word` (up to a '=' or ':' in it) surely means: one
/// edit away from it as keyword_near counts them (OUTBOND, INBUOND), or the
/// keyword with letters behind it (MOVEDIR); empty when there is none.
std::string_view keyword_meant(std::string_view word);

/// Where a word of the configuration stands, put ahead of what is said of
/// it: "PATH: line N: ".
std::string config_place(const Settings& settings, int line);

/// Why '#' at the start of a line hides nothing.
inline constexpr std::string_view hash_hint =
    "but '#' is no comment sign in this file (a word that begins with ';' is one)";

/// True when `path`, exactly as written, names a directory or an ordinary
/// file.
bool directory_exists(FileSystem& fs, const std::string& path);

}  // namespace kelpie

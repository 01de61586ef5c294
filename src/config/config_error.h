// Why the configuration or the exception file cannot be used as written.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "witness/stop.h"

namespace kelpie {

/// An error met while reading the configuration or the exception file: what
/// the session stops the run with. Every such stop rings the bell.
struct ConfigError {
  /// The program's own text, written first on `channel`.
  std::string message;
  /// When set, a second line follows `message`: `what` (outside data such
  /// as a path, shown through `visible`), ": " and `reason` (the system's
  /// text for the error).
  bool detailed = false;
  std::string what;
  std::string reason;
  Channel channel = Channel::standard_error;
  ExitCode code = exit_read_error;
  /// When `foreign.path` is set, run as root: another user can change
  /// `foreign.path` on the way to `what`, the run's `kind` ("configuration",
  /// "exception file"); the stop tells that instead of `message`.
  ForeignPath foreign;
  std::string kind;

  /// An error told by `message` alone.
  static ConfigError plain(std::string message, Channel channel, ExitCode code) {
    ConfigError error;
    error.message = std::move(message);
    error.channel = channel;
    error.code = code;
    return error;
  }
  /// An error told by `message`, then "WHAT: REASON" on a line of its own.
  static ConfigError detailed_by(std::string message, std::string what, std::string reason,
                                 Channel channel) {
    ConfigError error = plain(std::move(message), channel, exit_read_error);
    error.detailed = true;
    error.what = std::move(what);
    error.reason = std::move(reason);
    return error;
  }
  /// The file `path`, of the run's `kind`, lies where another user can
  /// change `found.path`.
  static ConfigError foreign_path(const ForeignPath& found, std::string path, std::string_view kind) {
    ConfigError error;
    error.foreign = found;
    error.what = std::move(path);
    error.kind = std::string(kind);
    return error;
  }
};

}  // namespace kelpie

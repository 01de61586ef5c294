#include "run/report.h"

#include "platform/names.h"
#include "run/fatal.h"
#include "run/held_dirs.h"
#include "run/run.h"

namespace kelpie {

void report(Run& run, std::string_view text) { run.reporter.report(text); }

void report(Run& run, std::string_view text, std::string_view data) {
  run.reporter.report(text, data);
}

void stop_log_unusable(Run& run, std::string_view reason) {
  fatal_stop(run, "Error while writing the Kelpielogfile\n", run.settings.log_path, reason,
             Channel::standard_output, false, exit_read_error);
}

namespace {

constexpr const char* link_reason = "it is a symbolic link, and a link is never followed";
constexpr const char* not_regular_reason = "it is no regular file";

// Why the log cannot be written, from the code of the failing call.
std::string log_failure(int code) {
  switch (error_kind(code)) {
    case ErrorKind::symbolic_link: return link_reason;
    case ErrorKind::not_regular: return not_regular_reason;
    default: return error_text(code);
  }
}

// Opens the log's directory once for the log's path, so that every line goes
// into that very directory however its path changes meanwhile.
LogTarget& log_target(Run& run) {
  LogTarget& log = run.log;
  if (log.dir && log.path == run.settings.log_path) return log;
  log.file.reset();
  log.path = run.settings.log_path;
  log.name = name_part(log.path);
  // Run as root, through directories only root can change, checked on what
  // is opened (see FileSystem::open_directory_trusted).
  ForeignPath found;
  std::string dir = directory_part(log.path);
  int code = run.fs.open_directory_trusted(dir, log.dir, found);
  if (!found.path.empty()) stop_foreign(run, found, dir, "directory of the log");
  if (code != 0) stop_log_unusable(run, "its directory cannot be opened: " + error_text(code));
  return log;
}

}  // namespace

void append_log(Run& run, std::string_view text) { run.log_witness.write(text); }

void append_log_now(Run& run, std::string_view text) {
  LogTarget& log = log_target(run);
  int code = run.fs.append_kept_at(*log.dir, log.name, text, log.file);
  if (code != 0) stop_log_unusable(run, log_failure(code));
}

void close_log(Run& run) {
  if (!run.log.file) return;
  int code = run.log.file->close();
  run.log.file.reset();
  if (code != 0) stop_log_unusable(run, log_failure(code));
}

void refuse_unusable_log(Run& run) {
  LogTarget& log = log_target(run);
  if (names_device(log.name)) stop_log_unusable(run, not_regular_reason);
  FileStatus status;
  // A name that cannot be looked at yet is left to the first line, which
  // makes the file or says why it cannot.
  if (run.fs.entry_status_at(*log.dir, log.name, status) != 0) return;
  if (status.link) stop_log_unusable(run, link_reason);
  if (!status.regular) stop_log_unusable(run, not_regular_reason);
}

}  // namespace kelpie

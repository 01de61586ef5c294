#include "run/log_witness.h"

#include "config/settings.h"
#include "platform/names.h"
#include "scan/stops.h"
#include "run/journal.h"
#include "witness/reporter.h"

namespace kelpie {

namespace {

constexpr const char* link_reason = "it is a symbolic link, and a link is never followed";
constexpr const char* not_regular_reason = "it is no regular file";

// Why the log cannot be written, from the code of the failing call.
std::string log_failure(Status status) {
  switch (status.kind()) {
    case ErrorKind::symbolic_link: return link_reason;
    case ErrorKind::not_regular: return not_regular_reason;
    default: return status.text();
  }
}

}  // namespace

void LogWitness::stop_unusable(std::string_view reason) {
  reporter_.stop("Error while writing the Kelpielogfile\n", settings_.log_path, reason,
                 Channel::standard_output, false, exit_read_error);
}

LogTarget& LogWitness::target() {
  if (log_.dir && log_.path == settings_.log_path) return log_;
  log_.file.reset();
  log_.path = settings_.log_path;
  log_.name = name_part(log_.path);
  // Run as root, through directories only root can change, checked on what
  // is opened (see FileSystem::open_directory_trusted).
  ForeignPath found;
  std::string dir = directory_part(log_.path);
  Status opened = fs_.open_directory_trusted(dir, log_.dir, found);
  if (!found.path.empty()) stop_foreign(reporter_, found, dir, "directory of the log");
  if (!opened.ok()) stop_unusable("its directory cannot be opened: " + opened.text());
  return log_;
}

void LogWitness::append_now(std::string_view text) {
  LogTarget& log = target();
  Status written = fs_.append_kept_at(*log.dir, log.name, text, log.file);
  if (!written.ok()) stop_unusable(log_failure(written));
}

void LogWitness::close() {
  if (!log_.file) return;
  Status closed = log_.file->close();
  log_.file.reset();
  if (!closed.ok()) stop_unusable(log_failure(closed));
}

void LogWitness::refuse_unusable() {
  LogTarget& log = target();
  if (names_device(log.name)) stop_unusable(not_regular_reason);
  FileStatus status;
  // A name that cannot be looked at yet is left to the first line, which
  // makes the file or says why it cannot.
  if (!fs_.entry_status_at(*log.dir, log.name, status).ok()) return;
  if (status.link) stop_unusable(link_reason);
  if (!status.regular) stop_unusable(not_regular_reason);
}

void LogWitness::add_line(std::string_view text) {
  if (settings_.binkley_style) {
    pending_ += stamp_;
    pending_ += " KELPIE ";
  }
  pending_ += text;
  pending_ += '\n';
}

void LogWitness::write(std::string_view text) {
  pending_ += text;
  if (pending_.empty()) return;
  // Taken out first: a write that fails stops the run, and the stop must
  // not try the same lines again.
  std::string lines;
  lines.swap(pending_);
  append_now(lines);
}

void LogWitness::tell(const Event& event) {
  // A check writes no log line.
  if (checking_) return;
  narration_.lines(event, [this](std::string_view text) { add_line(text); });
  if (std::holds_alternative<FileFound>(event)) in_story_ = true;
  bool ends = std::holds_alternative<FileDone>(event) || std::holds_alternative<Stopped>(event) ||
              std::holds_alternative<SessionEnded>(event);
  if (ends) in_story_ = false;
  // The id that --undo takes, for a run that stopped after it moved files.
  // Once only: a log that cannot be written stops the run again.
  if (std::holds_alternative<Stopped>(event) && !stop_closed_ && journal_ && journal_->moves() > 0) {
    stop_closed_ = true;
    pending_ += "--- KELPIE SESSION STOPPED, run id " + journal_->run_id() + "\n\n";
  }
  if (!in_story_ || ends || std::holds_alternative<MoveBegins>(event) ||
      std::holds_alternative<Waiting>(event)) {
    write({});
  }
  if (std::holds_alternative<SessionEnded>(event)) close();
}

}  // namespace kelpie

#include "run/log_witness.h"

#include "run/journal.h"
#include "run/report.h"
#include "run/run.h"

namespace kelpie {

void LogWitness::add_line(std::string_view text) {
  if (run_.settings.binkley_style) {
    pending_ += run_.log_stamp;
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
  append_log_now(run_, lines);
}

void LogWitness::tell(const Event& event) {
  // A check writes no log line.
  if (run_.checking) return;
  narration_.lines(event, [this](std::string_view text) { add_line(text); });
  if (std::holds_alternative<FileFound>(event)) in_story_ = true;
  bool ends = std::holds_alternative<FileDone>(event) || std::holds_alternative<Stopped>(event) ||
              std::holds_alternative<SessionEnded>(event);
  if (ends) in_story_ = false;
  // The id that --undo takes, for a run that stopped after it moved files.
  // Once only: a log that cannot be written stops the run again.
  if (std::holds_alternative<Stopped>(event) && !stop_closed_ && run_.journal && run_.journal->moves() > 0) {
    stop_closed_ = true;
    pending_ += "--- KELPIE SESSION STOPPED, run id " + run_.journal->run_id() + "\n\n";
  }
  if (!in_story_ || ends || std::holds_alternative<MoveBegins>(event) ||
      std::holds_alternative<Waiting>(event)) {
    write({});
  }
  if (std::holds_alternative<SessionEnded>(event)) close_log(run_);
}

}  // namespace kelpie

/*
 * Forwards calls made with a Run to the object that does the work: messages go to its reporter,
 * while raw log text and log checks go to its log witness.
 */
#include "run/report.h"

#include "run/run.h"

namespace kelpie {

void report(Run& run, std::string_view text) { run.reporter.report(text); }

void report(Run& run, std::string_view text, std::string_view data) {
  run.reporter.report(text, data);
}

void append_log(Run& run, std::string_view text) { run.log_witness.write(text); }

void refuse_unusable_log(Run& run) { run.log_witness.refuse_unusable(); }

void stop_log_unusable(Run& run, std::string_view reason) { run.log_witness.stop_unusable(reason); }

}  // namespace kelpie

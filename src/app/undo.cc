#include "app/undo.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "app/session.h"
#include "app/undo_put_back.h"
#include "app/undo_records.h"
#include "run/journal.h"
#include "run/run.h"
#include "run/scan_run.h"
#include "scan/flow.h"
#include "scan/flow_file.h"
#include "scan/flow_text.h"
#include "scan/mover.h"
#include "scan/outbound.h"
#include "scan/scan_state.h"
#include "scan/stops.h"
#include "witness/visible.h"

namespace kelpie {

namespace {

// The lines of the flow file `path`, read through `file`, that name one of
// `targets` (as the search folds them), added to `kept`. A flow file that
// cannot be read stops the run as a run's reading does.
void keep_lines_naming(Run& run, const std::string& path, FlowFileReader& file,
                       const std::vector<std::string>& targets, std::vector<FlowLine>& kept) {
  FlowText flow;
  std::string text;
  char block[16384];
  for (;;) {
    long got = file.read(block, sizeof block);
    if (got < 0) stop_outbound_unreadable(run.reporter, path, file.failure());
    if (got == 0 || !flow.feed(std::string_view(block, static_cast<std::size_t>(got)), text)) break;
  }
  flow.finish(text);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line(text.data() + start, end - start);
    for (const std::string& target : targets) {
      if (line.find(target) == std::string_view::npos) continue;
      kept.push_back({std::string(line), path});
      break;
    }
    start = end + 1;
  }
}

// Reads every flow file of the outbound tree (as a run reads them: a tree
// or flow file that cannot be read stops with exit 1) and keeps the lines
// that name a path in a move or sub-move directory: a file sent from there
// must stay there.
std::vector<FlowLine> flow_lines_naming_targets(Run& run) {
  std::vector<FlowLine> kept;
  const Settings& settings = run.settings;
  if (settings.outbound_dir.empty()) return kept;
  std::vector<std::string> targets;
  if (!settings.move_dir.empty()) targets.push_back(flow_key(settings.move_dir));
  for (const SubmoveEntry& entry : settings.submoves) targets.push_back(flow_key(entry.dir));
  build_outbound_list(run, false);
  ScanState& scan = run.scan;
  for (int index = 0; index <= run.outbound.outbound_last(); ++index) {
    FlowWalk walk{index, true};
    while (next_flow_file(run.reporter, run.outbound, scan.flow_search, walk, scan.flow_name)) {
      const std::string path = run.outbound.dirs[static_cast<std::size_t>(index)] + scan.flow_name;
      std::unique_ptr<FlowFileReader> file;
      FileStatus status;
      std::string why;
      FlowOpen opened = open_flow_file(run.fs, *run.outbound.handles[static_cast<std::size_t>(index)],
                                       scan.flow_name, file, status, why);
      if (opened == FlowOpen::gone) continue;
      if (opened == FlowOpen::failed) stop_outbound_unreadable(run.reporter, path, why);
      keep_lines_naming(run, path, *file, targets, kept);
    }
  }
  return kept;
}

// What putting back works with in `run`: its parts, its mover and the
// outbound's flow files.
PutBackParts put_back_parts(Run& run) {
  return PutBackParts{
      run.fs,
      run.clock,
      run.reporter,
      run.witnesses,
      run.held_dirs,
      run.settings,
      [&run](HeldDir& from, const std::string& name, HeldDir& to, const std::string& to_name) {
        return move_code(run_mover(run).move(from, name, to, to_name));
      },
      [&run] { return flow_lines_naming_targets(run); },
  };
}

// Stops before anything is put back when the journal records no run
// `counts.run_id`, or a name of `files` is of no move of it: a mistake.
void refuse_unknown(Reporter& reporter, const UndoCounts& counts, const RunRecords& records,
                    const std::vector<std::string>& files) {
  if (counts.run_id.empty()) return;
  if (!records.known) {
    reporter.stop("Error: the journal records no run " + visible(counts.run_id) + " !\n",
                  Channel::standard_output, true, exit_read_error);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (records.file_moved[i]) continue;
    reporter.stop("Error: run " + visible(counts.run_id) + " moved no file " + visible(files[i]) + " !\n",
                  Channel::standard_output, true, exit_read_error);
  }
}

// The log's first line of an undo, started at `now`.
std::string undo_start_line(const LocalTime& now) {
  std::string start_line = "KELPIE ";
  start_line += version_text;
  start_line += "undo started on ";
  start_line += format_stamp(now);
  start_line += "\n\n";
  return start_line;
}

// Tells in the log what the undo is about to do; false when there is
// nothing to undo.
bool tell_what_is_undone(Reporter& reporter, const Settings& settings, const UndoCounts& counts,
                         const std::vector<std::string>& files) {
  if (counts.run_id.empty()) {
    reporter.report(counts.files_named ? "Nothing to undo: no run has a move of the named files that is not undone"
                    : counts.any_moves ? "Nothing to undo: every run's moves are undone already"
                                       : "Nothing to undo: the journal records no moved file");
    return false;
  }
  reporter.report(settings.moving ? "Undoing run " : "Files that undoing would put back, of run ", counts.run_id);
  if (!files.empty()) {
    std::string only = "Only the files named:";
    for (const std::string& file : files) only += " " + visible(file);
    reporter.report(only);
  }
  return true;
}

// Puts back the moves of the run `run_id` (of `files`, when there are
// any) that `restored` (in order) does not name. The journal once more, in
// its order: a begin of the run waits for its end record, which follows it
// closely (a begin written ahead waits at most for the moves planned with
// it), and its move is undone when the end comes; the begins that no end
// followed (the run was killed) are undone at the journal's end. Only
// those waiting are held.
void put_back_moves(const UndoJournal& journal, const std::string& run_id, const std::vector<std::string>& files,
                    const std::vector<long>& restored, PutBack& undo) {
  std::map<long, JournalFields> waiting;
  journal.read([&](const JournalFields& fields) {
    if (field(fields, "run") != run_id) return;
    std::string kind = field(fields, "record");
    long move = static_cast<long>(number(fields, "move"));
    if (kind == "begin") {
      if (!std::binary_search(restored.begin(), restored.end(), move) && of_files(fields, files)) {
        waiting.try_emplace(move, fields);
      }
      return;
    }
    if (kind != "done" && kind != "failed") return;
    auto begun = waiting.find(move);
    if (begun == waiting.end()) return;
    MoveEnd end = end_told(fields);
    if (end.kind != MoveEnd::failed) undo.put_back(move, begun->second, end);
    waiting.erase(begun);
  });
  for (const auto& [move, begin] : waiting) undo.put_back(move, begin, MoveEnd{});
}

}  // namespace

UndoJournal open_for_undo(Run& run, std::unique_ptr<DirHandle>& hold) {
  read_settings(run);
  if (!run.settings.moving) refuse_misplaced_journal(run.fs, run.reporter, run.settings);
  hold_journal_directory(run.fs, run.settings.journal_path, hold);
  return UndoJournal{run.fs, run.reporter, run.settings.journal_path};
}

void run_undo(Run& run, const std::string& run_id, UndoCounts& counts, const std::vector<std::string>& files) {
  std::unique_ptr<DirHandle> hold;
  UndoJournal journal = open_for_undo(run, hold);
  counts.files_named = !files.empty();
  counts.run_id = !run_id.empty() ? run_id : last_undoable_run(journal, files, counts.any_moves);
  RunRecords records;
  if (!counts.run_id.empty()) records = read_run(journal, counts.run_id, files);
  counts.restored_before = records.named_restored;
  refuse_unknown(run.reporter, counts, records, files);
  lock_inbounds(run);
  counts.read = true;
  run.log_witness.write(undo_start_line(run.clock.now()));
  if (!tell_what_is_undone(run.reporter, run.settings, counts, files)) return;
  // Nothing in an inbound is ever replaced, nor a name numbered there.
  run.settings.overwrite = false;
  run.settings.keep_both = false;
  PutBack undo(put_back_parts(run), counts);
  put_back_moves(journal, counts.run_id, files, records.restored, undo);
  run.log_witness.write("--- KELPIE UNDO FINISHED\n\n");
}

std::string undo_account(const Settings& settings, const UndoCounts& counts, bool finished) {
  std::string line = finished ? "Kelpie undo finished: " : "Kelpie undo stopped: ";
  if (counts.run_id.empty()) {
    return line + (counts.files_named ? "nothing to undo, no run has a move of the named files that is not undone\n"
                   : counts.any_moves ? "nothing to undo, every run's moves are undone already\n"
                                      : "nothing to undo, the journal records no moved file\n");
  }
  if (counts.restored == 0 && counts.left == 0 && counts.restored_before > 0) {
    return line + "nothing to undo, " + (counts.files_named ? "the named files of run id " : "run id ") +
           counts.run_id + (counts.files_named ? " were" : " was") + " undone already (" +
           std::to_string(counts.restored_before) + " restored then)\n";
  }
  line += std::to_string(counts.restored);
  line += settings.moving ? " restored, " : " would be restored, ";
  line += std::to_string(counts.left) + " left, of run id " + counts.run_id + "\n";
  return line;
}

}  // namespace kelpie

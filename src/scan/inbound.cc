#include "scan/inbound.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "config/exceptions.h"
#include "run/fatal.h"
#include "run/held_dirs.h"
#include "run/journal.h"
#include "run/own_files.h"
#include "run/report.h"
#include "platform/names.h"
#include "run/run.h"
#include "scan/flow.h"
#include "scan/flow_lookup.h"
#include "scan/mover.h"
#include "scan/outbound.h"
#include "scan/recheck.h"
#include "scan/scan_state.h"
#include "scan/target_names.h"
#include "scan/tic_index.h"

namespace kelpie {

namespace {

// The move directory, or the last sub-move entry whose extension equals the
// name's (from its last dot on, dot included).
const std::string& target_directory(const Settings& settings, const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::string_view extension =
      dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
  const std::string* target = &settings.move_dir;
  for (const SubmoveEntry& entry : settings.submoves) {
    if (equal_folded(entry.ext, extension)) target = &entry.dir;
  }
  return *target;
}

// The directory `path` as the run holds it, for a move into it. Returns null
// (the file stays) when it cannot be opened; the run opened every directory
// it moves to at its start, so this finds them held.
HeldDir* move_target(Run& run, const std::string& path) {
  // Without a configured move directory the target would be the process's
  // working directory, wherever it was started: the file stays instead.
  if (path.empty()) return nullptr;
  int error = 0;
  return hold_directory(run, path, error);
}

// Whether a file of `status` is younger than the age limit (when there is
// one).
bool younger_than_limit(Run& run, const FileStatus& status) {
  long minutes = run.settings.min_age_minutes;
  std::int64_t limit_ns = static_cast<std::int64_t>(minutes) * 60 * 1'000'000'000;
  return minutes > 0 && run.clock.wall_ns() - status.modified_ns < limit_ns;
}

// Whether the file in hand is left for the next run because it is younger
// than the age limit, or stays because its age cannot be told: `decided`
// says so and true is returned. Its modification time is taken from the
// directory the scan listed.
bool left_for_next_run(Run& run, Decided& decided) {
  long minutes = run.settings.min_age_minutes;
  if (minutes <= 0) return false;
  FileStatus status;
  int code = run.scan.inbound_search.entry_status(status);
  if (code != 0) {
    decided = Decided{Fate::age_unknown, {}, 0, code, {}, {}};
    return true;
  }
  if (!younger_than_limit(run, status)) return false;
  decided = Decided{Fate::too_young, {}, minutes, 0, {}, {}};
  return true;
}

// What the .tic files of the inbound in hand say of its file `name` as
// they stand now (nothing with TICFILES no), always by a look of its own.
// The values of a .tic that name no file are logged once.
TicVerdict tic_verdict(Run& run, HeldDir& inbound, const std::string& name) {
  ScanState& scan = run.scan;
  if (!run.settings.tic_files) return {};
  if (!scan.tic_index) scan.tic_index = std::make_unique<TicIndex>(run.fs, run.clock);
  if (scan.tic_inbound != scan.inbound_index) {
    scan.tic_index->begin(*inbound.handle, inbound.status.device, scan.inbound_search.entries().size());
    scan.tic_inbound = scan.inbound_index;
  } else {
    scan.tic_index->update();
  }
  for (const TicRefusal& refused : scan.tic_index->take_refusals()) {
    report(run, "A .TIC file names no file here, the line is passed over: " + visible(refused.tic) + ": ",
           refused.value);
  }
  return scan.tic_index->verdict(name);
}

// The decision for a file that a .tic describes, or that one that cannot be
// read may describe: true, with `decided` set, when it stays for that.
bool kept_for_tic(Run& run, HeldDir& inbound, const std::string& name, Decided& decided,
                  TicVerdict& verdict) {
  verdict = tic_verdict(run, inbound, name);
  if (verdict.answer == TicAnswer::none) return false;
  decided = Decided{verdict.answer == TicAnswer::described ? Fate::described : Fate::tic_unknown,
                    {}, 0, 0, verdict.tic, verdict.why};
  return true;
}

// How many moves' begin records are planned and synced together at most,
// and how far on in the listing files are looked at for them.
constexpr std::size_t move_group_size = 64;
constexpr std::ptrdiff_t move_group_reach = 4 * move_group_size;

// The begin record of the move of `name` from `inbound` as it would go now,
// into `record`: false when the file is too young (with `check_age`) or
// would not go plainly, under its own name into a target that holds no
// entry of that name in any case and none planned before it
// (`planned_targets`: the target's path and the name folded). Such a move
// begins on its own.
bool plan_move(Run& run, HeldDir& inbound, const std::string& name, bool check_age, MoveRecord& record,
               std::set<std::string>& planned_targets) {
  FileStatus source;
  if (run.fs.entry_status_at(*inbound.handle, name, source) != 0 || source.link || !source.regular ||
      (check_age && younger_than_limit(run, source))) {
    return false;
  }
  HeldDir* to = move_target(run, target_directory(run.settings, name));
  if (to == nullptr) return false;
  if (!target_names(run).looks_free(to->path, *to->handle, name)) return false;
  if (!planned_targets.insert(to->path + fold_case(name)).second) return false;
  record = MoveRecord{};
  record.inbound = inbound.path;
  record.name = name;
  record.target = to->path;
  record.target_name = name;
  record.source = source;
  record.target_device = to->status.device;
  return true;
}

// Whether the listed entry `entry`, further on in the inbound in hand, is
// for a move as things stand, its age aside: not the program's own, no
// exception, named by no flow file of the index as it was last brought up
// to date (nothing is read for it).
bool may_move(Run& run, HeldDir& inbound, const FoundEntry& entry) {
  if (entry.link || is_own_file(run, inbound, entry.name, entry.listed_inode) ||
      run.exceptions.declares_now(entry.name)) {
    return false;
  }
  // As the .tic files were when last looked at.
  if (run.scan.tic_index && run.scan.tic_inbound == run.scan.inbound_index &&
      run.scan.tic_index->verdict(entry.name).answer != TicAnswer::none) {
    return false;
  }
  if (run.outbound.dirs.empty() || run.outbound.dirs.front().empty()) return true;
  FlowIndex* index = run.scan.flow_index.get();
  if (index == nullptr || run.scan.indexed_inbound != run.scan.inbound_index) return false;
  long id = index->names().id(fold_case(entry.name));
  return id >= 0 && !index->names().held(id);
}

// The file in hand is to move and no begin record waits for it: its begin
// and those of the next files of the listing that would move as things
// stand are written and synced together, so that a run of moves costs one
// sync rather than one a move. Each move still takes its last look, and
// begins under its planned record only when it goes exactly as planned.
void plan_move_group(Run& run, HeldDir& inbound) {
  Journal* journal = run.journal.get();
  std::vector<MoveRecord> group;
  std::set<std::string> planned_targets;
  MoveRecord record;
  if (journal == nullptr || journal->planned(inbound.path, run.scan.real_name) ||
      !plan_move(run, inbound, run.scan.real_name, false, record, planned_targets)) {
    return;
  }
  group.push_back(std::move(record));
  const std::vector<FoundEntry>& entries = run.scan.inbound_search.entries();
  auto next = entries.begin() + (&run.scan.inbound_search.entry() - entries.data()) + 1;
  auto reach = entries.end() - next > move_group_reach ? next + move_group_reach : entries.end();
  for (; next != reach && group.size() < move_group_size; ++next) {
    if (may_move(run, inbound, *next) && !journal->planned(inbound.path, next->name) &&
        plan_move(run, inbound, next->name, true, record, planned_targets)) {
      group.push_back(std::move(record));
    }
  }
  journal->plan_moves(group);
}

// The last word on a move, right before the rename or, for a copy across
// file systems, before its source goes: a .tic that came in describes the
// file (said in the log; the move then ends as one given up for a queued
// file), or a flow file names it now. The flow files are looked at last,
// so that with the change watcher nothing but the rename's own preparation
// comes between the read of its queue and the rename.
CopyGiveUp give_up_when_queued_or_ticked(Run& run, HeldDir& inbound, const std::string& name) {
  return [&run, &inbound, &name, queued = give_up_when_queued(run)] {
    TicVerdict verdict = tic_verdict(run, inbound, name);
    if (verdict.answer == TicAnswer::described) report(run, "File is described by a .TIC file: ", verdict.tic);
    if (verdict.answer == TicAnswer::unknown) {
      report(run, "A .TIC file cannot be read, the file stays: ", verdict.tic + ": " + verdict.why);
    }
    return verdict.answer != TicAnswer::none || queued();
  };
}

// The fate of a file no flow file names, and its move.
void dispose(Run& run, HeldDir& inbound) {
  // The file keeps the name its directory gave it; the flow search's
  // upper-cased copy is for matching only.
  const std::string& name = run.scan.real_name;
  const std::string& target = target_directory(run.settings, name);
  Decided decided{run.settings.moving ? Fate::to_move : Fate::not_moved, target, 0, 0, {}, {}};
  TicVerdict verdict;
  if (!run.outbound.unread.empty()) {
    // A flow file behind a link the run does not follow may name it.
    tell_unread(run);
    Fate fate = run.outbound.unread_withheld ? Fate::unread_entry : Fate::unread_link;
    decided = Decided{fate, run.outbound.unread, 0, 0, {}, {}};
  } else if (!kept_for_tic(run, inbound, name, decided, verdict)) {
    left_for_next_run(run, decided);
  }
  run.witnesses.tell(decided);
  if (decided.fate != Fate::to_move) return;
  plan_move_group(run, inbound);
  // Right before the move, a flow file may name the file by now, or its
  // node be busy; a .tic that describes it may have come in.
  LastLook look = last_look(run);
  if (look != LastLook::move_on) {
    MoveResult result = look == LastLook::queued ? MoveResult::queued : MoveResult::busy;
    run.witnesses.tell(MoveEnded{inbound.path, name, target, name, result, 0, {}});
    return;
  }
  if (kept_for_tic(run, inbound, name, decided, verdict)) {
    bool described = verdict.answer == TicAnswer::described;
    std::string tic = described ? verdict.tic : verdict.tic + ": " + verdict.why;
    run.witnesses.tell(MoveEnded{inbound.path, name, target, name,
                                 described ? MoveResult::described : MoveResult::tic_unknown, 0, tic});
    return;
  }
  HeldDir* to = move_target(run, target);
  if (to != nullptr) {
    move_file(run, inbound, name, *to, name, give_up_when_queued_or_ticked(run, inbound, name));
  } else {
    run.witnesses.tell(MoveEnded{inbound.path, name, target, name, MoveResult::failed, 0, {}});
  }
}

// next_inbound_file, passing over the program's own files without a word, as
// hidden files are: the log in an inbound directory must not be moved away
// in the middle of the run that writes it.
bool next_file_to_tidy(Run& run) {
  while (next_inbound_file(run)) {
    if (!is_own_file(run, *run.scan.inbound_held, run.scan.real_name,
                     run.scan.inbound_search.entry().listed_inode)) {
      return true;
    }
  }
  return false;
}

// One pass of the scan: the next file of the current inbound directory and
// its fate. Returns false when the directory has no further file.
bool scan_next_file(Run& run) {
  ScanState& scan = run.scan;
  const std::string& dir = run.settings.inbound_dirs[static_cast<std::size_t>(scan.inbound_index)];
  run.witnesses.tell(InboundBegins{dir});
  run.exceptions.exception_flag = false;
  bool found = next_file_to_tidy(run);
  if (found) {
    run.witnesses.tell(FileFound{dir, scan.current_name});
    is_exception(run);
    run.witnesses.tell(ExceptionAnswer{run.exceptions.exception_flag});
  }
  scan.flow_dir_index = 0;
  scan.flow_first = true;
  scan.found_in_flow = run.exceptions.exception_flag;
  if (!found) return false;
  if (!scan.found_in_flow) {
    run.witnesses.tell(LookUp{scan.current_name});
    search_outbound(run);
  }
  if (!scan.found_in_flow) {
    dispose(run, *scan.inbound_held);
  } else {
    run.witnesses.tell(
        Decided{run.exceptions.exception_flag ? Fate::exception : Fate::in_flow, {}, 0, 0, {}, {}});
  }
  run.witnesses.tell(FileDone{});
  return true;
}

}  // namespace

void stop_inbound_unreadable(Run& run, const std::string& dir, int error) {
  fatal_stop(run, "ERROR!!:Error while reading the Inbound!\n", dir, error_text(error),
             Channel::report, true, exit_read_error);
}

bool next_inbound_file(Run& run) {
  ScanState& scan = run.scan;
  bool found;
  if (scan.inbound_first) {
    const std::string& dir = run.settings.inbound_dirs[static_cast<std::size_t>(scan.inbound_index)];
    // The inbound as the run opened it at its start: it is listed, and its
    // files are looked at and moved, through that handle alone. A symbolic
    // link in it is listed as itself, never as what it leads to.
    int error = 0;
    scan.inbound_held = hold_directory(run, dir, error);
    found = scan.inbound_held != nullptr &&
            scan.inbound_search.find_first_in(*scan.inbound_held->handle, "*.*",
                                              SearchFilter::files_and_links);
    if (!found && error == 0) error = scan.inbound_search.error();
    // A listing that failed says nothing of what the directory holds, and
    // the files it missed could be exceptions or queued ones seen wrongly:
    // the run stops before any file of this directory is decided.
    if (!found && error != 0) stop_inbound_unreadable(run, dir, error);
  } else {
    found = scan.inbound_search.find_next();
  }
  scan.inbound_first = false;
  if (found) {
    scan.real_name = scan.inbound_search.entry().name;
    scan.current_name = scan.real_name;
  }
  return found;
}

void process_inbounds(Run& run) {
  ScanState& scan = run.scan;
  start_flow_index(run);
  for (scan.inbound_index = 0; scan.inbound_index < run.settings.inbound_count();
       ++scan.inbound_index) {
    scan.inbound_first = true;
    scan.flow_first = true;
    while (scan_next_file(run)) {
    }
    if (run.journal) run.journal->retire_planned();
  }
}

}  // namespace kelpie

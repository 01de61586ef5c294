#include "scan/inbound.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/names.h"
#include "scan/outbound.h"
#include "scan/recheck.h"
#include "scan/stops.h"
#include "scan/target_names.h"
#include "scan/tic_index.h"
#include "witness/visible.h"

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
HeldDir* move_target(HeldDirs& held, const std::string& path) {
  // Without a configured move directory the target would be the process's
  // working directory, wherever it was started: the file stays instead.
  if (path.empty()) return nullptr;
  Status error;
  return held.hold(path, error);
}

// How many moves' begin records are planned and synced together at most,
// and how far on in the listing files are looked at for them.
constexpr std::size_t move_group_size = 64;
constexpr std::ptrdiff_t move_group_reach = 4 * move_group_size;

}  // namespace

bool InboundFiles::next() {
  bool found;
  if (first_) {
    // The inbound as the run opened it at its start: it is listed, and its
    // files are looked at and moved, through that handle alone. A symbolic
    // link in it is listed as itself, never as what it leads to.
    Status error;
    held_dir_ = held_.hold(dir_, error);
    found = held_dir_ != nullptr &&
            search_.find_first_in(*held_dir_->handle, "*.*", SearchFilter::files_and_links);
    if (!found && error.ok()) error = search_.error();
    // A listing that failed says nothing of what the directory holds, and
    // the files it missed could be exceptions or queued ones seen wrongly:
    // the run stops before any file of this directory is decided.
    if (!found && !error.ok()) stop_inbound_unreadable(reporter_, dir_, error);
  } else {
    found = search_.find_next();
  }
  first_ = false;
  return found;
}

// The file in hand: its inbound (as held, and by its index), its name as
// the directory holds it (a move keeps it), and the same name as the flow
// search matches it (upper-cased once a flow file opened).
struct InboundScan::InHand {
  HeldDir& dir;
  int inbound;
  std::string name;
  std::string matched;
  /// Its status as the age limit looked at it, when it did: the plan of its
  /// move, made at the same moment, takes no second look.
  std::optional<FileStatus> status;
};

InboundScan::InboundScan(const ScanParts& parts)
    : parts_(parts),
      flow_(parts.fs, parts.reporter, parts.witnesses, parts.state),
      mover_(parts.fs, parts.clock, parts.settings, parts.held_dirs, parts.own_files,
             parts.reporter, parts.witnesses, parts.state.targets, parts.move_watcher) {}

// Whether a file of `status` is younger than the age limit (when there is
// one).
bool InboundScan::younger_than_limit(const FileStatus& status) const {
  long minutes = parts_.settings.min_age_minutes;
  std::int64_t limit_ns = static_cast<std::int64_t>(minutes) * 60 * 1'000'000'000;
  return minutes > 0 && parts_.clock.wall_ns() - status.modified_ns < limit_ns;
}

// What the .tic files of the inbound in hand say of the file as they stand
// now (nothing with TICFILES no), always by a look of its own. The values
// of a .tic that name no file are logged once.
TicVerdict InboundScan::tic_verdict(const InHand& file) {
  if (!parts_.settings.tic_files) return {};
  if (!parts_.state.tic_index)
    parts_.state.tic_index = std::make_unique<TicIndex>(parts_.fs, parts_.clock);
  if (parts_.state.tic_inbound != file.inbound) {
    parts_.state.tic_index->begin(*file.dir.handle, file.dir.status.device,
                                  parts_.state.inbound_search.entries().size());
    parts_.state.tic_inbound = file.inbound;
  } else {
    parts_.state.tic_index->update();
  }
  for (const TicRefusal& refused : parts_.state.tic_index->take_refusals()) {
    parts_.reporter.report(
        "A .TIC file names no file here, the line is passed over: " + visible(refused.tic) + ": ",
        refused.value);
  }
  return parts_.state.tic_index->verdict(file.name);
}

// The decision for a file that a .tic describes, or that one that cannot be
// read may describe: true, with `decision` set, when it stays for that.
bool InboundScan::kept_for_tic(const InHand& file, Decision& decision) {
  TicVerdict verdict = tic_verdict(file);
  if (verdict.answer == TicAnswer::none) return false;
  decision = Decision{verdict.answer == TicAnswer::described ? Fate::described : Fate::tic_unknown,
                      {},
                      0,
                      {},
                      verdict.tic,
                      verdict.why};
  return true;
}

// The fate of the file in hand: an exception stays, and so does a file that
// a flow file names; the witnesses are told of each look-up as it is made.
Decision InboundScan::decide(InHand& file) {
  bool exception = parts_.exceptions.declares_now(file.name);
  parts_.witnesses.tell(ExceptionAnswer{exception});
  if (exception) return Decision{Fate::exception, {}, 0, {}, {}, {}};
  parts_.witnesses.tell(LookUp{file.name});
  if (flow_.names(file.matched, file.inbound, parts_.state.inbound_search.entries())) {
    return Decision{Fate::in_flow, {}, 0, {}, {}, {}};
  }
  return decide_unnamed(file);
}

// The fate of a file that is no exception and that no flow file names.
Decision InboundScan::decide_unnamed(InHand& file) {
  Decision decision{parts_.settings.moving ? Fate::to_move : Fate::not_moved,
                    target_directory(parts_.settings, file.name),
                    0,
                    {},
                    {},
                    {}};
  OutboundDirList& tree = parts_.state.outbound;
  if (!tree.unread.empty()) {
    // A flow file behind a link the run does not follow may name it.
    tell_unread(parts_.reporter, tree);
    return Decision{
        tree.unread_withheld ? Fate::unread_entry : Fate::unread_link, tree.unread, 0, {}, {}, {}};
  }
  if (kept_for_tic(file, decision)) return decision;
  // Left for the next run when younger than the age limit, or kept when its
  // age cannot be told; its modification time is taken from the directory
  // the scan listed.
  long minutes = parts_.settings.min_age_minutes;
  if (minutes <= 0) return decision;
  FileStatus status;
  if (Status looked = parts_.state.inbound_search.entry_status(status); !looked.ok())
    return Decision{Fate::age_unknown, {}, 0, looked, {}, {}};
  file.status = status;
  if (younger_than_limit(status)) return Decision{Fate::too_young, {}, minutes, {}, {}, {}};
  return decision;
}

// The begin record of the move of `name` from `inbound` to `to` as it would
// go now, into `record`: false when the file is too young (with
// `check_age`) or would not go plainly, under its own name into a target
// that holds no entry of that name in any case and none planned before it
// (`planned_targets`: the target's path and the name folded). Such a move
// begins on its own. `taken` is the file's status taken a moment ago, or
// null to take it now.
bool InboundScan::plan_move(HeldDir& inbound, const std::string& name, const FileStatus* taken,
                            HeldDir* to, bool check_age, MoveRecord& record,
                            std::set<std::string>& planned_targets) {
  FileStatus source;
  if (taken != nullptr) {
    source = *taken;
  } else if (!parts_.fs.entry_status_at(*inbound.handle, name, source).ok()) {
    return false;
  }
  if (source.link || !source.regular || (check_age && younger_than_limit(source))) {
    return false;
  }
  if (to == nullptr) return false;
  if (!mover_.target_names().looks_free(to->path, *to->handle, name)) return false;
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
bool InboundScan::may_move(const InHand& file, const FoundEntry& entry) {
  if (entry.link || parts_.own_files.contains(file.dir, entry.name, entry.listed_inode) ||
      parts_.exceptions.declares_now(entry.name)) {
    return false;
  }
  // As the .tic files were when last looked at.
  if (parts_.state.tic_index && parts_.state.tic_inbound == file.inbound &&
      parts_.state.tic_index->verdict(entry.name).answer != TicAnswer::none) {
    return false;
  }
  return flow_.known_unnamed(entry.name, file.inbound);
}

// The file in hand is to move to `to` and no begin record waits for it: its
// begin and those of the next files of the listing that would move as
// things stand are written and synced together, so that a run of moves
// costs one sync rather than one a move. Each move still takes its last
// look, and begins under its planned record only when it goes exactly as
// planned.
void InboundScan::plan_move_group(const InHand& file, HeldDir* to) {
  std::vector<MoveRecord> group;
  std::set<std::string> planned_targets;
  MoveRecord record;
  if (parts_.planner == nullptr || parts_.planner->planned(file.dir.path, file.name) ||
      !plan_move(file.dir, file.name, file.status ? &*file.status : nullptr, to, false, record,
                 planned_targets)) {
    return;
  }
  group.push_back(std::move(record));
  const std::vector<FoundEntry>& entries = parts_.state.inbound_search.entries();
  auto next = entries.begin() + (&parts_.state.inbound_search.entry() - entries.data()) + 1;
  auto reach = entries.end() - next > move_group_reach ? next + move_group_reach : entries.end();
  for (; next != reach && group.size() < move_group_size; ++next) {
    if (may_move(file, *next) && !parts_.planner->planned(file.dir.path, next->name) &&
        plan_move(file.dir, next->name, nullptr,
                  move_target(parts_.held_dirs, target_directory(parts_.settings, next->name)),
                  true, record, planned_targets)) {
      group.push_back(std::move(record));
    }
  }
  parts_.planner->plan_moves(group);
}

// The file in hand looked up once more in every flow file as they stand now
// (the index brought up to date first).
bool InboundScan::queued_now(InHand& file) {
  return flow_.names(file.matched, file.inbound, parts_.state.inbound_search.entries());
}

// Carries out the decision to move the file in hand and returns how the
// move ended, as the witnesses were told. Right before the move, a flow file
// may name it by now, or its node be busy; a .tic that describes it may have
// come in. The last word comes right before the rename or, for a copy
// across file systems, before its source goes: a .tic that came in
// describes the file (said in the log; the move then ends as one given up
// for a queued file), or a flow file names it now. The flow files are looked at last, so that
// with the change watcher nothing but the rename's own preparation comes
// between the read of its queue and the rename.
MoveOutcome InboundScan::carry_out(const Decision& decision, InHand& file) {
  const std::string& target = decision.target;
  HeldDir* to = move_target(parts_.held_dirs, target);
  plan_move_group(file, to);
  LastLook look = last_look(
      parts_.clock, parts_.witnesses, parts_.state.busy_waits, [&] { return queued_now(file); },
      [&] { return busy_nodes(parts_.fs, parts_.state.outbound, parts_.state.flow_index.get()); });
  if (look != LastLook::move_on) {
    return ended_unmoved(file, target,
                         {look == LastLook::queued ? MoveResult::queued : MoveResult::busy, 0, {}});
  }
  Decision again;
  if (kept_for_tic(file, again)) {
    bool described = again.fate == Fate::described;
    std::string tic = described ? again.tic : again.tic + ": " + again.why;
    return ended_unmoved(file, target,
                         {described ? MoveResult::described : MoveResult::tic_unknown, 0, tic});
  }
  if (to == nullptr) return ended_unmoved(file, target, {MoveResult::failed, 0, {}});
  return mover_.move(file.dir, file.name, *to, file.name, [this, &file] {
    TicVerdict verdict = tic_verdict(file);
    if (verdict.answer == TicAnswer::described) {
      parts_.reporter.report("File is described by a .TIC file: ", verdict.tic);
    }
    if (verdict.answer == TicAnswer::unknown) {
      parts_.reporter.report("A .TIC file cannot be read, the file stays: ",
                             verdict.tic + ": " + verdict.why);
    }
    return verdict.answer != TicAnswer::none || queued_now(file);
  });
}

// A move to `target` that ends before it begins, as `outcome` says.
MoveOutcome InboundScan::ended_unmoved(const InHand& file, const std::string& target,
                                       MoveOutcome outcome) {
  parts_.witnesses.tell(
      MoveEnded{file.dir.path, file.name, target, file.name, outcome.result, 0, outcome.kept_name});
  return outcome;
}

// The next file of the inbound, passing over the program's own files without
// a word, as hidden files are: the log in an inbound directory must not be
// moved away in the middle of the run that writes it.
bool InboundScan::next_file_to_tidy(InboundFiles& files) {
  while (files.next()) {
    if (!parts_.own_files.contains(files.dir(), files.entry().name, files.entry().listed_inode))
      return true;
  }
  return false;
}

// One pass of the scan: the next file of the inbound directory `inbound`
// and its fate. Returns false when the directory has no further file.
bool InboundScan::scan_next_file(InboundFiles& files, int inbound) {
  const std::string& dir = parts_.settings.inbound_dirs[static_cast<std::size_t>(inbound)];
  parts_.witnesses.tell(InboundBegins{dir});
  if (!next_file_to_tidy(files)) return false;
  InHand file{files.dir(), inbound, files.entry().name, files.entry().name, std::nullopt};
  parts_.witnesses.tell(FileFound{dir, file.name});
  Decision decision = decide(file);
  parts_.witnesses.tell(decision.told());
  if (decision.fate == Fate::to_move) carry_out(decision, file);
  parts_.witnesses.tell(FileDone{});
  return true;
}

void InboundScan::run() {
  flow_.start_index(parts_.clock, parts_.flow_watcher);
  for (int inbound = 0; inbound < parts_.settings.inbound_count(); ++inbound) {
    InboundFiles files(parts_.held_dirs, parts_.reporter, parts_.state.inbound_search,
                       parts_.settings.inbound_dirs[static_cast<std::size_t>(inbound)]);
    while (scan_next_file(files, inbound)) {
    }
    if (parts_.planner != nullptr) parts_.planner->retire_planned();
  }
}

}  // namespace kelpie

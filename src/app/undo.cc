#include "app/undo.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/session.h"
#include "platform/names.h"
#include "run/fatal.h"
#include "run/held_dirs.h"
#include "run/journal.h"
#include "run/journal_reader.h"
#include "run/json_lines.h"
#include "run/report.h"
#include "run/run.h"
#include "run/scan_run.h"
#include "scan/flow.h"
#include "scan/flow_file.h"
#include "scan/flow_text.h"
#include "scan/mover.h"
#include "scan/outbound.h"
#include "scan/scan_state.h"
#include "scan/stops.h"
#include "scan/target_names.h"

namespace kelpie {

namespace {

std::string field(const JournalFields& fields, const std::string& key) {
  auto found = fields.find(key);
  return found == fields.end() ? std::string() : found->second;
}

long long number(const JournalFields& fields, const std::string& key) {
  std::string text = field(fields, key);
  if (text.empty()) return -1;
  try {
    return std::stoll(text);
  } catch (...) {
    return -1;
  }
}

// Reads the run's journal, oldest record first (see read_journal).
void read_records(Run& run, const std::function<void(const JournalFields&)>& each) {
  read_journal(run.fs, run.reporter, run.settings.journal_path, each);
}

// What an end record says of one move of the run undone.
struct MoveEnd {
  enum Kind : char { none, done, done_unknown, failed } kind = none;
  FileStatus moved;  // with `done`: the moved file in the target
};

// The status a record describes (size, time and identity).
FileStatus described(const JournalFields& fields) {
  FileStatus status;
  status.size = static_cast<std::uint64_t>(number(fields, "size"));
  status.modified_ns = number(fields, "mtime_ns");
  status.device = static_cast<std::uint64_t>(number(fields, "dev"));
  status.inode = static_cast<std::uint64_t>(number(fields, "ino"));
  return status;
}

// True when `now` is the file `expected` describes: its identity, size and
// modification time.
bool same_file_state(const FileStatus& now, const FileStatus& expected) {
  return !now.link && now.regular && same_file(now, expected) && now.size == expected.size &&
         now.modified_ns == expected.modified_ns;
}

// True when the move that the begin record `begin` describes is of the file
// `file`: its name in its inbound or in the move directory, or either path,
// as the system compares names (a path in the system's separators, as the
// journal keeps it).
bool moves_file(const JournalFields& begin, const std::string& file) {
  const std::string key = fold_case(with_own_separators(file));
  const std::string inbound = field(begin, "inbound"), name = field(begin, "name");
  const std::string target = field(begin, "target"), target_name = field(begin, "target_name");
  return key == fold_case(name) || key == fold_case(target_name) || key == fold_case(inbound + name) ||
         key == fold_case(target + target_name);
}

// True when `begin` is of one of `files`, or `files` is empty (every move).
bool of_files(const JournalFields& begin, const std::vector<std::string>& files) {
  return files.empty() || std::any_of(files.begin(), files.end(),
                                      [&](const std::string& file) { return moves_file(begin, file); });
}

// How far the moves of one run, or of one stretch of its records, are from
// being undone: with `files` empty the count of its begins less its failed
// and restored moves, else the numbers of its moves of those files begun
// and not ended since.
struct Balance {
  long open = 0;
  std::set<long> named;

  void add(const std::string& kind, long move, const JournalFields& fields,
           const std::vector<std::string>& files) {
    bool ended = kind == "failed" || kind == "restored";
    if (!files.empty()) {
      if (kind == "begin" && of_files(fields, files)) named.insert(move);
      if (ended) named.erase(move);
      return;
    }
    if (kind == "begin") ++open;
    if (ended) --open;
  }
  bool undoable(const std::vector<std::string>& files) const {
    return files.empty() ? open > 0 : !named.empty();
  }
};

// The most passes over the journal that choosing a run makes before it
// keeps every run's balance at once.
constexpr int most_choosing_passes = 16;

// The run to undo when none is named: the last run (by its first record
// with a move) that has a move not ended as failed and not put back yet, of
// one of `files` when there are any.
//
// Kept meanwhile is no balance per run. Each pass counts a few runs
// exactly (`exact`: those that an undo put moves of back, and the
// candidates of the passes before), and of every other run only the
// stretch of its consecutive records in hand, remembering the last stretch
// that leaves a move undoable. A run with a move not undone has such a
// stretch (one whose begins outnumber its ends, or that holds the last
// begin of a named move), and it starts no earlier than the run's first
// record. So when the last undoable
// stretch starts before the last undoable run counted exactly, that run is
// the one; else the stretch's run is counted exactly in the next pass. In a
// journal of runs one after another the second pass ends the choice; one
// whose runs interleave so that the passes do not end it is counted with
// every run kept.
std::string last_undoable_run(Run& run, const std::vector<std::string>& files, bool& any_moves) {
  std::set<std::string> exact, undone;
  bool keep_all = false;
  for (int pass = 1;; ++pass) {
    keep_all = keep_all || pass > most_choosing_passes;
    struct Counted {
      long place = 0;
      Balance balance;
    };
    std::map<std::string, Counted> counted;  // the runs counted exactly, by id
    std::string stretch_run;                 // the stretch in hand
    long stretch_place = 0;
    Balance stretch;
    std::string last_stretch_run;  // the last undoable stretch
    long last_stretch_place = 0;
    auto end_stretch = [&] {
      if (!stretch_run.empty() && stretch.undoable(files)) {
        last_stretch_run = stretch_run;
        last_stretch_place = stretch_place;
      }
      stretch_run.clear();
      stretch = Balance{};
    };
    long place = 0;
    read_records(run, [&](const JournalFields& fields) {
      long move = static_cast<long>(number(fields, "move"));
      if (move <= 0) return;
      ++place;
      std::string kind = field(fields, "record");
      std::string id = field(fields, "run");
      if (kind == "restored") undone.insert(id);  // as many as the undos made, not the runs
      if (keep_all || exact.count(id) != 0) {
        auto [entry, added] = counted.try_emplace(id);
        if (added) entry->second.place = place;
        entry->second.balance.add(kind, move, fields, files);
        return;
      }
      if (id != stretch_run) {
        end_stretch();
        stretch_run = id;
        stretch_place = place;
      }
      stretch.add(kind, move, fields, files);
    });
    end_stretch();
    if (pass == 1) any_moves = place > 0;
    std::string last;
    long last_place = 0;
    for (const auto& [id, entry] : counted) {
      if (entry.balance.undoable(files) && entry.place > last_place) {
        last = id;
        last_place = entry.place;
      }
    }
    if (keep_all || last_stretch_run.empty() || last_stretch_place < last_place) return last;
    exact.insert(undone.begin(), undone.end());
    exact.insert(last_stretch_run);
  }
}

// What the records of one run say before it is undone.
struct RunRecords {
  bool known = false;          // a record names the run
  std::vector<long> restored;  // the moves an undo put back already, in order
  long named_restored = 0;     // of them, the moves of the files asked for
  std::vector<bool> file_moved;  // per file asked for: a move of the run is of it
};

RunRecords read_run(Run& run, const std::string& id, const std::vector<std::string>& files) {
  RunRecords records;
  records.file_moved.assign(files.size(), false);
  std::set<long> named;
  read_records(run, [&](const JournalFields& fields) {
    if (field(fields, "run") != id) return;
    records.known = true;
    std::string kind = field(fields, "record");
    long move = static_cast<long>(number(fields, "move"));
    if (kind == "begin" && !files.empty() && of_files(fields, files)) {
      named.insert(move);
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (moves_file(fields, files[i])) records.file_moved[i] = true;
      }
    }
    if (kind == "restored") {
      records.restored.push_back(move);
      if (named.count(move) != 0) ++records.named_restored;
    }
  });
  std::sort(records.restored.begin(), records.restored.end());
  if (files.empty()) records.named_restored = static_cast<long>(records.restored.size());
  return records;
}

// The end that the record `fields` (a done or failed record) tells.
MoveEnd end_told(const JournalFields& fields) {
  MoveEnd end;
  if (field(fields, "record") == "failed") {
    end.kind = MoveEnd::failed;
  } else if (field(fields, "ino").empty()) {
    end.kind = MoveEnd::done_unknown;
  } else {
    end.kind = MoveEnd::done;
    end.moved = described(fields);
  }
  return end;
}

// The run chosen: `wanted`, or the last whose moves (of `files`) are not all
// undone (empty when there is none).
std::string chosen_run(Run& run, const std::string& wanted, const std::vector<std::string>& files,
                       UndoCounts& counts) {
  if (!wanted.empty()) return wanted;
  return last_undoable_run(run, files, counts.any_moves);
}

// The directories a move may have gone to: the move and sub-move
// directories.
std::vector<std::string> target_dirs(const Settings& settings) {
  std::vector<std::string> dirs{settings.move_dir};
  for (const SubmoveEntry& entry : settings.submoves) dirs.push_back(entry.dir);
  return dirs;
}

// The directory of `configured` that the recorded directory `dir` is: the
// one spelt the same, else the one that is the same directory by identity,
// as the run tells directories apart (spelt in another case, by a short
// name, through a link). Empty when it is none of them. The recorded path
// is only looked at for its identity: the undo acts in the configured
// directory it matched, as the run holds it.
std::string configured_as(Run& run, const std::vector<std::string>& configured, const std::string& dir) {
  for (const std::string& path : configured) {
    if (!path.empty() && path == dir) return path;
  }
  if (dir.empty()) return std::string();
  std::unique_ptr<DirHandle> handle;
  FileStatus recorded;
  if (run.fs.open_directory(dir, handle) != 0 || run.fs.directory_status(*handle, recorded) != 0) {
    return std::string();
  }
  for (const std::string& path : configured) {
    int error = 0;
    HeldDir* held = path.empty() ? nullptr : hold_directory(run, path, error);
    if (held != nullptr && same_file(held->status, recorded)) return path;
  }
  return std::string();
}

// A name from the journal must be one entry of its directory: never a path
// that leads out of it.
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name_start(name) == 0 &&
         name.find('\0') == std::string::npos;
}

// `path` as the flow-file search compares names: a to z upper-cased, then
// folded as the system folds names.
std::string flow_key(std::string path) {
  upper_case_letters(path);
  return fold_case(path);
}

// One line of a flow file that names a path in a move or sub-move
// directory, folded as the search folds it, and the flow file's path.
struct FlowLine {
  std::string text;
  std::string flow_file;
};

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
      FlowText flow;
      std::string text;
      char block[16384];
      for (;;) {
        long got = file->read(block, sizeof block);
        if (got < 0) stop_outbound_unreadable(run.reporter, path, file->failure());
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
  }
  return kept;
}

class Undo {
 public:
  Undo(Run& run, UndoCounts& counts) : run_(run), counts_(counts), names_(run.fs, run.clock, nullptr) {}

  // Puts back the file that the move `move`, as `begin` describes it,
  // moved; `end` tells what its later records say.
  void put_back(long move, const JournalFields& begin, const MoveEnd& end) {
    move_ = move;
    std::string name = field(begin, "name"), target_name = field(begin, "target_name");
    std::string inbound = configured_as(run_, run_.settings.inbound_dirs, field(begin, "inbound"));
    std::string target = configured_as(run_, target_dirs(run_.settings), field(begin, "target"));
    std::string moved = (target.empty() ? field(begin, "target") : target) + target_name;
    std::string replaced = field(begin, "replaces");
    bool half = end.kind == MoveEnd::none;
    FileStatus source = described(begin);
    bool inside = !inbound.empty() && !target.empty() && is_entry_name(name) && is_entry_name(target_name);
    // A begin without an end whose file still stands in its inbound as the
    // begin describes it, with nothing under its name in the move
    // directory: the move never began (a run stopped after it wrote its
    // begin records ahead of their moves). There is nothing to put back and
    // nothing to say.
    bool never_left = inside && half && stands_as(inbound, name, source);
    if (never_left && nothing_under(target, target_name)) return;
    if (!replaced.empty()) {
      say("The older file this move replaced cannot come back: " + visible(target + replaced) + " (" +
          field(begin, "replaced_size") + " bytes)");
    }
    if (half) say("The run stopped during this move: " + visible(moved));
    if (!inside) return leave(moved, "its record leads outside the configured directories");
    int error = 0;
    HeldDir* from = hold_directory(run_, target, error);
    HeldDir* to = from ? hold_directory(run_, inbound, error) : nullptr;
    if (to == nullptr) return leave(moved, "its directory cannot be opened: " + error_text(error));
    // A copy to another file system is a new file: only its done record
    // tells which file it is. Without one, the file itself may still stand
    // in the inbound, or under the hidden claim name it took there while
    // its copy was made.
    bool copied = number(begin, "dev") != number(begin, "target_dev");
    if (copied && end.kind != MoveEnd::done) {
      if (never_left) {
        return leave(moved, "it is a copy, and the file itself still stands in the inbound: " + visible(inbound + name));
      }
      std::string claim = find_claim(*to, source);
      if (!claim.empty()) return put_back_claim(*to, claim, name, moved);
      return leave(moved,
                   "it was copied to another file system, and its record does not tell which file the copy is");
    }
    FileStatus now;
    error = run_.fs.entry_status_at(*from->handle, target_name, now);
    if (error != 0 && error_kind(error) == ErrorKind::not_found) {
      return leave(moved, "it is not in the move directory");
    }
    if (error != 0) return leave(moved, error_text(error));
    if (now.link || !now.regular) return leave(moved, "it is no longer the file that was moved");
    // A rename keeps the file's identity: a begin describes it where the
    // end does not.
    if (!same_file_state(now, end.kind == MoveEnd::done ? end.moved : source)) {
      return leave(moved, "it changed since it was moved");
    }
    if (std::string flow = flow_file_naming(moved); !flow.empty()) {
      return leave(moved, "a flow file names it there: " + visible(flow));
    }
    if (!name_free(*to, name, moved)) return;
    if (!run_.settings.moving) return would_restore(moved, inbound + name);
    if (move_code(run_mover(run_).move(*from, target_name, *to, name)) != 0) {
      return leave(moved, "it could not be moved back");
    }
    restored(*to, name, moved, inbound + name);
  }

 private:
  // True when the entry `name` of `inbound` is the very file `expected`
  // describes: its identity, size and time.
  bool stands_as(const std::string& inbound, const std::string& name, const FileStatus& expected) {
    int error = 0;
    HeldDir* dir = hold_directory(run_, inbound, error);
    FileStatus now;
    return dir != nullptr && run_.fs.entry_status_at(*dir->handle, name, now) == 0 &&
           same_file_state(now, expected);
  }

  // True when the move directory `target` holds no entry `name` at all.
  bool nothing_under(const std::string& target, const std::string& name) {
    int error = 0;
    HeldDir* dir = hold_directory(run_, target, error);
    FileStatus now;
    return dir != nullptr && error_kind(run_.fs.entry_status_at(*dir->handle, name, now)) == ErrorKind::not_found;
  }

  // The claim name in `inbound` under which the file `source` describes
  // stands (a move by copy takes its source under such a name before it
  // deletes it), or empty. Found by the file's identity, size and time, not
  // by the name the claim records (a long name is not recorded).
  std::string find_claim(HeldDir& inbound, const FileStatus& source) {
    std::vector<ListedEntry> listing;
    if (run_.fs.list_directory_at(*inbound.handle, listing) != 0) return {};
    for (const ListedEntry& entry : listing) {
      std::string recorded;
      FileStatus now;
      if (claimed_name(entry.name, recorded) && run_.fs.entry_status_at(*inbound.handle, entry.name, now) == 0 &&
          same_file_state(now, source)) {
        return entry.name;
      }
    }
    return {};
  }

  // Puts the file that a move by copy left under the claim name `claim`
  // back under `name`; its copy `moved` stays where it is.
  void put_back_claim(HeldDir& inbound, const std::string& claim, const std::string& name,
                      const std::string& moved) {
    say("The file itself stands in the inbound under a claim name: " + visible(inbound.path + claim));
    if (!name_free(inbound, name, moved)) return;
    if (!run_.settings.moving) return would_restore(inbound.path + claim, inbound.path + name);
    int code = run_.fs.rename_file(*inbound.handle, claim, *inbound.handle, name, "");
    if (code != 0) return leave(moved, "its file could not be put back from its claim name: " + error_text(code));
    restored(inbound, name, inbound.path + claim, inbound.path + name);
    say("The copy the move made stays in the move directory: " + visible(moved));
  }

  // True when no entry of `name`, in any case, stands in `inbound`; else
  // the file `moved` is left, with the reason.
  bool name_free(HeldDir& inbound, const std::string& name, const std::string& moved) {
    TargetLookup found = names_.find(inbound.path, *inbound.handle, name);
    if (found.error != 0) {
      leave(moved, error_text(found.error));
      return false;
    }
    if (!found.taken.empty()) {
      leave(moved, "its name is taken in the inbound: " + visible(inbound.path + found.taken.front()));
      return false;
    }
    return true;
  }

  // The flow file that names the path `moved` (as the search compares
  // names), or empty. The flow files are read at the first file asked about.
  std::string flow_file_naming(const std::string& moved) {
    if (!flow_read_) {
      flow_lines_ = flow_lines_naming_targets(run_);
      flow_read_ = true;
    }
    std::string key = flow_key(moved);
    for (const FlowLine& line : flow_lines_) {
      if (line.text.find(key) != std::string::npos) return line.flow_file;
    }
    return {};
  }

  // Tells `line` in the log and, as a run tells its decisions, on
  // standard output (unless the run is quiet).
  void say(const std::string& line) {
    report(run_, line);
    std::string out = line + "\n";
    run_.witnesses.tell(Text{Stream::standard_output, out});
  }

  void would_restore(const std::string& from, const std::string& to) {
    say("Would restore: " + visible(from) + " to " + visible(to));
    ++counts_.restored;
  }

  // Tells that the file went from `from` back to `to` (the entry `name` of
  // `inbound`), and records it in the journal.
  void restored(HeldDir& inbound, const std::string& name, const std::string& from, const std::string& to) {
    // The inbound changed by this move only: it is not listed again for it.
    names_.added(inbound.path, name);
    say("Restored: " + visible(from) + " to " + visible(to));
    ++counts_.restored;
    std::string fields;
    put_text(fields, "record", "restored");
    put_text(fields, "run", counts_.run_id);
    put_number(fields, "move", move_);
    put_text(fields, "by", journal().run_id());
    journal().write(fields);
  }

  void leave(const std::string& moved, const std::string& reason) {
    say("Left in the move directory: " + visible(moved) + ", " + reason);
    ++counts_.left;
  }

  Journal& journal() {
    if (!journal_) {
      journal_ = std::make_unique<Journal>(run_.fs, run_.reporter, run_.settings.journal_path,
                                           make_run_id(run_.clock.wall_ns(), process_id()));
    }
    return *journal_;
  }

  Run& run_;
  UndoCounts& counts_;
  TargetNames names_;
  std::unique_ptr<Journal> journal_;
  std::vector<FlowLine> flow_lines_;
  bool flow_read_ = false;
  long move_ = 0;  // the move in hand
};

}  // namespace

namespace {

// The configuration as a run reads it, the journal's place checked as a run
// that moves checks it (read_settings did it for one that moves), and the
// journal's directory held against a rotation while the journals are read.
void open_for_undo(Run& run) {
  read_settings(run);
  if (!run.settings.moving) refuse_misplaced_journal(run);
  hold_journal_directory(run.fs, run.settings.journal_path, run.journal_hold);
}

}  // namespace

void run_undo(Run& run, const std::string& run_id, UndoCounts& counts, const std::vector<std::string>& files) {
  open_for_undo(run);
  counts.files_named = !files.empty();
  counts.run_id = chosen_run(run, run_id, files, counts);
  RunRecords records;
  if (!counts.run_id.empty()) records = read_run(run, counts.run_id, files);
  const std::vector<long>& restored = records.restored;
  counts.restored_before = records.named_restored;
  if (!counts.run_id.empty() && !records.known) {
    fatal_stop(run, "Error: the journal records no run " + visible(counts.run_id) + " !\n",
               Channel::standard_output, true, exit_read_error);
  }
  // A name that no move of the run has is a mistake: nothing is put back.
  for (std::size_t i = 0; !counts.run_id.empty() && i < files.size(); ++i) {
    if (records.file_moved[i]) continue;
    fatal_stop(run, "Error: run " + visible(counts.run_id) + " moved no file " + visible(files[i]) + " !\n",
               Channel::standard_output, true, exit_read_error);
  }
  lock_inbounds(run);
  counts.read = true;
  std::string start_line = "KELPIE ";
  start_line += version_text;
  start_line += "undo started on ";
  start_line += format_stamp(run.clock.now());
  start_line += "\n\n";
  append_log(run, start_line);
  if (counts.run_id.empty()) {
    report(run, counts.files_named ? "Nothing to undo: no run has a move of the named files that is not undone"
                : counts.any_moves ? "Nothing to undo: every run's moves are undone already"
                                   : "Nothing to undo: the journal records no moved file");
    return;
  }
  report(run, run.settings.moving ? "Undoing run " : "Files that undoing would put back, of run ",
          counts.run_id);
  if (!files.empty()) {
    std::string only = "Only the files named:";
    for (const std::string& file : files) only += " " + visible(file);
    report(run, only);
  }
  // Nothing in an inbound is ever replaced, nor a name numbered there.
  run.settings.overwrite = false;
  run.settings.keep_both = false;
  Undo undo(run, counts);
  // The journal once more, in its order: a begin of the run waits for its
  // end record, which follows it closely (a begin written ahead waits at
  // most for the moves planned with it), and its move is undone when the
  // end comes; the begins that no end followed (the run was killed) are
  // undone at the journal's end. Only those waiting are held.
  std::map<long, JournalFields> waiting;
  read_records(run, [&](const JournalFields& fields) {
    if (field(fields, "run") != counts.run_id) return;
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
  append_log(run, "--- KELPIE UNDO FINISHED\n\n");
}

void list_undo_runs(Run& run) {
  open_for_undo(run);
  // Kept: what the list shows of each run, in the order of the run's first
  // record, found again by its id.
  struct Listed {
    std::string id, start;
    long begun = 0, failed = 0, restored = 0;
  };
  std::deque<Listed> runs;
  std::unordered_map<std::string_view, Listed*> by_id;
  read_records(run, [&](const JournalFields& fields) {
    std::string id = field(fields, "run");
    auto found = by_id.find(id);
    if (found == by_id.end()) {
      Listed& added = runs.emplace_back();
      added.id = std::move(id);
      found = by_id.emplace(added.id, &added).first;
    }
    Listed& listed = *found->second;
    std::string kind = field(fields, "record");
    if (kind == "run") listed.start = field(fields, "start");
    if (number(fields, "move") <= 0) return;
    if (kind == "begin") ++listed.begun;
    if (kind == "failed") ++listed.failed;
    if (kind == "restored") ++listed.restored;
  });
  by_id.clear();
  if (std::none_of(runs.begin(), runs.end(), [](const Listed& listed) { return listed.begun > 0; })) {
    run.witnesses.tell(Text{Stream::standard_output,
                            "The journal " + visible(run.settings.journal_path) + " records no moved file\n"});
    return;
  }
  // A column each, so that a line fits in 80 columns.
  auto column = [](std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
  };
  std::string text = "Runs that moved files, oldest first, in the journal " + visible(run.settings.journal_path) +
                     ":\n  run id                      started (UTC)        moved  restored\n";
  for (const Listed& listed : runs) {
    if (listed.begun == 0) continue;
    // The start as the run record gives it, 2026-12-18T11:58:07.298Z, to the
    // second.
    std::string start = listed.start.size() >= 19 && listed.start[10] == 'T'
                            ? listed.start.substr(0, 10) + " " + listed.start.substr(11, 8)
                        : listed.start.empty() ? std::string("unknown")
                                               : visible(listed.start);
    std::string shown_id = visible(listed.id);
    if (shown_id.size() < 26) shown_id.append(26 - shown_id.size(), ' ');
    if (start.size() < 19) start.append(19 - start.size(), ' ');
    text += "  ";
    text += shown_id;
    text += "  ";
    text += start;
    text += column(std::to_string(listed.begun - listed.failed), 7);
    text += column(std::to_string(listed.restored), 10);
    text += "\n";
    // Told a block of lines at a time: the whole list is never held.
    if (text.size() >= 65536) {
      run.witnesses.tell(Text{Stream::standard_output, text});
      text.clear();
    }
  }
  if (!text.empty()) run.witnesses.tell(Text{Stream::standard_output, text});
}

std::string undo_account(const Run& run, const UndoCounts& counts, bool finished) {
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
  line += run.settings.moving ? " restored, " : " would be restored, ";
  line += std::to_string(counts.left) + " left, of run id " + counts.run_id + "\n";
  return line;
}

}  // namespace kelpie

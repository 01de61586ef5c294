#include "app/undo.h"

#include <map>
#include <memory>
#include <vector>

#include "app/session.h"
#include "platform/names.h"
#include "run/fatal.h"
#include "run/held_dirs.h"
#include "run/journal.h"
#include "run/report.h"
#include "run/run.h"
#include "scan/mover.h"
#include "scan/target_names.h"

namespace kelpie {

namespace {

// One move of the run undone, as its records tell it.
struct JournalMove {
  JournalFields begin;
  JournalFields end;  // the done or failed record; empty for a half record
  bool restored = false;
};

// The runs of the journal in the order they appear, and their moves.
struct JournalRuns {
  std::vector<std::string> order;
  std::map<std::string, std::map<long, JournalMove>> moves;
};

[[noreturn]] void stop_journal_unreadable(Run& run, std::string_view reason) {
  fatal_stop(run, "Error while reading the Kelpie journal\n", run.settings.journal_path, reason,
             Channel::standard_output, false, exit_read_error);
}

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

// Reads the whole journal through its directory. A line that is no record
// (cut short by a crash) is passed over.
JournalRuns read_journal(Run& run) {
  const std::string& path = run.settings.journal_path;
  std::unique_ptr<DirHandle> dir;
  int code = run.fs.open_directory(directory_part(path), dir);
  if (code != 0) stop_journal_unreadable(run, "its directory cannot be opened: " + error_text(code));
  FileSystem::OpenedFile opened;
  code = run.fs.open_checked_at(*dir, name_part(path), opened);
  if (code == 0 && (opened.link || !opened.status.regular)) {
    stop_journal_unreadable(run, "it is no regular file, or a symbolic link");
  }
  if (code != 0) stop_journal_unreadable(run, error_text(code));
  JournalRuns runs;
  std::string text, line;
  char buffer[65536];
  for (;;) {
    long got = opened.reader->read(buffer, sizeof buffer);
    if (got < 0) stop_journal_unreadable(run, error_text(opened.reader->error()));
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::size_t start = 0;
  JournalFields fields;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line_view(text.data() + start, end - start);
    start = end + 1;
    if (!parse_record(line_view, fields)) continue;
    std::string kind = field(fields, "record"), id = field(fields, "run");
    long move = static_cast<long>(number(fields, "move"));
    if (id.empty()) continue;
    if (!runs.moves.count(id)) {
      runs.order.push_back(id);
      runs.moves[id];
    }
    if (move <= 0) continue;
    JournalMove& entry = runs.moves[id][move];
    if (kind == "begin") entry.begin = fields;
    if (kind == "done" || kind == "failed") entry.end = fields;
    if (kind == "restored") entry.restored = true;
  }
  return runs;
}

// A move that may still be undone: it moved the file, or the run was
// killed before it could say.
bool undoable(const JournalMove& move) {
  return !move.begin.empty() && !move.restored && field(move.end, "record") != "failed";
}

// The run to undo: `wanted`, or the last whose moves are not all undone.
std::string chosen_run(Run& run, const JournalRuns& runs, const std::string& wanted) {
  if (!wanted.empty()) {
    if (!runs.moves.count(wanted)) {
      fatal_stop(run, "Error: the journal records no run " + visible(wanted) + " !\n",
                 Channel::standard_output, true, exit_read_error);
    }
    return wanted;
  }
  for (auto it = runs.order.rbegin(); it != runs.order.rend(); ++it) {
    for (const auto& [number, move] : runs.moves.at(*it)) {
      if (undoable(move)) return *it;
    }
  }
  return {};
}

bool is_configured_target(const Settings& settings, const std::string& dir) {
  if (dir == settings.move_dir) return true;
  for (const SubmoveEntry& entry : settings.submoves) {
    if (entry.dir == dir) return true;
  }
  return false;
}

// A name from the journal must be one entry of its directory: never a path
// that leads out of it.
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name_start(name) == 0 &&
         name.find('\0') == std::string::npos;
}

bool is_configured_inbound(const Settings& settings, const std::string& dir) {
  for (const std::string& inbound : settings.inbound_dirs) {
    if (inbound == dir) return true;
  }
  return false;
}

// Why the file of `move`, standing as `now`, is not the one the run left
// there; empty when it is.
std::string changed_since(const JournalMove& move, const FileStatus& now) {
  if (now.link || !now.regular) return "it is no longer the file that was moved";
  // The end record holds the moved file's status unless it could not be
  // taken; the begin record holds the source's, which a move keeps in size
  // and time, and in identity only when it was a rename.
  bool end_known = !move.end.empty() && !field(move.end, "ino").empty();
  const JournalFields& expected = end_known ? move.end : move.begin;
  bool same = static_cast<long long>(now.size) == number(expected, "size") &&
              now.modified_ns == number(expected, "mtime_ns");
  bool identity_known = end_known || number(move.begin, "dev") == number(move.begin, "target_dev");
  if (identity_known) {
    same = same && static_cast<long long>(now.device) == number(expected, "dev") &&
           static_cast<long long>(now.inode) == number(expected, "ino");
  }
  return same ? std::string() : "it changed since it was moved";
}

class Undo {
 public:
  Undo(Run& run, UndoCounts& counts) : run_(run), counts_(counts), names_(run.fs, run.clock, nullptr) {}

  void put_back(long number, const JournalMove& move) {
    const JournalFields& begin = move.begin;
    std::string inbound = field(begin, "inbound"), name = field(begin, "name");
    std::string target = field(begin, "target"), target_name = field(begin, "target_name");
    std::string moved = target + target_name;
    std::string replaced = field(begin, "replaces");
    bool inside = is_configured_inbound(run_.settings, inbound) && is_configured_target(run_.settings, target) &&
                  is_entry_name(name) && is_entry_name(target_name);
    // A begin without an end whose file still stands in its inbound as the
    // begin describes it, with nothing under its name in the move
    // directory: the move never began (a run stopped after it wrote its
    // begin records ahead of their moves). There is nothing to put back and
    // nothing to say. A copy across file systems stopped before its source
    // went leaves a file under that name, and is told of as before.
    if (inside && move.end.empty() && never_left(inbound, name, begin) && nothing_under(target, target_name)) {
      return;
    }
    if (!replaced.empty()) {
      report(run_, "The older file this move replaced cannot come back: " + visible(target + replaced) +
                       " (" + field(begin, "replaced_size") + " bytes)");
    }
    if (move.end.empty()) report(run_, "The run stopped during this move: ", moved);
    if (!inside) {
      return leave(moved, "its record leads outside the configured directories");
    }
    int error = 0;
    HeldDir* from = hold_directory(run_, target, error);
    HeldDir* to = from ? hold_directory(run_, inbound, error) : nullptr;
    if (to == nullptr) return leave(moved, "its directory cannot be opened: " + error_text(error));
    FileStatus now;
    error = run_.fs.entry_status_at(*from->handle, target_name, now);
    if (error != 0 && error_kind(error) == ErrorKind::not_found) {
      return leave(moved, "it is not in the move directory");
    }
    if (error != 0) return leave(moved, error_text(error));
    if (std::string why = changed_since(move, now); !why.empty()) return leave(moved, why);
    TargetLookup found = names_.find(to->path, *to->handle, name);
    if (found.error != 0) return leave(moved, error_text(found.error));
    if (!found.taken.empty()) return leave(moved, "its name is taken in the inbound: " + visible(inbound + found.taken.front()));
    if (!run_.settings.moving) {
      report(run_, "Would restore: " + visible(moved) + " to " + visible(inbound + name));
      ++counts_.restored;
      return;
    }
    if (move_file(run_, *from, target_name, *to, name) != 0) {
      return leave(moved, "it could not be moved back");
    }
    // The inbound changed by this move only: it is not listed again for it.
    names_.added(to->path, name);
    report(run_, "Restored: " + visible(moved) + " to " + visible(inbound + name));
    ++counts_.restored;
    std::string fields;
    put_text(fields, "record", "restored");
    put_text(fields, "run", counts_.run_id);
    put_number(fields, "move", number);
    put_text(fields, "by", journal().run_id());
    journal().write(fields);
  }

 private:
  // True when the entry `name` of `inbound` is the very file the begin
  // record describes: its identity, size and time.
  bool never_left(const std::string& inbound, const std::string& name, const JournalFields& begin) {
    int error = 0;
    HeldDir* dir = hold_directory(run_, inbound, error);
    FileStatus now;
    return dir != nullptr && run_.fs.entry_status_at(*dir->handle, name, now) == 0 && !now.link &&
           now.regular && static_cast<long long>(now.device) == number(begin, "dev") &&
           static_cast<long long>(now.inode) == number(begin, "ino") &&
           static_cast<long long>(now.size) == number(begin, "size") &&
           now.modified_ns == number(begin, "mtime_ns");
  }

  // True when the move directory `target` holds no entry `name` at all.
  bool nothing_under(const std::string& target, const std::string& name) {
    int error = 0;
    HeldDir* dir = hold_directory(run_, target, error);
    FileStatus now;
    return dir != nullptr && error_kind(run_.fs.entry_status_at(*dir->handle, name, now)) == ErrorKind::not_found;
  }

  void leave(const std::string& moved, const std::string& reason) {
    report(run_, "Left in the move directory: " + visible(moved) + ", " + reason);
    ++counts_.left;
  }

  Journal& journal() {
    if (!journal_) {
      journal_ = std::make_unique<Journal>(run_, run_.settings.journal_path,
                                           make_run_id(run_.clock.wall_ns(), process_id()));
    }
    return *journal_;
  }

  Run& run_;
  UndoCounts& counts_;
  TargetNames names_;
  std::unique_ptr<Journal> journal_;
};

}  // namespace

void run_undo(Run& run, const std::string& run_id, UndoCounts& counts) {
  read_settings(run);
  JournalRuns runs = read_journal(run);
  counts.run_id = chosen_run(run, runs, run_id);
  lock_inbounds(run);
  counts.read = true;
  std::string start_line = "KELPIE ";
  start_line += version_text;
  start_line += "undo started on ";
  start_line += format_stamp(run.clock.now());
  start_line += "\n\n";
  append_log(run, start_line);
  if (counts.run_id.empty()) {
    report(run, "Nothing to undo: the journal records no moved file");
    return;
  }
  report(run, run.settings.moving ? "Undoing run " : "Files that undoing would put back, of run ",
          counts.run_id);
  // Nothing in an inbound is ever replaced, nor a name numbered there.
  run.settings.overwrite = false;
  run.settings.keep_both = false;
  Undo undo(run, counts);
  for (const auto& [number, move] : runs.moves.at(counts.run_id)) {
    if (undoable(move)) undo.put_back(number, move);
  }
  append_log(run, "--- KELPIE UNDO FINISHED\n\n");
}

std::string undo_account(const Run& run, const UndoCounts& counts, bool finished) {
  std::string line = finished ? "Kelpie undo finished: " : "Kelpie undo stopped: ";
  if (counts.run_id.empty()) return line + "nothing to undo, the journal records no moved file\n";
  line += std::to_string(counts.restored);
  line += run.settings.moving ? " restored, " : " would be restored, ";
  line += std::to_string(counts.left) + " left, of run id " + counts.run_id + "\n";
  return line;
}

}  // namespace kelpie

#include "app/undo_put_back.h"

#include "config/settings.h"
#include "platform/names.h"
#include "platform/words.h"
#include "run/json_lines.h"
#include "witness/reporter.h"
#include "witness/visible.h"

namespace kelpie {

std::string flow_key(std::string path) {
  upper_case_letters(path);
  return fold_case(path);
}

namespace {

// The directories a move may have gone to: the move and sub-move
// directories.
std::vector<std::string> target_dirs(const Settings& settings) {
  std::vector<std::string> dirs{settings.move_dir};
  for (const SubmoveEntry& entry : settings.submoves) dirs.push_back(entry.dir);
  return dirs;
}

// A name from the journal must be one entry of its directory: never a path
// that leads out of it.
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name_start(name) == 0 &&
         name.find('\0') == std::string::npos;
}

// The directory of `configured` that the recorded directory `dir` is: the
// one spelt the same, else the one that is the same directory by identity,
// as the run tells directories apart (spelt in another case, by a short
// name, through a link). Empty when it is none of them. The recorded path
// is only looked at for its identity: the undo acts in the configured
// directory it matched, as the run holds it.
std::string configured_as(FileSystem& fs, HeldDirs& held_dirs, const std::vector<std::string>& configured,
                          const std::string& dir) {
  for (const std::string& path : configured) {
    if (!path.empty() && path == dir) return path;
  }
  if (dir.empty()) return std::string();
  std::unique_ptr<DirHandle> handle;
  FileStatus recorded;
  if (!fs.open_directory(dir, handle).ok() || !fs.directory_status(*handle, recorded).ok()) {
    return std::string();
  }
  for (const std::string& path : configured) {
    Status error;
    HeldDir* held = path.empty() ? nullptr : held_dirs.hold(path, error);
    if (held != nullptr && same_file(held->status, recorded)) return path;
  }
  return std::string();
}

}  // namespace

struct PutBack::Place {
  std::string name, target_name;  // the file's name in its inbound, and in the target
  std::string inbound, target;    // the configured directories, or empty
  std::string moved;              // the file's path in the target
  bool inside = false;            // both directories configured, both names entries
};

PutBack::Place PutBack::place_of(const JournalFields& begin) const {
  Place place;
  place.name = field(begin, "name");
  place.target_name = field(begin, "target_name");
  place.inbound = configured_as(parts_.fs, parts_.held_dirs, parts_.settings.inbound_dirs, field(begin, "inbound"));
  place.target = configured_as(parts_.fs, parts_.held_dirs, target_dirs(parts_.settings), field(begin, "target"));
  place.moved = (place.target.empty() ? field(begin, "target") : place.target) + place.target_name;
  place.inside = !place.inbound.empty() && !place.target.empty() && is_entry_name(place.name) &&
                 is_entry_name(place.target_name);
  return place;
}

HeldDir* PutBack::hold(const std::string& path, Status& error) { return parts_.held_dirs.hold(path, error); }

void PutBack::put_back(long move, const JournalFields& begin, const MoveEnd& end) {
  move_ = move;
  Place place = place_of(begin);
  std::string replaced = field(begin, "replaces");
  bool half = end.kind == MoveEnd::none;
  // A begin without an end whose file still stands in its inbound as the
  // begin describes it, with nothing under its name in the move
  // directory: the move never began (a run stopped after it wrote its
  // begin records ahead of their moves). There is nothing to put back and
  // nothing to say.
  bool never_left = place.inside && half && stands_as(place.inbound, place.name, described(begin));
  if (never_left && nothing_under(place.target, place.target_name)) return;
  if (!replaced.empty()) {
    say("The older file this move replaced cannot come back: " + visible(place.target + replaced) + " (" +
        field(begin, "replaced_size") + " bytes)");
  }
  if (half) say("The run stopped during this move: " + visible(place.moved));
  if (!place.inside) return leave(place.moved, "its record leads outside the configured directories");
  Status error;
  HeldDir* from = hold(place.target, error);
  HeldDir* to = from ? hold(place.inbound, error) : nullptr;
  if (to == nullptr) return leave(place.moved, "its directory cannot be opened: " + error.text());
  put_back_held(begin, end, place, *from, *to, never_left);
}

void PutBack::put_back_held(const JournalFields& begin, const MoveEnd& end, const Place& place, HeldDir& from,
                            HeldDir& to, bool never_left) {
  const std::string& moved = place.moved;
  FileStatus source = described(begin);
  // A copy to another file system is a new file: only its done record
  // tells which file it is.
  bool copied = number(begin, "dev") != number(begin, "target_dev");
  if (copied && end.kind != MoveEnd::done) return put_back_copied(place, to, source, never_left);
  // A rename keeps the file's identity: a begin describes it where the
  // end does not.
  std::string changed = why_changed(from, place.target_name, end.kind == MoveEnd::done ? end.moved : source);
  if (!changed.empty()) return leave(moved, changed);
  if (std::string flow = flow_file_naming(moved); !flow.empty()) {
    return leave(moved, "a flow file names it there: " + visible(flow));
  }
  if (!name_free(to, place.name, moved)) return;
  if (!parts_.settings.moving) return would_restore(moved, place.inbound + place.name);
  if (parts_.move(from, place.target_name, to, place.name) != 0) {
    return leave(moved, "it could not be moved back");
  }
  restored(to, place.name, moved, place.inbound + place.name);
}

// A copy to another file system without its done record: the file itself
// may still stand in the inbound `to`, or under the hidden claim name it
// took there while its copy was made.
void PutBack::put_back_copied(const Place& place, HeldDir& to, const FileStatus& source, bool never_left) {
  if (never_left) {
    return leave(place.moved, "it is a copy, and the file itself still stands in the inbound: " +
                                  visible(place.inbound + place.name));
  }
  std::string claim = find_claim(to, source);
  if (!claim.empty()) return put_back_claim(to, claim, place.name, place.moved);
  leave(place.moved, "it was copied to another file system, and its record does not tell which file the copy is");
}

// Why the entry `name` of the target `from` is not the file `expected`
// describes (its identity, size and time), or empty when it is.
std::string PutBack::why_changed(HeldDir& from, const std::string& name, const FileStatus& expected) {
  FileStatus now;
  Status error = parts_.fs.entry_status_at(*from.handle, name, now);
  if (!error.ok() && error.kind() == ErrorKind::not_found) return "it is not in the move directory";
  if (!error.ok()) return error.text();
  if (now.link || !now.regular) return "it is no longer the file that was moved";
  if (!same_file_state(now, expected)) return "it changed since it was moved";
  return {};
}

// True when the entry `name` of `inbound` is the very file `expected`
// describes: its identity, size and time.
bool PutBack::stands_as(const std::string& inbound, const std::string& name, const FileStatus& expected) {
  Status error;
  HeldDir* dir = hold(inbound, error);
  FileStatus now;
  return dir != nullptr && parts_.fs.entry_status_at(*dir->handle, name, now).ok() &&
         same_file_state(now, expected);
}

// True when the move directory `target` holds no entry `name` at all.
bool PutBack::nothing_under(const std::string& target, const std::string& name) {
  Status error;
  HeldDir* dir = hold(target, error);
  FileStatus now;
  return dir != nullptr && parts_.fs.entry_status_at(*dir->handle, name, now).kind() == ErrorKind::not_found;
}

// The claim name in `inbound` under which the file `source` describes
// stands (a move by copy takes its source under such a name before it
// deletes it), or empty. Found by the file's identity, size and time, not
// by the name the claim records (a long name is not recorded).
std::string PutBack::find_claim(HeldDir& inbound, const FileStatus& source) {
  std::vector<ListedEntry> listing;
  if (!parts_.fs.list_directory_at(*inbound.handle, listing).ok()) return {};
  for (const ListedEntry& entry : listing) {
    std::string recorded;
    FileStatus now;
    if (claimed_name(entry.name, recorded) && parts_.fs.entry_status_at(*inbound.handle, entry.name, now).ok() &&
        same_file_state(now, source)) {
      return entry.name;
    }
  }
  return {};
}

// Puts the file that a move by copy left under the claim name `claim`
// back under `name`; its copy `moved` stays where it is.
void PutBack::put_back_claim(HeldDir& inbound, const std::string& claim, const std::string& name,
                             const std::string& moved) {
  say("The file itself stands in the inbound under a claim name: " + visible(inbound.path + claim));
  if (!name_free(inbound, name, moved)) return;
  if (!parts_.settings.moving) return would_restore(inbound.path + claim, inbound.path + name);
  Status renamed = parts_.fs.rename_file(*inbound.handle, claim, *inbound.handle, name, "");
  if (!renamed.ok()) return leave(moved, "its file could not be put back from its claim name: " + renamed.text());
  restored(inbound, name, inbound.path + claim, inbound.path + name);
  say("The copy the move made stays in the move directory: " + visible(moved));
}

// True when no entry of `name`, in any case, stands in `inbound`; else
// the file `moved` is left, with the reason.
bool PutBack::name_free(HeldDir& inbound, const std::string& name, const std::string& moved) {
  TargetLookup found = names_.find(inbound.path, *inbound.handle, name);
  if (!found.error.ok()) {
    leave(moved, found.error.text());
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
std::string PutBack::flow_file_naming(const std::string& moved) {
  if (!flow_read_) {
    flow_lines_ = parts_.flow_lines();
    flow_read_ = true;
  }
  std::string key = flow_key(moved);
  for (const FlowLine& line : flow_lines_) {
    if (line.text.find(key) != std::string::npos) return line.flow_file;
  }
  return {};
}

// Tells `line` in the log and, as a run tells its decisions, on standard
// output (unless the run is quiet).
void PutBack::say(const std::string& line) {
  parts_.reporter.report(line);
  std::string out = line + "\n";
  parts_.witnesses.tell(Text{Stream::standard_output, out});
}

void PutBack::would_restore(const std::string& from, const std::string& to) {
  say("Would restore: " + visible(from) + " to " + visible(to));
  ++counts_.restored;
}

// Tells that the file went from `from` back to `to` (the entry `name` of
// `inbound`), and records it in the journal.
void PutBack::restored(HeldDir& inbound, const std::string& name, const std::string& from,
                       const std::string& to) {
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

void PutBack::leave(const std::string& moved, const std::string& reason) {
  say("Left in the move directory: " + visible(moved) + ", " + reason);
  ++counts_.left;
}

Journal& PutBack::journal() {
  if (!journal_) {
    journal_ = std::make_unique<Journal>(parts_.fs, parts_.reporter, parts_.settings.journal_path,
                                         make_run_id(parts_.clock.wall_ns(), process_id()));
  }
  return *journal_;
}

}  // namespace kelpie

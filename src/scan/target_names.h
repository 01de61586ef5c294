// The names in the directories files are moved to, kept for the run, so
// that the mover can tell whether a target's name is taken (in any case)
// without listing the directory for every move. Each directory is the one
// the run holds open, asked about by its handle: its path is never looked
// up again. It is listed when it is first asked about; afterwards what
// changed is learnt from the system's change watcher where there is one,
// otherwise from the directory's status (identity and times), and the
// directory is listed again only when that shows a change. Where the system
// folds case in names itself, it is asked for the one name instead, and
// nothing is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "platform/read_mark.h"
#include "platform/watcher.h"

namespace kelpie {

/// What a look-up found for a target path.
struct TargetLookup {
  /// Ok, or the system's error code when the directory could not be
  /// listed or an entry of the name could not be examined: then nothing
  /// below is known, and the name must not be taken for free.
  Status error;
  /// The real name of the ordinary file (neither hidden nor system) whose
  /// name equals the target's with a to z folded; of several, the first in
  /// search order. Empty when there is none.
  std::string existing;
  /// The real names of every entry of the target's name in any case
  /// (ordinary files, directories and anything else).
  std::vector<std::string> taken;
};

/// `name` numbered `n`: "BASE-N.EXT", the extension (from the last dot)
/// kept last, or "NAME-N" for a name without one (a leading dot starts no
/// extension). A name that would pass longest_name bytes loses the end of
/// its base (whole UTF-8 characters), never of its extension or number;
/// empty when not one byte of the base would be left.
std::string numbered_name(const std::string& name, long n);

/// How many numbered names first_free tries.
inline constexpr long max_numbered_names = 100000;

/// The names of the directories asked about.
class TargetNames {
 public:
  /// `watcher` may be null: changes are then found from status.
  TargetNames(FileSystem& fs, Clock& clock, std::unique_ptr<ChangeWatcher> watcher);

  /// Looks in the open directory `handle`, known by the path `dir`, for
  /// entries whose names equal `name` with a to z folded. The handle must
  /// stay open for as long as this object asks about `dir`.
  TargetLookup find(const std::string& dir, DirHandle& handle, const std::string& name);

  /// Whether `name` looks free in `dir` (taken in no case), for a move
  /// planned ahead whose own `find` decides: from the names as last known,
  /// without looking at the directory again, unless it is not known yet or
  /// known to have changed (then as `find`, which lists it once). False when
  /// that cannot be told.
  bool looks_free(const std::string& dir, DirHandle& handle, const std::string& name);

  /// Finds the first free name of `name`'s numbered forms (numbered_name
  /// with 1, 2, ...) in `dir`, as `find` is asked: taken in no case.
  /// Returns ok with `free_name` set; the look-up's error code; the system's
  /// code for a name too long when no numbered name fits (see
  /// numbered_name); or the system's code for a taken name when none of the
  /// first `max_numbered_names` is free.
  Status first_free(const std::string& dir, DirHandle& handle, const std::string& name,
                    std::string& free_name);

  /// Tells that this run just gave a file the name `name` in `dir` (right
  /// after the find that the move followed), so that the next look-up sees
  /// it whatever the change watcher has delivered yet. Without a watch the
  /// directory's status is taken again: when it moved as this run's own
  /// change moves it, it is the status the names are known for, and the
  /// directory is not listed again for the run's own move.
  void added(const std::string& dir, const std::string& name);

  /// How many times a directory was listed, for the tests.
  long listings() const { return listings_; }

 private:
  // Hashes and compares names with a to z folded.
  struct FoldedHash {
    std::size_t operator()(std::string_view name) const;
  };
  struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using NameSet = std::unordered_multiset<std::string, FoldedHash, FoldedEqual>;

  struct Known {
    DirHandle* handle = nullptr;        // the directory listed (the run's own)
    ReadMark mark;                      // its watch, or its status when listed
    bool dirty = true;    // list it again before the next look-up
    FileStatus asked;     // its status at the last look-up, when the names held for it
    NameSet names;        // every entry but "." and ".."
    // Entries the listing marked hidden or system: never an ordinary file.
    std::unordered_set<std::string> unlisted;
  };

  // An entry of the name asked about, in some case.
  struct Candidate {
    std::string name;
    bool unlisted = false;  // hidden, system, or neither file nor directory
  };

  TargetLookup find_named(const std::string& name, Known& known);
  TargetLookup examine(Known& known, const std::vector<Candidate>& candidates);
  // Adds `name` unless the set holds it exactly; removes it exactly.
  static void insert_once(NameSet& names, const std::string& name);
  static void erase_exact(NameSet& names, const std::string& name);
  void take_events();
  void hold(DirHandle& handle, Known& known);
  Status relist(const std::string& dir, Known& known);
  void forget_watch(Known& known);

  FileSystem& fs_;
  Clock& clock_;
  std::unique_ptr<ChangeWatcher> watcher_;
  std::unordered_map<std::string, Known> dirs_;
  std::unordered_map<int, std::string> watches_;  // watch id to directory
  std::vector<WatchEvent> events_;                // kept to reuse its storage
  std::vector<ListedEntry> listing_;              // the same
  long listings_ = 0;
};

}  // namespace kelpie

// Putting back, for --undo, the file that one move of a run moved: only when
// it stands in the target as the journal describes it and its name is free
// in the inbound.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/undo.h"
#include "app/undo_records.h"
#include "platform/clock.h"
#include "platform/held_dirs.h"
#include "platform/platform.h"
#include "run/journal.h"
#include "scan/target_names.h"
#include "witness/event.h"

namespace kelpie {

class Reporter;
struct Settings;

/// `path` as the flow-file search compares names: a to z upper-cased, then
/// folded as the system folds names.
std::string flow_key(std::string path);

/// One line of a flow file that names a path in a move or sub-move
/// directory, folded as the search folds it, and the flow file's path.
struct FlowLine {
  std::string text;
  std::string flow_file;
};

/// What putting files back works with.
struct PutBackParts {
  FileSystem& fs;
  Clock& clock;
  Reporter& reporter;
  Witnesses& witnesses;
  HeldDirs& held_dirs;
  const Settings& settings;
  /// Moves the entry of one held directory to a name in another, as a run
  /// moves files (0, or what move_file returns).
  std::function<int(HeldDir& from, const std::string& name, HeldDir& to, const std::string& to_name)> move;
  /// The lines of the outbound's flow files that name a path in a move or
  /// sub-move directory; read once, at the first file asked about.
  std::function<std::vector<FlowLine>()> flow_lines;
};

/// Puts back the files of one run's moves, one at a time, telling each in
/// the log and on standard output and counting it in `counts`; each file
/// put back gets a "restored" record in the journal, under a run id of its
/// own.
class PutBack {
 public:
  PutBack(PutBackParts parts, UndoCounts& counts)
      : parts_(std::move(parts)), counts_(counts), names_(parts_.fs, parts_.clock, nullptr) {}

  /// Puts back the file that the move `move`, as `begin` describes it,
  /// moved; `end` tells what its later records say.
  void put_back(long move, const JournalFields& begin, const MoveEnd& end);

 private:
  // Where the move `begin` describes went, matched to the configuration.
  struct Place;
  Place place_of(const JournalFields& begin) const;
  HeldDir* hold(const std::string& path, Status& error);
  // The rest of put_back, once both directories are held.
  void put_back_held(const JournalFields& begin, const MoveEnd& end, const Place& place, HeldDir& from,
                     HeldDir& to, bool never_left);
  void put_back_copied(const Place& place, HeldDir& to, const FileStatus& source, bool never_left);
  std::string why_changed(HeldDir& from, const std::string& name, const FileStatus& expected);
  bool stands_as(const std::string& inbound, const std::string& name, const FileStatus& expected);
  bool nothing_under(const std::string& target, const std::string& name);
  std::string find_claim(HeldDir& inbound, const FileStatus& source);
  void put_back_claim(HeldDir& inbound, const std::string& claim, const std::string& name,
                      const std::string& moved);
  bool name_free(HeldDir& inbound, const std::string& name, const std::string& moved);
  std::string flow_file_naming(const std::string& moved);
  void say(const std::string& line);
  void would_restore(const std::string& from, const std::string& to);
  void restored(HeldDir& inbound, const std::string& name, const std::string& from, const std::string& to);
  void leave(const std::string& moved, const std::string& reason);
  Journal& journal();

  PutBackParts parts_;
  UndoCounts& counts_;
  TargetNames names_;
  std::unique_ptr<Journal> journal_;
  std::vector<FlowLine> flow_lines_;
  bool flow_read_ = false;
  long move_ = 0;  // the move in hand
};

}  // namespace kelpie

// The inbound scan: the fate of every file in every inbound directory.
#pragma once

#include <memory>
#include <string>

#include "config/exception_table.h"
#include "config/settings.h"
#include "platform/dir_search.h"
#include "platform/held_dirs.h"
#include "platform/platform.h"
#include "platform/watcher.h"
#include "scan/flow_lookup.h"
#include "scan/move_planner.h"
#include "scan/mover.h"
#include "scan/own_files.h"
#include "scan/scan_state.h"
#include "witness/event.h"
#include "witness/reporter.h"

namespace kelpie {

/// The plain files (and symbolic links) of one inbound directory, as the
/// run holds it, in the order of its listing.
class InboundFiles {
 public:
  /// The files of the inbound `dir` (as configured), listed with `search`
  /// at the first call of next.
  InboundFiles(HeldDirs& held, Reporter& reporter, DirSearch& search, const std::string& dir)
      : held_(held), reporter_(reporter), search_(search), dir_(dir) {}

  /// Finds the next file. Returns true when one was found (see entry). A
  /// directory that cannot be listed whole is a fatal stop with exit 1
  /// ("ERROR!!:Error while reading the Inbound!" and a line with the path
  /// and the reason).
  bool next();
  /// The file found last, as the listing gave it.
  const FoundEntry& entry() const { return search_.entry(); }
  /// The inbound directory, as the run holds it (once next found a file).
  HeldDir& dir() const { return *held_dir_; }

 private:
  HeldDirs& held_;
  Reporter& reporter_;
  DirSearch& search_;
  const std::string& dir_;
  HeldDir* held_dir_ = nullptr;
  bool first_ = true;
};

/// What the scan decided for an inbound file, as the witnesses are told it
/// (see Decided).
struct Decision {
  Fate fate = Fate::not_moved;
  std::string target;  ///< to_move and not_moved: the target directory; unread_*: the log line
  long minutes = 0;    ///< too_young: the age limit
  Status error;        ///< age_unknown: why the age cannot be told
  std::string tic;     ///< described and tic_unknown: the .tic
  std::string why;     ///< tic_unknown: why it cannot be read

  /// The decision as the witnesses are told it.
  Decided told() const { return Decided{fate, target, minutes, error, tic, why}; }
};

/// What the inbound scan is given by the run.
struct ScanParts {
  FileSystem& fs;
  Clock& clock;
  const Settings& settings;
  const ExceptionTable& exceptions;
  HeldDirs& held_dirs;
  Reporter& reporter;
  Witnesses& witnesses;
  MovePlanner* planner;  ///< plans groups of moves ahead; null without a journal
  OwnFiles& own_files;
  ScanState& state;
  /// The system's change watchers for the flow-file index and for the names
  /// in the move directories (null: compare status instead), each taken
  /// when its index is made.
  std::unique_ptr<ChangeWatcher>& flow_watcher;
  std::unique_ptr<ChangeWatcher>& move_watcher;
};

/// The inbound scan of a run.
class InboundScan {
 public:
  explicit InboundScan(const ScanParts& parts);

  /// Scans every inbound directory and keeps, moves or reports every file;
  /// the program's own files (configuration, exceptions, log) lying there
  /// are passed over unreported.
  void run();

 private:
  struct InHand;

  bool next_file_to_tidy(InboundFiles& files);
  bool scan_next_file(InboundFiles& files, int inbound);
  Decision decide(InHand& file);
  Decision decide_unnamed(InHand& file);
  MoveOutcome carry_out(const Decision& decision, InHand& file);
  MoveOutcome ended_unmoved(const InHand& file, const std::string& target, MoveOutcome outcome);
  TicVerdict tic_verdict(const InHand& file);
  bool kept_for_tic(const InHand& file, Decision& decision);
  bool plan_move(HeldDir& inbound, const std::string& name, const FileStatus* taken, HeldDir* to,
                 bool check_age, MoveRecord& record, std::set<std::string>& planned_targets);
  bool may_move(const InHand& file, const FoundEntry& entry);
  void plan_move_group(const InHand& file, HeldDir* to);
  bool queued_now(InHand& file);
  bool younger_than_limit(const FileStatus& status) const;

  ScanParts parts_;
  FlowLookup flow_;
  Mover mover_;
};

}  // namespace kelpie

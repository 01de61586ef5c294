// --undo: putting back what a run moved, by its journal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/undo_records.h"

namespace kelpie {

struct Run;
struct Settings;

/// What an undo did, for its closing account.
struct UndoCounts {
  bool read = false;   ///< the journal was read: the account is told
  std::string run_id;  ///< the run undone; empty when the journal names none to undo
  long restored = 0;   ///< files put back (with moving off: that would go back)
  long left = 0;       ///< files that stay where the run moved them
  long restored_before = 0;  ///< moves of the run that an earlier undo put back
  bool any_moves = false;    ///< the journal records a move of some run
  bool files_named = false;  ///< only named files of the run are put back
};

/// Puts back what the run `run_id` (empty: the last run whose moves are
/// not all undone) moved, after start_up: each file goes back to its inbound
/// under the name it had there, only when it stands in the target unchanged
/// (identity, size, time) and that name is free in the inbound in any case,
/// by the same mover as a run (the inbounds locked, the directories held
/// open, the claim, a copy made whole first). Every other file stays, with
/// the reason in the log. Only the directories of the configuration are
/// acted in. A dry run (moving off) only tells what would go back. Fatal
/// stops throw FatalStop.
///
/// With `files`, only the moves of those files are put back: a file is
/// named by its name in its inbound or in the move directory, or by either
/// path. Without `run_id` the run is then the last that has a move of one
/// of them not undone yet. A name that no move of the run has stops the
/// undo before anything is put back.
void run_undo(Run& run, const std::string& run_id, UndoCounts& counts,
              const std::vector<std::string>& files = {});

/// Lists the journal's runs that moved files, oldest first, on standard
/// output: each run's id, its start, the files it moved and how many of
/// them an undo put back. Touches nothing; holds the journal's directory
/// against a rotation while it reads, as an undo does. Fatal stops throw
/// FatalStop.
void list_undo_runs(Run& run);

/// Reads the configuration as a run does and checks the journal's place as
/// a run that moves checks it (read_settings did it for one that moves);
/// holds the journal's directory in `hold` against a rotation while the
/// journals are read (see hold_journal_directory). Returns the journal to
/// read.
UndoJournal open_for_undo(Run& run, std::unique_ptr<DirHandle>& hold);

/// The closing account of an undo, as one line; `settings` tell whether
/// it moved files.
std::string undo_account(const Settings& settings, const UndoCounts& counts, bool finished);

}  // namespace kelpie

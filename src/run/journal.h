// The journal: every move of a run, recorded in a file beside the log (or
// where JOURNAL puts it) as JSON Lines, one record a line, so that a script
// or --undo can tell what went where. A run that moves files writes a run
// record when it starts; each move writes a "begin" record, on the disk
// before the file is touched, and a "done" or "failed" record once its
// outcome is known: a run killed in between leaves a begin without an end.
// The ends reach the disk with the next begin, or when the run ends.
// The records' format is in run/json_lines.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "scan/move_planner.h"

namespace kelpie {

class Clock;
class Reporter;
struct Settings;

/// The journal of one run.
class Journal : public MovePlanner {
 public:
  /// A journal at `path` for the run `run_id`, written through `fs`; a
  /// journal that cannot be written stops the run through `reporter`.
  Journal(FileSystem& fs, Reporter& reporter, std::string path, std::string run_id);

  const std::string& run_id() const { return run_id_; }
  const std::string& path() const { return path_; }
  /// How many moves were begun.
  long moves() const { return begun_; }

  /// Writes `record` (an object's fields, without the braces) as one line,
  /// on the disk before it returns unless it need not be `durable` (then
  /// the next durable record or settle() brings it there). The run record
  /// that wait_with_run_record kept goes first. A journal that cannot be
  /// written stops the run as a log that cannot be written does: nothing
  /// is moved unless its record stands.
  void write(const std::string& fields, bool durable = true);

  /// Keeps the run record's fields until the first record of a move is
  /// written, so that a run that moves nothing leaves no record.
  void wait_with_run_record(std::string fields) { run_record_ = std::move(fields); }

  /// Keeps `hold`, the journal's directory held against a rotation (see
  /// hold_journal_directory), for as long as the journal lives.
  void keep_directory_hold(std::unique_ptr<DirHandle> hold) { hold_ = std::move(hold); }

  /// Brings the records not yet synced to the disk, as the run ends.
  void settle();

  /// The begin record of `record`, numbered here: the one planned for it
  /// when that describes this very move, else a new one.
  void begin_move(MoveRecord& record);

  /// The begin records of moves about to follow one another (`records`,
  /// numbered here), written and synced together: each is on the disk before
  /// its file is touched. A planned record serves its move only when the
  /// move turns out exactly as planned; one that no move used gets a
  /// "failed" end (see retire_planned), and until then --undo knows it as
  /// no move from the file that still stands in its inbound.
  void plan_moves(std::vector<MoveRecord>& records) override;
  /// True when a planned record waits for the file `name` of `inbound`.
  bool planned(const std::string& inbound, const std::string& name) const override;
  /// Ends every planned record that no move used: "failed", the file stayed.
  void retire_planned() override;
  /// The end of `record`'s move: "done", with the status of the file as it
  /// stands in the target (`moved`, null when it could not be taken: the
  /// record then says the status is unknown), or "failed".
  void end_move(const MoveRecord& record, bool done, const FileStatus* moved);

 private:
  // Stops the run: the journal cannot be written, for `reason`.
  [[noreturn]] void stop_unusable(std::string_view reason);

  FileSystem& fs_;
  Reporter& reporter_;
  std::string path_;
  std::string run_id_;
  std::unique_ptr<DirHandle> dir_;
  std::unique_ptr<DirHandle> hold_;  // the directory held against a rotation, or null
  std::unique_ptr<KeptFile> kept_;  // the journal as the last record not synced left it open
  // The fields of `record`'s begin record.
  std::string begin_fields(const MoveRecord& record) const;
  // Where in planned_ the record for the file `name` of `inbound` stands,
  // or planned_.size() when none waits for it.
  std::size_t find_planned(const std::string& inbound, const std::string& name) const;

  long moves_ = 0;  // the begin records numbered
  long begun_ = 0;  // the moves begun
  std::vector<MoveRecord> planned_;  // planned begins, in the order of their moves
  bool unsynced_ = false;  // a record written since the last one synced
  std::string run_record_;  // the run record's fields, until the first record
};

/// Why the journal cannot be used, from the code of the failing call.
std::string journal_failure(Status status);

/// Opens the directory of the journal `path` into `dir`: run as root,
/// through directories only root can change, checked on what is opened (see
/// FileSystem::open_directory_trusted), as the log's; another user's power
/// there stops the run through `reporter`. Returns ok or the system's error
/// number.
Status open_journal_directory(FileSystem& fs, Reporter& reporter, const std::string& path,
                              std::unique_ptr<DirHandle>& dir);

/// Stops with exit 1 when the journal would lie in an inbound, move or
/// sub-move directory (the same directory, by identity): files come and go
/// there that are not Kelpie's, and a file that someone sent under its name
/// must never become the journal.
/// `settings` name the journal and the directories; the stop goes through
/// `reporter`.
void refuse_misplaced_journal(FileSystem& fs, Reporter& reporter, const Settings& settings);

/// The run's id: its start, UTC, to the millisecond, and the process id
/// ("20261217T043559.123Z-4711"): unique, and in the order runs started.
std::string make_run_id(std::int64_t wall_ns, long pid);

/// Starts the journal of a run that moves files: checks now that the
/// journal, where it stands, is the run's own file, and keeps its run
/// record with the run's id and start for the first move (see
/// Journal::write). The journal, at `path`, written through `fs` and
/// stopping the run through `reporter`, is made into `journal` before
/// anything can stop the run, so that a stop names its run id; it holds
/// its directory (see hold_journal_directory) for as long as it lives.
void open_journal(FileSystem& fs, Clock& clock, Reporter& reporter, const std::string& path,
                  std::shared_ptr<Journal>& journal);

/// Holds the directory of the journal `path` with a shared lock, in `hold`,
/// for the rest of the process (FileSystem::hold_shared_lock): a rotation that takes that lock
/// (the Debian package's logrotate file does) waits until the run or undo
/// is over, so that one run's records stay in one file and the journals an
/// undo reads stay as they are while it works. Waits a few seconds at most
/// for a rotation under way. Nothing else rests on this lock: the records
/// are appended by the journal's name, and an undo reads the rotated
/// journals too, so a rotation that does not take it loses no record. A
/// directory that cannot be opened or locked is left to the journal's own
/// checks. Does nothing while `hold` holds one already.
void hold_journal_directory(FileSystem& fs, const std::string& path, std::unique_ptr<DirHandle>& hold);

}  // namespace kelpie

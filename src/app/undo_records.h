// What --undo reads in the journal: the fields of its records, and the run
// to undo chosen by them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/json_lines.h"

namespace kelpie {

class Reporter;

/// The journal an undo reads, rotated parts and all (see read_journal).
struct UndoJournal {
  FileSystem& fs;
  Reporter& reporter;
  std::string path;

  /// Hands each record to `each`, oldest first.
  void read(const std::function<void(const JournalFields&)>& each) const;
};

/// The field `key` of a record, or empty.
std::string field(const JournalFields& fields, const std::string& key);
/// The field `key` of a record as a number, or -1.
long long number(const JournalFields& fields, const std::string& key);

/// The status a record describes (size, time and identity).
FileStatus described(const JournalFields& fields);

/// True when `now` is the file `expected` describes: its identity, size
/// and modification time.
bool same_file_state(const FileStatus& now, const FileStatus& expected);

/// True when `begin` is of one of `files`, or `files` is empty (every move).
bool of_files(const JournalFields& begin, const std::vector<std::string>& files);

/// What an end record says of one move of the run undone.
struct MoveEnd {
  enum Kind : char {
    none,
    done,
    done_unknown,
    failed,
  };
  Kind kind = none;
  FileStatus moved;  ///< with `done`: the moved file in the target
};

/// The end that the record `fields` (a done or failed record) tells.
MoveEnd end_told(const JournalFields& fields);

/// The run to undo when none is named: the last run (by its first record
/// with a move) that has a move not ended as failed and not put back yet,
/// of one of `files` when there are any; empty when there is none.
/// `any_moves` tells whether the journal records a move at all.
std::string last_undoable_run(const UndoJournal& journal, const std::vector<std::string>& files,
                              bool& any_moves);

/// What the records of one run say before it is undone.
struct RunRecords {
  bool known = false;            ///< a record names the run
  std::vector<long> restored;    ///< the moves an undo put back already, in order
  long named_restored = 0;       ///< of them, the moves of the files asked for
  std::vector<bool> file_moved;  ///< per file asked for: a move of the run is of it
};

/// Reads what the journal says of the run `id` (and its moves of `files`).
RunRecords read_run(const UndoJournal& journal, const std::string& id, const std::vector<std::string>& files);

}  // namespace kelpie

#include "app/undo_records.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/names.h"
#include "run/journal_reader.h"

namespace kelpie {

void UndoJournal::read(const std::function<void(const JournalFields&)>& each) const {
  read_journal(fs, reporter, path, each);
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

FileStatus described(const JournalFields& fields) {
  FileStatus status;
  status.size = static_cast<std::uint64_t>(number(fields, "size"));
  status.modified_ns = number(fields, "mtime_ns");
  status.device = static_cast<std::uint64_t>(number(fields, "dev"));
  status.inode = static_cast<std::uint64_t>(number(fields, "ino"));
  return status;
}

bool same_file_state(const FileStatus& now, const FileStatus& expected) {
  return !now.link && now.regular && same_file(now, expected) && now.size == expected.size &&
         now.modified_ns == expected.modified_ns;
}

namespace {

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

}  // namespace

bool of_files(const JournalFields& begin, const std::vector<std::string>& files) {
  return files.empty() || std::any_of(files.begin(), files.end(),
                                      [&](const std::string& file) { return moves_file(begin, file); });
}

namespace {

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

}  // namespace

namespace {

// One pass over the journal in choosing the run to undo (see
// last_undoable_run): the runs in `exact` (every run with `keep_all`) are
// counted whole, every other run by the stretch of its consecutive records
// in hand.
struct ChoosingPass {
  struct Counted {
    long place = 0;
    Balance balance;
  };

  ChoosingPass(const std::vector<std::string>& files_in, const std::set<std::string>& exact_in, bool keep_all_in,
               std::set<std::string>& undone_in)
      : files(files_in), exact(exact_in), keep_all(keep_all_in), undone(undone_in) {}

  const std::vector<std::string>& files;
  const std::set<std::string>& exact;
  bool keep_all = false;
  std::set<std::string>& undone;           // the runs that an undo put moves of back
  std::map<std::string, Counted> counted;  // the runs counted exactly, by id
  std::string stretch_run;                 // the stretch in hand
  long stretch_place = 0;
  Balance stretch;
  std::string last_stretch_run;  // the last undoable stretch
  long last_stretch_place = 0;
  long place = 0;  // the records with a move seen so far

  void end_stretch() {
    if (!stretch_run.empty() && stretch.undoable(files)) {
      last_stretch_run = stretch_run;
      last_stretch_place = stretch_place;
    }
    stretch_run.clear();
    stretch = Balance{};
  }

  void take(const JournalFields& fields) {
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
  }

  // The last undoable run of those counted exactly, with its place in
  // `last_place` (0 when there is none).
  std::string last_counted(long& last_place) const {
    std::string last;
    last_place = 0;
    for (const auto& [id, entry] : counted) {
      if (entry.balance.undoable(files) && entry.place > last_place) {
        last = id;
        last_place = entry.place;
      }
    }
    return last;
  }
};

}  // namespace

// Kept meanwhile is no balance per run. Each pass counts a few runs
// exactly (those that an undo put moves of back, and the candidates of the
// passes before), and of every other run only the stretch of its
// consecutive records in hand, remembering the last stretch that leaves a
// move undoable. A run with a move not undone has such a stretch (one whose
// begins outnumber its ends, or that holds the last begin of a named move),
// and it starts no earlier than the run's first record. So when the last
// undoable stretch starts before the last undoable run counted exactly,
// that run is the one; else the stretch's run is counted exactly in the
// next pass. In a journal of runs one after another the second pass ends
// the choice; one whose runs interleave so that the passes do not end it is
// counted with every run kept.
std::string last_undoable_run(const UndoJournal& journal, const std::vector<std::string>& files,
                              bool& any_moves) {
  std::set<std::string> exact, undone;
  for (int pass = 1;; ++pass) {
    ChoosingPass counting(files, exact, pass > most_choosing_passes, undone);
    journal.read([&](const JournalFields& fields) { counting.take(fields); });
    counting.end_stretch();
    if (pass == 1) any_moves = counting.place > 0;
    long last_place = 0;
    std::string last = counting.last_counted(last_place);
    if (counting.keep_all || counting.last_stretch_run.empty() || counting.last_stretch_place < last_place) {
      return last;
    }
    exact.insert(undone.begin(), undone.end());
    exact.insert(counting.last_stretch_run);
  }
}

RunRecords read_run(const UndoJournal& journal, const std::string& id, const std::vector<std::string>& files) {
  RunRecords records;
  records.file_moved.assign(files.size(), false);
  std::set<long> named;
  journal.read([&](const JournalFields& fields) {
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

}  // namespace kelpie

// --undo --list: the journal's runs that moved files, one line each.
#include <algorithm>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "app/undo.h"
#include "app/undo_records.h"
#include "run/run.h"
#include "witness/visible.h"

namespace kelpie {

namespace {

// What the list shows of one run.
struct Listed {
  std::string id, start;
  long begun = 0, failed = 0, restored = 0;
};

// Every run of the journal, in the order of its first record.
std::deque<Listed> runs_of(const UndoJournal& journal) {
  std::deque<Listed> runs;
  std::unordered_map<std::string_view, Listed*> by_id;  // found again by its id
  journal.read([&](const JournalFields& fields) {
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
  return runs;
}

// `text` right-aligned in a column `width` wide.
std::string column(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// The list's line for `listed`, a column each, so that it fits in 80
// columns.
std::string list_line(const Listed& listed) {
  // The start as the run record gives it, 2026-12-18T11:58:07.298Z, to the
  // second.
  std::string start = listed.start.size() >= 19 && listed.start[10] == 'T'
                          ? listed.start.substr(0, 10) + " " + listed.start.substr(11, 8)
                      : listed.start.empty() ? std::string("unknown")
                                             : visible(listed.start);
  std::string shown_id = visible(listed.id);
  if (shown_id.size() < 26) shown_id.append(26 - shown_id.size(), ' ');
  if (start.size() < 19) start.append(19 - start.size(), ' ');
  std::string line = "  ";
  line += shown_id;
  line += "  ";
  line += start;
  line += column(std::to_string(listed.begun - listed.failed), 7);
  line += column(std::to_string(listed.restored), 10);
  line += "\n";
  return line;
}

}  // namespace

void list_undo_runs(Run& run) {
  std::unique_ptr<DirHandle> hold;
  UndoJournal journal = open_for_undo(run, hold);
  std::deque<Listed> runs = runs_of(journal);
  Witnesses& witnesses = run.witnesses;
  const std::string& path = run.settings.journal_path;
  if (std::none_of(runs.begin(), runs.end(), [](const Listed& listed) { return listed.begun > 0; })) {
    witnesses.tell(Text{Stream::standard_output, "The journal " + visible(path) + " records no moved file\n"});
    return;
  }
  std::string text = "Runs that moved files, oldest first, in the journal " + visible(path) +
                     ":\n  run id                      started (UTC)        moved  restored\n";
  for (const Listed& listed : runs) {
    if (listed.begun == 0) continue;
    text += list_line(listed);
    // Told a block of lines at a time: the whole list is never held.
    if (text.size() >= 65536) {
      witnesses.tell(Text{Stream::standard_output, text});
      text.clear();
    }
  }
  if (!text.empty()) witnesses.tell(Text{Stream::standard_output, text});
}

}  // namespace kelpie

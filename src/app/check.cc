#include "app/check.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/session.h"
#include "config/exceptions.h"
#include "platform/names.h"
#include "run/report.h"
#include "run/run.h"
#include "scan/flow.h"
#include "scan/inbound.h"
#include "scan/outbound.h"

namespace kelpie {

namespace {

using DirIdentity = std::pair<std::uint64_t, std::uint64_t>;

// The identity of directory `dir` (a trailing '/' allowed); false when the
// system cannot tell it.
bool identity_of(Run& run, const std::string& dir, DirIdentity& identity) {
  FileStatus status;
  if (!run.fs.status(dir.empty() ? "." : dir, status)) return false;
  identity = {status.device, status.inode};
  return true;
}

std::string on_off(bool on) { return on ? "on" : "off"; }

void print_settings(Run& run, std::string& out) {
  out += "Configuration " + visible(run.settings.config_path) + ":\n";
  for (const ConfigDirective& directive : run.config_record.directives) {
    out += "  line " + std::to_string(directive.keyword.line) + ": " +
           visible(directive.keyword.word);
    for (const std::string& value : directive.values) out += " " + visible(value);
    if (directive.values.empty()) out += "  (skipped: the list is full)";
    out += "\n";
  }
  const Settings& settings = run.settings;
  out += "Moving is " + on_off(settings.moving);
  if (run.dry_run) out += " (--dry-run)";
  out += ", overwrite is " + on_off(settings.overwrite) + ", Binkley-style log is " +
         on_off(settings.binkley_style) + "\n";
  out += "Log file: " + visible(settings.log_path) + "\n";
  // A check as root got here only when the directories passed.
  if (running_as_root()) {
    out += "Runs as root: no other user can change the directories it acts in, nor any "
           "directory or link above them\n";
  }
  out += "Exception file: " + visible(settings.exception_path) + "\n";
}

// Lists every file of every inbound directory through the scan's own search
// and names those that the exception file declares.
void print_inbounds(Run& run, std::string& out) {
  ScanState& scan = run.scan;
  for (scan.inbound_index = 0; scan.inbound_index < run.settings.inbound_count();
       ++scan.inbound_index) {
    scan.inbound_first = true;
    long files = 0;
    std::string names;
    while (next_inbound_file(run)) {
      ++files;
      run.exceptions.exception_flag = false;
      is_exception(run);
      if (run.exceptions.exception_flag) names += " " + visible(scan.current_name);
    }
    out += "Inbound " + visible(run.settings.inbound_dirs[static_cast<std::size_t>(scan.inbound_index)]) +
           ": " + std::to_string(files) + " files, exceptions there now:" +
           (names.empty() ? std::string(" none") : names) + "\n";
  }
}

// Counts the flow files of the outbound tree through the scan's own search,
// and reads each one whole as a run does, so that a flow file a run could
// not open or read stops the check as it would stop the run.
long count_flow_files(Run& run) {
  ScanState& scan = run.scan;
  long count = 0;
  scan.current_name.clear();  // an empty name matches nothing; the file is read to its end
  for (scan.flow_dir_index = 0; scan.flow_dir_index <= run.outbound.outbound_last();
       ++scan.flow_dir_index) {
    scan.flow_first = true;
    while (next_flow_file(run)) {
      if (search_flow_file(run) == 0) ++count;
    }
  }
  scan.flow_dir_index = 0;
  scan.flow_first = true;
  return count;
}

void print_outbound(Run& run, std::string& out) {
  if (run.settings.outbound_dir.empty()) {
    out += "Outbound: none\n";
    return;
  }
  out += "Outbound " + visible(run.settings.outbound_dir) + ": " +
         std::to_string(run.outbound.dirs.size()) + " directories, " +
         std::to_string(count_flow_files(run)) + " flow files\n";
}

void print_words(Run& run, std::string& out) {
  // Passed-over words are shown line by line: a comment after a ';' word
  // reads as one line again.
  const std::vector<ConfigWord>& passed = run.config_record.passed_over;
  for (std::size_t i = 0; i < passed.size(); ++i) {
    if (i == 0 || passed[i - 1].line != passed[i].line) {
      out += "Passed over, line " + std::to_string(passed[i].line) + ":";
    }
    out += " " + visible(passed[i].word);
    if (i + 1 == passed.size() || passed[i + 1].line != passed[i].line) out += "\n";
  }
  for (const ConfigWord& word : run.config_record.after_comment) {
    out += "Acts, line " + std::to_string(word.line) + ": " + visible(word.word) +
           " stands after a ';' word, but it is no comment\n";
  }
}

// True when `name` is `base` followed by a dot and three hexadecimal
// digits, as the zone directories of a Binkley-style outbound are named.
bool is_zone_sibling(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 4 || !equal_folded(name.substr(0, base.size()), base)) {
    return false;
  }
  if (name[base.size()] != '.') return false;
  for (std::size_t i = base.size() + 1; i < name.size(); ++i) {
    char c = fold_letter(name[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

void warn_zone_siblings(Run& run, std::string& out) {
  std::string root = run.settings.outbound_dir;
  root.pop_back();  // the trailing separator
  std::string base = name_part(root);
  std::string parent = directory_part(root);
  if (base.empty()) return;
  std::vector<ListedEntry> entries;
  std::unique_ptr<DirHandle> handle;
  int code = run.fs.open_directory(parent, handle);
  if (code == 0) code = run.fs.list_directory_at(*handle, entries);
  if (code != 0) {
    out += "Warning: " + visible(parent.empty() ? "." : parent) +
           " cannot be listed, so zone directories beside OUTBOUND cannot be looked for: " +
           error_text(code) + "\n";
    return;
  }
  for (const ListedEntry& entry : entries) {
    FileStatus status;
    if (!is_zone_sibling(entry.name, base)) continue;
    if (!run.fs.status(parent + entry.name, status) || !status.directory) continue;
    out += "Warning: the zone directory " + visible(parent + entry.name) +
           " lies beside OUTBOUND, outside the tree that is read: files that only its flow "
           "files name will be moved\n";
  }
}

// Warns of `dir` (named `what`) when it or one of the directories above it is
// a directory of the outbound tree. The walk leaves tidied directories out,
// so the tree's own list cannot tell; the path's ancestors can.
void warn_inside_outbound(Run& run, const std::string& dir, const std::string& what,
                          std::string& out) {
  std::set<DirIdentity> walked;
  for (const std::string& outbound_dir : run.outbound.dirs) {
    DirIdentity identity;
    if (identity_of(run, outbound_dir, identity)) walked.insert(identity);
  }
  std::string ancestor = dir;
  while (!ancestor.empty()) {
    DirIdentity identity;
    if (identity_of(run, ancestor, identity) && walked.count(identity) != 0) {
      out += "Warning: " + what + " " + visible(dir) + " lies inside the outbound tree\n";
      return;
    }
    // Without its trailing separators the path's directory part is its
    // parent; with them it would be the path itself, and the walk up would
    // never end.
    while (!ancestor.empty() && is_path_separator(ancestor.back())) ancestor.pop_back();
    ancestor = directory_part(ancestor);
  }
}

void warn_layout(Run& run, std::string& out) {
  const Settings& settings = run.settings;
  if (settings.outbound_dir.empty()) {
    out += "Warning: no OUTBOUND: no flow file is read, and every file that is no exception "
           "will be moved\n";
  } else {
    warn_zone_siblings(run, out);
    for (const std::string& dir : settings.inbound_dirs) warn_inside_outbound(run, dir, "INBOUND", out);
    if (!settings.move_dir.empty()) warn_inside_outbound(run, settings.move_dir, "MOVE", out);
    for (const SubmoveEntry& entry : settings.submoves) {
      warn_inside_outbound(run, entry.dir, "SMOVE", out);
    }
  }
  DirIdentity log_dir;
  if (!identity_of(run, directory_part(settings.log_path), log_dir)) return;
  for (const std::string& dir : settings.inbound_dirs) {
    DirIdentity inbound;
    if (identity_of(run, dir, inbound) && inbound == log_dir) {
      out += "Warning: the log file " + visible(settings.log_path) +
             " lies in the tidied directory " + visible(dir) + "\n";
    }
  }
}

}  // namespace

void run_check(Run& run) {
  run.checking = true;
  read_settings(run);
  read_exceptions(run);
  build_outbound_list(run, false);
  std::string out = "\n";
  print_settings(run, out);
  print_inbounds(run, out);
  print_outbound(run, out);
  print_words(run, out);
  warn_layout(run, out);
  out += "Nothing was touched.\n";
  run.console.write_stdout(out);
}

}  // namespace kelpie

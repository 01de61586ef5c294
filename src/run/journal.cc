#include "run/journal.h"

#include <utility>

#include "config/settings.h"
#include "platform/clock.h"
#include "platform/names.h"
#include "platform/user.h"
#include "run/calendar.h"
#include "scan/stops.h"
#include "run/json_lines.h"
#include "witness/reporter.h"
#include "witness/visible.h"

namespace kelpie {

namespace {

// Why the journal `path` cannot be written: it stops the run.
[[noreturn]] void stop_journal_unusable(Reporter& reporter, const std::string& path,
                                        std::string_view reason) {
  reporter.stop("Error while writing the Kelpie journal\n", path, reason, Channel::standard_output, false,
                exit_read_error);
}

}  // namespace

std::string journal_failure(Status status) {
  switch (status.kind()) {
    case ErrorKind::symbolic_link: return "it is a symbolic link, and a link is never followed";
    case ErrorKind::not_regular: return "it is no regular file";
    case ErrorKind::not_own:
      return "it must be this user's own file, and no other user may write it (its owner, mode or ACL "
             "says otherwise)";
    default:
      if (is_damaged_compressed(status)) return "it is no gzip file, or one cut short or damaged";
      return status.text();
  }
}

Status open_journal_directory(FileSystem& fs, Reporter& reporter, const std::string& path,
                              std::unique_ptr<DirHandle>& dir) {
  ForeignPath found;
  std::string dir_path = directory_part(path);
  Status opened = fs.open_directory_trusted(dir_path, dir, found);
  if (!found.path.empty()) stop_foreign(reporter, found, dir_path, "directory of the journal");
  return opened;
}

void refuse_misplaced_journal(FileSystem& fs, Reporter& reporter, const Settings& settings) {
  FileStatus journal_dir;
  std::string dir = directory_part(settings.journal_path);
  if (!fs.status(dir.empty() ? "." : dir, journal_dir).ok()) return;  // the first write says why
  std::vector<std::pair<const std::string*, const char*>> tidied;
  for (const std::string& inbound : settings.inbound_dirs) tidied.emplace_back(&inbound, "Inbounddirectory");
  if (!settings.move_dir.empty()) tidied.emplace_back(&settings.move_dir, "Movedirectory");
  for (const SubmoveEntry& entry : settings.submoves) tidied.emplace_back(&entry.dir, "Submovedirectory");
  for (const auto& [path, kind] : tidied) {
    FileStatus status;
    if (!fs.status(*path, status).ok() || !same_file(status, journal_dir)) continue;
    reporter.stop("Error while reading the Configfile\nThe journal " + visible(settings.journal_path) +
                      " lies in the " + kind + " " + visible(*path) +
                      ", where files come and go that are not Kelpie's: JOURNAL must name a file elsewhere\n",
                  Channel::standard_error, true, exit_read_error);
  }
}

std::string make_run_id(std::int64_t wall_ns, long pid) {
  // Each part of the time is padded with zeros to a fixed width, so comparing ids as text compares
  // their start times.
  return utc_text(wall_ns, "%04d%02u%02uT%02d%02d%02d.%03dZ") + "-" + std::to_string(pid);
}

Journal::Journal(FileSystem& fs, Reporter& reporter, std::string path, std::string run_id)
    : fs_(fs), reporter_(reporter), path_(std::move(path)), run_id_(std::move(run_id)) {}

void Journal::stop_unusable(std::string_view reason) { stop_journal_unusable(reporter_, path_, reason); }

void Journal::write(const std::string& fields, bool durable) {
  if (!dir_) {
    Status opened = open_journal_directory(fs_, reporter_, path_, dir_);
    if (!opened.ok()) stop_unusable("its directory cannot be opened: " + opened.text());
  }
  if (!run_record_.empty()) {
    // The run's own record, before its first move's; the move's record
    // brings it to the disk when that one is durable.
    std::string run_fields = std::move(run_record_);
    run_record_.clear();
    write(run_fields, false);
  }
  std::string line = "{";
  line += fields;
  line += "}\n";
  // A record not synced goes through the journal kept open (for as long as
  // its name leads to that file); a synced one brings it to the disk too.
  // The journal is the run's own file: checked on the file each append
  // writes to, and every record starts on a line of its own.
  Status written = durable ? fs_.append_durable_at(*dir_, name_part(path_), line, AppendRule::own_records)
                           : fs_.append_kept_at(*dir_, name_part(path_), line, kept_, AppendRule::own_records);
  if (!written.ok()) stop_unusable(journal_failure(written));
  // A synced record brings every record before it to the disk as well.
  unsynced_ = !durable;
}

void Journal::settle() {
  retire_planned();
  if (!unsynced_ || !dir_) return;
  unsynced_ = false;
  Status synced = fs_.append_durable_at(*dir_, name_part(path_), std::string_view(), AppendRule::own_records);
  if (synced.ok() && kept_) synced = kept_->close();
  kept_.reset();
  if (!synced.ok()) stop_unusable(journal_failure(synced));
}

std::string Journal::begin_fields(const MoveRecord& record) const {
  std::string fields;
  put_text(fields, "record", "begin");
  put_text(fields, "run", run_id_);
  put_number(fields, "move", record.move);
  put_text(fields, "inbound", record.inbound);
  put_text(fields, "name", record.name);
  put_text(fields, "target", record.target);
  put_text(fields, "target_name", record.target_name);
  put_number(fields, "size", static_cast<std::int64_t>(record.source.size));
  put_number(fields, "mtime_ns", record.source.modified_ns);
  put_number(fields, "dev", static_cast<std::int64_t>(record.source.device));
  put_number(fields, "ino", static_cast<std::int64_t>(record.source.inode));
  put_number(fields, "target_dev", static_cast<std::int64_t>(record.target_device));
  if (!record.replaced.empty()) {
    put_text(fields, "replaces", record.replaced);
    put_number(fields, "replaced_size", static_cast<std::int64_t>(record.replaced_size));
  }
  // Written as a bare literal and only when true; a record without the field means false.
  if (record.kept) fields += ",\"kept\":true";
  return fields;
}

// The inbound is part of the search because two inbounds can hold files of the same name.
std::size_t Journal::find_planned(const std::string& inbound, const std::string& name) const {
  for (std::size_t at = 0; at < planned_.size(); ++at) {
    if (planned_[at].inbound == inbound && planned_[at].name == name) return at;
  }
  return planned_.size();
}

void Journal::begin_move(MoveRecord& record) {
  // This counts moves, while moves_ counts begin records. If three moves are planned and two of
  // them begin as planned, begun_ is 2 and moves_ is 3.
  ++begun_;
  std::size_t at = find_planned(record.inbound, record.name);
  if (at < planned_.size()) {
    auto plan = planned_.begin() + static_cast<std::ptrdiff_t>(at);
    const FileStatus& was = plan->source;
    const FileStatus& is = record.source;
    // The file's identity, size and time must match as well as the names, so a file changed or
    // replaced since the plan gets a begin that describes it as it is now.
    bool same = plan->target == record.target && plan->target_name == record.target_name &&
                plan->target_device == record.target_device && plan->replaced == record.replaced &&
                plan->kept == record.kept && was.device == is.device && was.inode == is.inode &&
                was.size == is.size && was.modified_ns == is.modified_ns;
    // Taken out before the erase, which invalidates `plan`. The entry goes whether or not it fits,
    // so retire_planned cannot end it a second time.
    MoveRecord used = std::move(*plan);
    planned_.erase(plan);
    if (same) {
      // The planned begin is already on the disk, so the move takes over its number and writes
      // nothing.
      record.move = used.move;
      return;
    }
    // Said before the new begin, which brings it to the disk with itself.
    end_move(used, false, nullptr);
  }
  record.move = ++moves_;
  write(begin_fields(record));
}

void Journal::plan_moves(std::vector<MoveRecord>& records) {
  if (records.empty()) return;
  std::string lines;
  for (MoveRecord& record : records) {
    record.move = ++moves_;
    // Two records A and B give A}\n{B here, and write adds the outer braces and the last line
    // feed.
    if (!lines.empty()) lines += "}\n{";
    lines += begin_fields(record);
  }
  write(lines);
  // Reached only when the write succeeded, since a failed one throws; planned_ therefore holds no
  // begin that is not on the disk. The caller's records are moved from and spent afterwards.
  for (MoveRecord& record : records) planned_.push_back(std::move(record));
}

bool Journal::planned(const std::string& inbound, const std::string& name) const {
  return find_planned(inbound, name) < planned_.size();
}

void Journal::retire_planned() {
  // planned_ is emptied before any end is written, so a write that throws leaves no entry to be
  // ended twice.
  std::vector<MoveRecord> unused = std::move(planned_);
  planned_.clear();
  for (const MoveRecord& record : unused) end_move(record, false, nullptr);
}

void Journal::end_move(const MoveRecord& record, bool done, const FileStatus* moved) {
  std::string fields;
  put_text(fields, "record", done ? "done" : "failed");
  put_text(fields, "run", run_id_);
  put_number(fields, "move", record.move);
  // A "failed" record carries neither a status nor the file's figures, whatever `moved` is.
  if (done && moved == nullptr) put_text(fields, "status", "unknown");
  if (done && moved != nullptr) {
    put_number(fields, "size", static_cast<std::int64_t>(moved->size));
    put_number(fields, "mtime_ns", moved->modified_ns);
    put_number(fields, "dev", static_cast<std::int64_t>(moved->device));
    put_number(fields, "ino", static_cast<std::int64_t>(moved->inode));
  }
  // Not synced by itself: the next begin record, or the run's end, brings
  // it to the disk. Until then a crash of the system can lose only ends,
  // and a begin without an end is undone as its begin describes.
  write(fields, false);
}

void hold_journal_directory(FileSystem& fs, const std::string& path, std::unique_ptr<DirHandle>& hold) {
  if (hold) return;
  // Opened as the journal's directory is, never through another user's
  // link; one that another user can change is left to the journal's checks.
  std::unique_ptr<DirHandle> dir;
  ForeignPath found;
  if (!fs.open_directory_trusted(directory_part(path), dir, found).ok() ||
      !found.path.empty() || !dir) {
    return;
  }
  if (fs.hold_shared_lock(*dir, 5000).ok()) hold = std::move(dir);
}

void open_journal(FileSystem& fs, Clock& clock, Reporter& reporter, const std::string& path,
                  std::shared_ptr<Journal>& journal) {
  std::unique_ptr<DirHandle> hold;
  hold_journal_directory(fs, path, hold);
  std::int64_t now = clock.wall_ns();
  journal = std::make_shared<Journal>(fs, reporter, path, make_run_id(now, process_id()));
  journal->keep_directory_hold(std::move(hold));
  std::string fields;
  put_text(fields, "record", "run");
  put_text(fields, "run", journal->run_id());
  put_text(fields, "start", utc_text(now, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ"));
  put_number(fields, "pid", process_id());
  journal->wait_with_run_record(std::move(fields));
  // A journal that is not the run's own, or whose directory cannot be
  // opened, stops the run before the first file is decided, as a write
  // would: only a journal that is not there yet waits for the first move.
  std::unique_ptr<DirHandle> dir;
  Status code = open_journal_directory(fs, reporter, path, dir);
  if (!code.ok()) stop_journal_unusable(reporter, path, "its directory cannot be opened: " + code.text());
  std::unique_ptr<ByteReader> file;
  code = fs.open_own_at(*dir, name_part(path), file);
  if (!code.ok() && code.kind() != ErrorKind::not_found) {
    stop_journal_unusable(reporter, path, journal_failure(code));
  }
}

}  // namespace kelpie

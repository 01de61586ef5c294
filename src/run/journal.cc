#include "run/journal.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "platform/names.h"
#include "platform/utf16.h"
#include "run/fatal.h"
#include "run/held_dirs.h"
#include "run/report.h"
#include "run/run.h"
#include "witness/visible.h"

namespace kelpie {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void put_key(std::string& out, std::string_view key) {
  if (!out.empty()) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

// The days since 1970-01-01 as a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t days, int& year, unsigned& month, unsigned& day) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// `wall_ns` as UTC in `format`, which takes year, month, day, hour, minute,
// second and millisecond.
std::string utc_text(std::int64_t wall_ns, const char* format) {
  std::int64_t ms = wall_ns / 1'000'000;
  std::int64_t seconds = ms / 1000;
  std::int64_t days = seconds / 86400;
  int of_day = static_cast<int>(seconds % 86400);
  int year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  char text[64];
  std::snprintf(text, sizeof text, format, year, month, day, of_day / 3600, of_day / 60 % 60,
                of_day % 60, static_cast<int>(ms % 1000));
  return text;
}

// Why the journal cannot be written: it stops the run.
[[noreturn]] void stop_journal_unusable(Run& run, const std::string& path, std::string_view reason) {
  fatal_stop(run, "Error while writing the Kelpie journal\n", path, reason,
             Channel::standard_output, false, exit_read_error);
}

}  // namespace

std::string journal_failure(int code) {
  switch (error_kind(code)) {
    case ErrorKind::symbolic_link: return "it is a symbolic link, and a link is never followed";
    case ErrorKind::not_regular: return "it is no regular file";
    case ErrorKind::not_own:
      return "it must be this user's own file, and no other user may write it (its owner, mode or ACL "
             "says otherwise)";
    default:
      if (is_damaged_compressed(code)) return "it is no gzip file, or one cut short or damaged";
      return error_text(code);
  }
}

int open_journal_directory(Run& run, const std::string& path, std::unique_ptr<DirHandle>& dir) {
  ForeignPath found;
  std::string dir_path = directory_part(path);
  int code = run.fs.open_directory_trusted(dir_path, dir, found);
  if (!found.path.empty()) stop_foreign(run, found, dir_path, "directory of the journal");
  return code;
}

void refuse_misplaced_journal(Run& run) {
  const Settings& settings = run.settings;
  FileStatus journal_dir;
  std::string dir = directory_part(settings.journal_path);
  if (!run.fs.status(dir.empty() ? "." : dir, journal_dir)) return;  // the first write says why
  std::vector<std::pair<const std::string*, const char*>> tidied;
  for (const std::string& inbound : settings.inbound_dirs) tidied.emplace_back(&inbound, "Inbounddirectory");
  if (!settings.move_dir.empty()) tidied.emplace_back(&settings.move_dir, "Movedirectory");
  for (const SubmoveEntry& entry : settings.submoves) tidied.emplace_back(&entry.dir, "Submovedirectory");
  for (const auto& [path, kind] : tidied) {
    FileStatus status;
    if (!run.fs.status(*path, status) || !same_file(status, journal_dir)) continue;
    fatal_stop(run,
               "Error while reading the Configfile\nThe journal " + visible(settings.journal_path) +
                   " lies in the " + kind + " " + visible(*path) +
                   ", where files come and go that are not Kelpie's: JOURNAL must name a file elsewhere\n",
               Channel::standard_error, true, exit_read_error);
  }
}

void put_text(std::string& out, std::string_view key, std::string_view value) {
  if (!valid_utf8(value)) {
    put_key(out, std::string(key) + "_hex");
    out += '"';
    for (char c : value) {
      auto byte = static_cast<unsigned char>(c);
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0x0F];
    }
    out += '"';
    return;
  }
  put_key(out, key);
  out += '"';
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  out += '"';
}

void put_number(std::string& out, std::string_view key, std::int64_t value) {
  put_key(out, key);
  out += std::to_string(value);
}

std::string make_run_id(std::int64_t wall_ns, long pid) {
  return utc_text(wall_ns, "%04d%02u%02uT%02d%02d%02d.%03dZ") + "-" + std::to_string(pid);
}

Journal::Journal(Run& run, std::string path, std::string run_id)
    : run_(run), path_(std::move(path)), run_id_(std::move(run_id)) {}

void Journal::write(const std::string& fields, bool durable) {
  if (!dir_) {
    int code = open_journal_directory(run_, path_, dir_);
    if (code != 0) stop_journal_unusable(run_, path_, "its directory cannot be opened: " + error_text(code));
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
  int code = durable ? run_.fs.append_durable_at(*dir_, name_part(path_), line, AppendRule::own_records)
                     : run_.fs.append_kept_at(*dir_, name_part(path_), line, kept_, AppendRule::own_records);
  if (code != 0) stop_journal_unusable(run_, path_, journal_failure(code));
  // A synced record brings every record before it to the disk as well.
  unsynced_ = !durable;
}

void Journal::settle() {
  retire_planned();
  if (!unsynced_ || !dir_) return;
  unsynced_ = false;
  int code = run_.fs.append_durable_at(*dir_, name_part(path_), std::string_view(), AppendRule::own_records);
  if (code == 0 && kept_) code = kept_->close();
  kept_.reset();
  if (code != 0) stop_journal_unusable(run_, path_, journal_failure(code));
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
  if (record.kept) fields += ",\"kept\":true";
  return fields;
}

std::size_t Journal::find_planned(const std::string& inbound, const std::string& name) const {
  for (std::size_t at = 0; at < planned_.size(); ++at) {
    if (planned_[at].inbound == inbound && planned_[at].name == name) return at;
  }
  return planned_.size();
}

void Journal::begin_move(MoveRecord& record) {
  ++begun_;
  std::size_t at = find_planned(record.inbound, record.name);
  if (at < planned_.size()) {
    auto plan = planned_.begin() + static_cast<std::ptrdiff_t>(at);
    const FileStatus& was = plan->source;
    const FileStatus& is = record.source;
    bool same = plan->target == record.target && plan->target_name == record.target_name &&
                plan->target_device == record.target_device && plan->replaced == record.replaced &&
                plan->kept == record.kept && was.device == is.device && was.inode == is.inode &&
                was.size == is.size && was.modified_ns == is.modified_ns;
    MoveRecord used = std::move(*plan);
    planned_.erase(plan);
    if (same) {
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
    if (!lines.empty()) lines += "}\n{";
    lines += begin_fields(record);
  }
  write(lines);
  for (MoveRecord& record : records) planned_.push_back(std::move(record));
}

bool Journal::planned(const std::string& inbound, const std::string& name) const {
  return find_planned(inbound, name) < planned_.size();
}

void Journal::retire_planned() {
  std::vector<MoveRecord> unused = std::move(planned_);
  planned_.clear();
  for (const MoveRecord& record : unused) end_move(record, false, nullptr);
}

void Journal::end_move(const MoveRecord& record, bool done, const FileStatus* moved) {
  std::string fields;
  put_text(fields, "record", done ? "done" : "failed");
  put_text(fields, "run", run_id_);
  put_number(fields, "move", record.move);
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

void hold_journal_directory(Run& run) {
  if (run.journal_hold) return;
  // Opened as the journal's directory is, never through another user's
  // link; one that another user can change is left to the journal's checks.
  std::unique_ptr<DirHandle> dir;
  ForeignPath found;
  if (run.fs.open_directory_trusted(directory_part(run.settings.journal_path), dir, found) != 0 ||
      !found.path.empty() || !dir) {
    return;
  }
  if (run.fs.hold_shared_lock(*dir, 5000) == 0) run.journal_hold = std::move(dir);
}

void open_journal(Run& run) {
  hold_journal_directory(run);
  std::int64_t now = run.clock.wall_ns();
  run.journal = std::make_shared<Journal>(run, run.settings.journal_path,
                                          make_run_id(now, process_id()));
  std::string fields;
  put_text(fields, "record", "run");
  put_text(fields, "run", run.journal->run_id());
  put_text(fields, "start", utc_text(now, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ"));
  put_number(fields, "pid", process_id());
  run.journal->wait_with_run_record(std::move(fields));
  // A journal that is not the run's own, or whose directory cannot be
  // opened, stops the run before the first file is decided, as a write
  // would: only a journal that is not there yet waits for the first move.
  std::unique_ptr<DirHandle> dir;
  int code = open_journal_directory(run, run.settings.journal_path, dir);
  if (code != 0) {
    stop_journal_unusable(run, run.settings.journal_path, "its directory cannot be opened: " + error_text(code));
  }
  std::unique_ptr<ByteReader> file;
  code = run.fs.open_own_at(*dir, name_part(run.settings.journal_path), file);
  if (code != 0 && error_kind(code) != ErrorKind::not_found) {
    stop_journal_unusable(run, run.settings.journal_path, journal_failure(code));
  }
}

void JournalWitness::tell(const Event& event) {
  if (!run_.journal) return;
  if (const auto* begins = std::get_if<MoveBegins>(&event)) {
    pending_ = MoveRecord{};
    pending_.inbound = begins->source_dir;
    pending_.name = begins->source_name;
    pending_.target = begins->target_dir;
    pending_.target_name = begins->target_name;
    pending_.source = begins->source;
    const HeldDir* to = held_directory(run_, pending_.target);
    if (to != nullptr) pending_.target_device = to->status.device;
    pending_.kept = begins->target_name != begins->source_name;
    if (begins->replacing) {
      pending_.replaced = begins->replaced_name;
      pending_.replaced_size = begins->replaced_size;
    }
    run_.journal->begin_move(pending_);
  } else if (const auto* ended = std::get_if<MoveEnded>(&event)) {
    // Only a move whose beginning was recorded ends in the journal.
    if (pending_.move == 0) return;
    bool done = ended->result == MoveResult::moved || ended->result == MoveResult::replaced ||
                ended->result == MoveResult::kept_as;
    FileStatus moved;
    HeldDir* to = done ? held_directory(run_, pending_.target) : nullptr;
    bool known = to != nullptr && run_.fs.entry_status_at(*to->handle, pending_.target_name, moved) == 0;
    run_.journal->end_move(pending_, done, known ? &moved : nullptr);
    pending_.move = 0;
  }
}

namespace {

// Reads the records' JSON: flat objects whose values are strings, integers
// or literals; anything else is no record.
class RecordReader {
 public:
  explicit RecordReader(std::string_view line) : line_(line) {}

  bool object(JournalFields& fields) {
    skip_space();
    if (!take('{')) return false;
    skip_space();
    if (take('}')) return at_end();
    for (;;) {
      std::string key, value;
      skip_space();
      if (!string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (!this->value(value)) return false;
      if (key.size() > 4 && key.ends_with("_hex")) {
        if (!from_hex(value)) return false;
        key.resize(key.size() - 4);
      }
      fields[key] = std::move(value);
      skip_space();
      if (take('}')) return at_end();
      if (!take(',')) return false;
    }
  }

 private:
  bool at_end() {
    skip_space();
    return at_ == line_.size();
  }
  void skip_space() {
    while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t' || line_[at_] == '\r')) ++at_;
  }
  bool take(char c) {
    if (at_ >= line_.size() || line_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool value(std::string& out) {
    if (at_ < line_.size() && line_[at_] == '"') return string(out);
    std::size_t start = at_;
    while (at_ < line_.size() && (std::isalnum(static_cast<unsigned char>(line_[at_])) || line_[at_] == '-')) ++at_;
    out = std::string(line_.substr(start, at_ - start));
    return !out.empty();
  }
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static bool from_hex(std::string& text) {
    if (text.size() % 2 != 0) return false;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
      int high = hex_value(text[i]), low = hex_value(text[i + 1]);
      if (high < 0 || low < 0) return false;
      bytes += static_cast<char>(high * 16 + low);
    }
    text = std::move(bytes);
    return true;
  }
  bool code_unit(unsigned& unit) {
    if (at_ + 4 > line_.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_value(line_[at_++]);
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return true;
  }
  bool escape(std::string& out) {
    if (at_ >= line_.size()) return false;
    char c = line_[at_++];
    switch (c) {
      case '"': case '\\': case '/': out += c; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    unsigned unit;
    if (!code_unit(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low;
      if (!take('\\') || !take('u') || !code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(unit, out);
    return true;
  }
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (at_ < line_.size()) {
      char c = line_[at_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        out += c;
      }
    }
    return false;
  }

  std::string_view line_;
  std::size_t at_ = 0;
};

}  // namespace

bool parse_record(std::string_view line, JournalFields& fields) {
  fields.clear();
  return RecordReader(line).object(fields);
}

}  // namespace kelpie

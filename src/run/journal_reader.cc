#include "run/journal_reader.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/names.h"
#include "platform/platform.h"
#include "run/journal.h"
#include "witness/reporter.h"

namespace kelpie {

namespace {

// The journal being read, and what a read that fails stops.
struct Reading {
  FileSystem& fs;
  Reporter& reporter;
  const std::string& path;
};

[[noreturn]] void stop_unreadable(const Reading& reading, std::string_view reason) {
  reading.reporter.stop("Error while reading the Kelpie journal\n", reading.path, reason,
                        Channel::standard_output, false, exit_read_error);
}

// The longest line read as a record: far more than a record of two paths
// and two names takes.
constexpr std::size_t longest_record = std::size_t{1} << 20;

// The most rotated journals read: far more than a rotation keeps.
constexpr int most_rotated_journals = 1000;

// Reads one journal file, `name` in `dir` (gzip-compressed when
// `compressed`), from its start, a record at a time, handing each to
// `each` (a line that is no record, cut short by a crash, is passed over),
// with nothing kept but the line in hand. Only the run's own journal is
// read: no link followed, a regular file that is the user's own and that no
// other user can write, checked on the file that is read (open_own_at).
// Returns ok, or the system's code when there is no file of that name.
Status read_journal_file(const Reading& reading, DirHandle& dir, const std::string& name, bool compressed,
                         const std::function<void(const JournalFields&)>& each) {
  std::unique_ptr<ByteReader> file;
  Status opened = reading.fs.open_own_at(dir, name, file);
  if (!opened.ok() && opened.kind() == ErrorKind::not_found) return opened;
  if (!opened.ok()) stop_unreadable(reading, name + ": " + journal_failure(opened));
  if (compressed) file = make_gunzip_reader(std::move(file));
  std::string text;
  JournalFields fields;
  char buffer[65536];
  bool overlong = false;  // within a line too long for any record, passed over to its end
  for (bool more = true; more;) {
    long got = file->read(buffer, sizeof buffer);
    if (got < 0) stop_unreadable(reading, name + ": " + journal_failure(file->error()));
    more = got > 0;
    text.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos || (!more && start < text.size());) {
      if (end == std::string::npos) end = text.size();
      if (!overlong && parse_record(std::string_view(text).substr(start, end - start), fields)) each(fields);
      overlong = false;
      start = end + 1;
    }
    text.erase(0, std::min(start, text.size()));
    if (text.size() > longest_record) {
      overlong = true;
      text.clear();
    }
  }
  return Status();
}

}  // namespace

void read_journal(FileSystem& fs, Reporter& reporter, const std::string& path,
                  const std::function<void(const JournalFields&)>& each) {
  const Reading reading{fs, reporter, path};
  std::unique_ptr<DirHandle> dir;
  Status code = open_journal_directory(fs, reporter, path, dir);
  if (!code.ok()) stop_unreadable(reading, "its directory cannot be opened: " + code.text());
  const std::string name = name_part(path);
  // The rotated journals found, NAME.1 first: each one's name and whether
  // it is compressed. Where both forms of one number stand, gzip was stopped
  // before it removed the plain file, which holds every record: that one is
  // read.
  std::vector<std::pair<std::string, bool>> rotated;
  for (int n = 1; n <= most_rotated_journals; ++n) {
    std::size_t before = rotated.size();
    for (bool compressed : {false, true}) {
      std::string rotated_name = name + "." + std::to_string(n) + (compressed ? ".gz" : "");
      std::unique_ptr<ByteReader> probe;
      code = fs.open_own_at(*dir, rotated_name, probe);
      if (!code.ok() && code.kind() == ErrorKind::not_found) continue;
      rotated.emplace_back(rotated_name, compressed);
      break;
    }
    if (rotated.size() == before) break;
  }
  for (auto file = rotated.rbegin(); file != rotated.rend(); ++file) {
    static_cast<void>(read_journal_file(reading, *dir, file->first, file->second, each));
  }
  code = read_journal_file(reading, *dir, name, false, each);
  if (!code.ok() && rotated.empty()) stop_unreadable(reading, journal_failure(code));
}

}  // namespace kelpie

// What the file system does the same on every system, over its primitives.
#include "platform/file_system.h"

#include "platform/move_by_copy.h"

#include <string>
#include <utility>

namespace kelpie {

namespace {

// Writes `text` to `file`, for a record file behind a line feed that ends
// a last line left without its end (a write cut short). Nothing is written
// when that last byte cannot be read.
int write_on_fresh_line(AppendFile& file, std::string_view text, AppendRule rule) {
  if (rule != AppendRule::own_records || text.empty()) return file.write(text);
  bool ended = true;
  if (int code = file.ends_line(ended)) return code;
  if (ended) return file.write(text);
  std::string fresh = "\n";
  fresh += text;
  return file.write(fresh);
}

// A file that append_kept_at holds open, with the identity it was opened
// as.
class KeptAppend : public KeptFile {
 public:
  KeptAppend(std::unique_ptr<AppendFile> opened, const FileStatus& status)
      : file(std::move(opened)), identity(status) {}
  ~KeptAppend() override { close(); }
  int close() override {
    if (!file) return 0;
    int code = file->close();
    file.reset();
    return code;
  }
  std::unique_ptr<AppendFile> file;
  const FileStatus identity;
};

// Appends as append_at describes, by an open, a write and a close; with
// `durable` what was written is synced before the close. A close can report
// a write the file system could not keep (NFS, a full quota): such a line
// is as lost as one whose write failed.
int append_once(FileSystem& fs, DirHandle& dir, const std::string& name, std::string_view text,
                AppendRule rule, bool durable) {
  std::unique_ptr<AppendFile> file;
  FileStatus status;
  if (int code = fs.open_append_at(dir, name, rule, file, status)) return code;
  int code = write_on_fresh_line(*file, text, rule);
  if (code == 0 && durable) code = file->sync();
  int closed = file->close();
  return code != 0 ? code : closed;
}

}  // namespace

bool FileSystem::list_directory(const std::string& dir, std::vector<ListedEntry>& entries) {
  entries.clear();
  std::unique_ptr<DirHandle> handle;
  return open_directory(dir, handle) == 0 && list_directory_at(*handle, entries) == 0;
}

int FileSystem::lock_directory(const std::string& dir, bool shared, LockNote& note) {
  note = LockNote{};
  std::unique_ptr<DirHandle> handle;
  if (int code = open_directory(dir, handle)) return code;
  return lock_directory_at(*handle, shared, note);
}

CopyOutcome FileSystem::copy_file(DirHandle& from_dir, const std::string& from_name, DirHandle& to_dir,
                                  const std::string& to_name, const std::string& older_name,
                                  const CopyGiveUp& give_up) {
  std::unique_ptr<CopySteps> steps;
  if (int code = copy_steps(from_dir, from_name, to_dir, to_name, older_name, steps)) return {code, 0};
  return move_by_copy(*steps, !older_name.empty(), {{}, {}, give_up});
}

int FileSystem::append_at(DirHandle& dir, const std::string& name, std::string_view text) {
  return append_once(*this, dir, name, text, AppendRule::any_file, false);
}

int FileSystem::append_durable_at(DirHandle& dir, const std::string& name, std::string_view text,
                                  AppendRule rule) {
  return append_once(*this, dir, name, text, rule, true);
}

int FileSystem::append_kept_at(DirHandle& dir, const std::string& name, std::string_view text,
                               std::unique_ptr<KeptFile>& kept, AppendRule rule) {
  if (!keeps_appended_files()) {
    kept.reset();
    return rule == AppendRule::any_file ? append_at(dir, name, text) : append_durable_at(dir, name, text, rule);
  }
  if (kept) {
    auto& held = static_cast<KeptAppend&>(*kept);
    FileStatus now;
    if (entry_status_at(dir, name, now) == 0 && now.regular && same_file(now, held.identity)) {
      int code = held.file->write(text);
      if (code != 0) kept.reset();
      return code;
    }
    // Renamed away, replaced or gone: what the name leads to now is
    // opened, as a first append opens it.
    int code = kept->close();
    kept.reset();
    if (code != 0) return code;
  }
  std::unique_ptr<AppendFile> file;
  FileStatus status;
  if (int code = open_append_at(dir, name, rule, file, status)) return code;
  if (int code = write_on_fresh_line(*file, text, rule)) return code;
  kept = std::make_unique<KeptAppend>(std::move(file), status);
  return 0;
}

}  // namespace kelpie

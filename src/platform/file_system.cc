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
Status write_on_fresh_line(AppendFile& file, std::string_view text, AppendRule rule) {
  if (rule != AppendRule::own_records || text.empty()) return file.write(text);
  bool ended = true;
  if (Status status = file.ends_line(ended); !status.ok()) return status;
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
  ~KeptAppend() override { static_cast<void>(close()); }
  Status close() override {
    if (!file) return Status();
    Status closed = file->close();
    file.reset();
    return closed;
  }
  std::unique_ptr<AppendFile> file;
  const FileStatus identity;
};

// Appends as append_at describes, by an open, a write and a close; with
// `durable` what was written is synced before the close. A close can report
// a write the file system could not keep (NFS, a full quota): such a line
// is as lost as one whose write failed.
Status append_once(FileSystem& fs, DirHandle& dir, const std::string& name, std::string_view text,
                   AppendRule rule, bool durable) {
  std::unique_ptr<AppendFile> file;
  FileStatus status;
  if (Status opened = fs.open_append_at(dir, name, rule, file, status); !opened.ok()) return opened;
  Status written = write_on_fresh_line(*file, text, rule);
  if (written.ok() && durable) written = file->sync();
  Status closed = file->close();
  return !written.ok() ? written : closed;
}

}  // namespace

Status FileSystem::list_directory(const std::string& dir, std::vector<ListedEntry>& entries) {
  entries.clear();
  std::unique_ptr<DirHandle> handle;
  if (Status opened = open_directory(dir, handle); !opened.ok()) return opened;
  return list_directory_at(*handle, entries);
}

Status FileSystem::lock_directory(const std::string& dir, bool shared, LockNote& note) {
  note = LockNote{};
  std::unique_ptr<DirHandle> handle;
  if (Status opened = open_directory(dir, handle); !opened.ok()) return opened;
  return lock_directory_at(*handle, shared, note);
}

CopyOutcome FileSystem::copy_file(DirHandle& from_dir, const std::string& from_name, DirHandle& to_dir,
                                  const std::string& to_name, const std::string& older_name,
                                  const CopyGiveUp& give_up) {
  std::unique_ptr<CopySteps> steps;
  if (Status made = copy_steps(from_dir, from_name, to_dir, to_name, older_name, steps); !made.ok()) return {made, Status()};
  return move_by_copy(*steps, !older_name.empty(), {{}, {}, give_up});
}

Status FileSystem::append_at(DirHandle& dir, const std::string& name, std::string_view text) {
  return append_once(*this, dir, name, text, AppendRule::any_file, false);
}

Status FileSystem::append_durable_at(DirHandle& dir, const std::string& name, std::string_view text,
                                     AppendRule rule) {
  return append_once(*this, dir, name, text, rule, true);
}

Status FileSystem::append_kept_at(DirHandle& dir, const std::string& name, std::string_view text,
                                  std::unique_ptr<KeptFile>& kept, AppendRule rule) {
  if (!keeps_appended_files()) {
    kept.reset();
    return rule == AppendRule::any_file ? append_at(dir, name, text) : append_durable_at(dir, name, text, rule);
  }
  if (kept) {
    auto& held = static_cast<KeptAppend&>(*kept);
    FileStatus now;
    if (entry_status_at(dir, name, now).ok() && now.regular && same_file(now, held.identity)) {
      Status written = held.file->write(text);
      if (!written.ok()) kept.reset();
      return written;
    }
    // Renamed away, replaced or gone: what the name leads to now is
    // opened, as a first append opens it.
    Status closed = kept->close();
    kept.reset();
    if (!closed.ok()) return closed;
  }
  std::unique_ptr<AppendFile> file;
  FileStatus status;
  if (Status opened = open_append_at(dir, name, rule, file, status); !opened.ok()) return opened;
  if (Status written = write_on_fresh_line(*file, text, rule); !written.ok()) return written;
  kept = std::make_unique<KeptAppend>(std::move(file), status);
  return Status();
}

}  // namespace kelpie

// The change watcher on Windows, over ReadDirectoryChangesW.
//
// Each watched directory gets a handle of its own (opened for listing only,
// sharing everything, so it keeps nobody from renaming or deleting
// anything) with one overlapped read always pending on it. A file is
// watched as its directory, filtered by the file's name folded as the
// system folds case; a file that another name may reach (a second hard
// link, a symbolic link or junction in its place) is not watched at all,
// since a write through that name is reported in another directory.
//
// When changes arrive: the system completes a pending read when the change
// is made, but the completion reaches this process asynchronously (on
// Windows as a kernel APC to the thread that issued the read; under wine
// the server relays its inotify events in its own loop, and may answer this
// thread's next request before it has read the event). take_events
// therefore first waits twice, alertably and without a timeout, which
// delivers every completion queued for the thread (the second wait any that
// the server queued while it answered the first), and only then looks at
// the reads. A read that completed is taken and armed again at once; the
// system keeps what changes meanwhile for the next read, which completes
// at once when anything was kept, so take_events looks again until no read
// has completed.
//
// What is not trusted: an overflow (ERROR_NOTIFY_ENUM_DIR, or a read that
// completes empty), any other failure of a read, and directories on a
// network drive, whose changes other machines make without this one's
// file system seeing them. The first two make take_events return false
// (the caller reads everything again); the last is never watched.
//
// Used only when asked for (KELPIE_WATCH set): that a completion is always
// delivered by the time take_events looks rests on how the system and wine
// deliver it, which nothing here can check (under wine a single wait once
// missed a deletion), and Windows documents that a change of a file's size
// or last write time is detected only when the file is written to the
// disk, so a write through a handle its writer keeps open may be reported
// late. Without it every look-up compares file status, which sees such a
// write at once.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/watcher.h"
#include "platform/win32_files.h"

namespace kelpie {

namespace {

// Everything that changes a directory's entries or the files in it.
constexpr DWORD change_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                                FILE_NOTIFY_CHANGE_SECURITY;

// The changes one read can hold before the system reports an overflow:
// about a hundred short names. A directory whose changes outrun it is read
// again whole, as after any overflow.
constexpr DWORD read_size = 4096;

// How many times take_events looks for completed reads before it takes a
// stream of changes that never ends for an overflow.
constexpr int max_passes = 64;

// True when `path` (in the \\?\ form) lies on a network drive or share.
bool on_network(const std::wstring& path) {
  std::wstring rest = path.rfind(L"\\\\?\\", 0) == 0 ? path.substr(4) : path;
  if (rest.rfind(L"UNC\\", 0) == 0 || rest.rfind(L"\\\\", 0) == 0) return true;
  if (rest.size() < 2 || rest[1] != L':') return true;  // cannot tell: not watched
  std::wstring root = rest.substr(0, 2) + L"\\";
  UINT type = GetDriveTypeW(root.c_str());
  return type == DRIVE_REMOTE || type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR;
}

// One watched directory.
struct Directory {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  alignas(DWORD) char buffer[read_size];
  bool pending = false;
  std::vector<int> whole;                        // watches of the directory itself
  std::unordered_map<std::string, int> files;    // watches of one file, by folded name

  ~Directory() {
    if (handle == INVALID_HANDLE_VALUE) return;
    CancelIoEx(handle, &overlapped);
    // The read must have ended before its buffer goes.
    DWORD ignored = 0;
    if (pending) GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
    CloseHandle(handle);
  }

  bool arm() {
    overlapped = OVERLAPPED{};
    pending = ReadDirectoryChangesW(handle, buffer, read_size, FALSE, change_filter, nullptr,
                                    &overlapped, nullptr) != 0;
    return pending;
  }
};

class Win32Watcher : public ChangeWatcher {
 public:
  int watch_directory(const std::string& dir) override { return watch_whole(dir); }
  int watch_entries(const std::string& dir) override { return watch_whole(dir); }

  int watch_file(const std::string& path) override {
    std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos || cut + 1 == path.size()) return -1;
    std::string name = path.substr(cut + 1);
    if (reached_otherwise(path)) return -1;
    Directory* dir = directory(path.substr(0, cut + 1));
    if (dir == nullptr) return -1;
    std::string folded = fold_case(name);
    auto found = dir->files.find(folded);
    if (found != dir->files.end()) return found->second;
    int id = next_id_++;
    dir->files.emplace(folded, id);
    owners_[id] = dir;
    return id;
  }

  void unwatch(int watch) override {
    auto owner = owners_.find(watch);
    if (owner == owners_.end()) return;
    Directory* dir = owner->second;
    owners_.erase(owner);
    std::erase(dir->whole, watch);
    std::erase_if(dir->files, [watch](const auto& entry) { return entry.second == watch; });
    if (!dir->whole.empty() || !dir->files.empty()) return;
    for (auto it = dirs_.begin(); it != dirs_.end(); ++it) {
      if (it->second.get() == dir) {
        dirs_.erase(it);
        break;
      }
    }
  }

  bool take_events(std::vector<WatchEvent>& events) override {
    // A read armed again completes at once with what the system kept
    // meanwhile, and that completion too is delivered only by a wait: the
    // reads are taken until a pass finds none completed. A flood of changes
    // that keeps them completing is taken for an overflow.
    for (int pass = 0; pass < max_passes; ++pass) {
      SleepEx(0, TRUE);  // delivers every completion queued for this thread
      SleepEx(0, TRUE);
      bool taken = false;
      for (auto& entry : dirs_) {
        Directory& dir = *entry.second;
        if (!dir.pending) return false;  // a read that could not be armed
        if (!HasOverlappedIoCompleted(&dir.overlapped)) continue;
        DWORD size = 0;
        bool read = GetOverlappedResult(dir.handle, &dir.overlapped, &size, FALSE) != 0;
        dir.pending = false;
        // An overflow (ERROR_NOTIFY_ENUM_DIR, or nothing kept) or a failure.
        if (!read || size == 0) return false;
        taken_.assign(dir.buffer, dir.buffer + size);
        if (!dir.arm()) return false;
        unpack(dir, taken_, events);
        taken = true;
      }
      if (!taken) return true;
    }
    return false;
  }

 private:
  int watch_whole(const std::string& dir) {
    Directory* watched = directory(dir);
    if (watched == nullptr) return -1;
    int id = next_id_++;
    watched->whole.push_back(id);
    owners_[id] = watched;
    return id;
  }

  // The directory `path` (ending in a separator), watched from now on; null
  // when it cannot be.
  Directory* directory(const std::string& path) {
    std::string key = fold_case(path);
    auto found = dirs_.find(key);
    if (found != dirs_.end()) return found->second.get();
    std::wstring wide;
    if (!system_path(path, wide) || on_network(wide)) return nullptr;
    auto dir = std::make_unique<Directory>();
    dir->handle = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                              nullptr);
    if (dir->handle == INVALID_HANDLE_VALUE || !dir->arm()) return nullptr;
    return dirs_.emplace(key, std::move(dir)).first->second.get();
  }

  // True when the file `path` is a reparse point or has a second hard link:
  // a change through its other name is reported in another directory.
  static bool reached_otherwise(const std::string& path) {
    std::wstring wide;
    if (!system_path(path, wide)) return true;
    HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // Not there (yet): its directory's watch tells when a file comes.
      DWORD code = GetLastError();
      return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool other = !GetFileInformationByHandle(file, &info) ||
                 (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1;
    CloseHandle(file);
    return other;
  }

  // Turns the records of one read into events: each for every watch of the
  // directory, and for the watch of the file it names.
  static void unpack(const Directory& dir, const std::vector<char>& data, std::vector<WatchEvent>& events) {
    std::size_t at = 0;
    for (;;) {
      if (at + sizeof(FILE_NOTIFY_INFORMATION) > data.size()) return;
      FILE_NOTIFY_INFORMATION record;
      std::memcpy(&record, data.data() + at, sizeof record);
      std::size_t name_at = at + offsetof(FILE_NOTIFY_INFORMATION, FileName);
      if (name_at + record.FileNameLength > data.size()) return;
      std::wstring wide(record.FileNameLength / sizeof(WCHAR), L'\0');
      std::memcpy(wide.data(), data.data() + name_at, wide.size() * sizeof(WCHAR));
      std::string name = from_system(wide);
      // The system may report a name by its short (8.3) form, which always
      // holds a '~': such a name may be any entry's.
      bool short_form = name.find('~') != std::string::npos;
      for (int id : dir.whole) events.push_back(WatchEvent{id, short_form ? std::string() : name, false});
      bool gone = record.Action == FILE_ACTION_REMOVED || record.Action == FILE_ACTION_RENAMED_OLD_NAME;
      if (short_form) {
        for (const auto& file : dir.files) events.push_back(WatchEvent{file.second, std::string(), false});
      } else if (auto file = dir.files.find(fold_case(name)); file != dir.files.end()) {
        events.push_back(WatchEvent{file->second, std::string(), gone});
      }
      if (record.NextEntryOffset == 0) return;
      at += record.NextEntryOffset;
    }
  }

  std::map<std::string, std::unique_ptr<Directory>> dirs_;  // by folded path
  std::unordered_map<int, Directory*> owners_;             // watch id to its directory
  std::vector<char> taken_;                                // one read's records, kept to reuse
  int next_id_ = 1;
};

}  // namespace

std::unique_ptr<ChangeWatcher> make_system_change_watcher() {
  if (watching_turned_off() || !watching_forced()) return nullptr;
  return std::make_unique<Win32Watcher>();
}

}  // namespace kelpie

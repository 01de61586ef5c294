// The file system on Windows. Names are UTF-8 inside the program and UTF-16
// at every call; error numbers are the system's own (GetLastError).
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/move_by_copy.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "platform/win32_files.h"

namespace kelpie {

namespace {

// Closes a handle at the end of its scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// The error of a path that cannot cross to the system (not UTF-8).
constexpr DWORD bad_path_error = ERROR_NO_UNICODE_TRANSLATION;

class HandleReader : public ByteReader {
 public:
  explicit HandleReader(HANDLE handle) : handle_(handle) {}
  long read(char* buffer, std::size_t size) override {
    DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(handle_.get(), buffer, wanted, &got, nullptr)) {
      error_ = static_cast<int>(GetLastError());
      return -1;
    }
    return static_cast<long>(got);
  }
  Status error() const override { return Status::of(error_); }
  HANDLE handle() const { return handle_.get(); }

 private:
  Handle handle_;
  int error_ = 0;
};

bool write_all(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);  // no progress: never spin
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

EntryKind kind_of(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::unknown;  // as what it points to
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::regular;
}

ListedEntry listed(const WIN32_FIND_DATAW& data) {
  ListedEntry entry;
  entry.name = from_system(data.cFileName);
  DWORD attributes = data.dwFileAttributes;
  entry.kind = kind_of(attributes);
  entry.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  entry.system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
  entry.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  entry.archive = (attributes & FILE_ATTRIBUTE_ARCHIVE) != 0;
  return entry;
}

// A handle for looking at `path` (a file or a directory, links followed).
HANDLE open_for_status(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Nanoseconds since 1970 of a Windows time (100 ns units since 1601).
std::int64_t unix_ns(std::int64_t ticks_since_1601) {
  constexpr std::int64_t ticks_1601_to_1970 = 116444736000000000LL;
  return (ticks_since_1601 - ticks_1601_to_1970) * 100;
}

// The size and the times that tell whether a file changed since it was
// read: the last write, and the change time, which also moves when the file
// is renamed over or its attributes change. Where the change time cannot be
// had, the times stay unknown and every comparison says "changed".
void fill_times(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, FileStatus& out) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.modified_ns = unix_ns(basic.LastWriteTime.QuadPart);
  out.changed_ns = unix_ns(basic.ChangeTime.QuadPart);
  out.times_known = true;
}

// Marks in the device's upper half an identity that the system did not
// give: no real file id reaches that far.
constexpr std::uint64_t made_identity = 0xFFFFFFFF00000000ull;

// An identity for a file whose id the system does not tell (a network
// redirector reports 0): its final path, which two handles of one file share
// and two files never do, hashed; else a number no other status gets, so
// that it never equals anything.
std::uint64_t identity_without_id(HANDLE handle) {
  std::wstring path(32768, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
  if (length == 0 || length >= path.size()) {
    static std::uint64_t unique = 0;
    return ++unique | 1ull << 63;
  }
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a, over the path in UTF-16
  for (DWORD i = 0; i < length; ++i) {
    hash ^= static_cast<std::uint16_t>(path[i]);
    hash *= 1099511628211ull;
  }
  return hash & ~(1ull << 63);
}

// The file's identity: the volume's serial number and the 128-bit file id
// (which ReFS needs: its 64-bit index is not unique). The id's upper half
// goes beside the 32-bit serial in `device`; an id of 0, or one too wide
// for that, is no identity (see identity_without_id). Where the system has
// no 128-bit ids, the 64-bit index serves, 0 again meaning none.
void fill_identity(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, FileStatus& out) {
  std::uint64_t serial = info.dwVolumeSerialNumber;
  FILE_ID_INFO id;
  std::uint64_t low = 0, high = 0;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::memcpy(&low, id.FileId.Identifier, sizeof low);
    std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
  } else {
    low = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  if ((low != 0 || high != 0) && (high >> 32) == 0) {
    out.device = serial | high << 32;
    out.inode = low;
  } else {
    out.device = serial | made_identity;
    out.inode = identity_without_id(handle);
  }
}

DWORD fill_status(HANDLE handle, FileStatus& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return GetLastError();
  out.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.regular = !out.directory && GetFileType(handle) == FILE_TYPE_DISK;
  out.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  fill_identity(handle, info, out);
  fill_times(handle, info, out);
  return 0;
}

// True when the open `handle` is a reparse point (a symbolic link or a
// junction) itself.
// Puts a line end ahead of `line` when the last line of the file `handle`
// (open for reading and appending) lacks its end, as a write cut short
// leaves it. Returns 0, or the error of reading its last byte.
DWORD end_cut_line(HANDLE handle, std::string& line) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return GetLastError();
  if (size.QuadPart == 0) return 0;
  OVERLAPPED at{};
  auto last = static_cast<std::uint64_t>(size.QuadPart - 1);
  at.Offset = static_cast<DWORD>(last & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(last >> 32);
  char byte = '\n';
  DWORD got = 0;
  if (!ReadFile(handle, &byte, 1, &got, &at)) return GetLastError();
  if (got == 1 && byte != '\n') line.insert(0, "\r\n");
  return 0;
}

bool is_reparse_point(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

DWORD status_of(const std::string& path, FileStatus& out) {
  std::wstring wide;
  if (!system_path(path, wide)) return bad_path_error;
  Handle handle(open_for_status(wide));
  if (!handle.valid()) return GetLastError();
  return fill_status(handle.get(), out);
}

// The size and times of the file `path` as they are now, asked of the
// system by name (NtQueryFullAttributesFile): no handle of this process
// stands open on the file meanwhile, which would make a mailer's
// MoveFileExW over it fail with "access denied". The identity stays as in
// `out`. Falls back to a status through a handle where the call is missing
// or fails.
DWORD status_by_name(const std::string& path, FileStatus& out) {
  using Query = LONG(NTAPI*)(POBJECT_ATTRIBUTES, PFILE_NETWORK_OPEN_INFORMATION);
  static const Query query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryFullAttributesFile")));
  std::wstring wide;
  if (!system_path(path, wide)) return bad_path_error;
  // The system's own form of a \\?\ path is \??\.
  if (query == nullptr || wide.rfind(L"\\\\?\\", 0) != 0) return status_of(path, out);
  wide[1] = L'?';
  if (wide.size() * sizeof(wchar_t) > 0xFFFE) return status_of(path, out);
  UNICODE_STRING name;
  name.Buffer = wide.data();
  name.Length = name.MaximumLength = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  FILE_NETWORK_OPEN_INFORMATION info;
  // A failure is told in the system's own words by the status through a
  // handle, which fails the same way.
  if (query(&attributes, &info) < 0) return status_of(path, out);
  out.directory = (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.read_only = (info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  out.size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
  out.modified_ns = unix_ns(info.LastWriteTime.QuadPart);
  out.changed_ns = unix_ns(info.ChangeTime.QuadPart);
  out.times_known = true;
  return 0;
}

DWORD open_file(const std::string& path, std::unique_ptr<ByteReader>& file) {
  file.reset();
  std::wstring wide;
  if (!system_path(path, wide)) return bad_path_error;
  // Shared for writing and deleting: the mailer may hold a flow file open.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  file = std::make_unique<HandleReader>(handle);
  return 0;
}

// Opens `path` into `file` when it is a directory, by a handle for its
// attributes only (reads from it fail). Returns whether it did.
bool open_directory_reader(const std::string& path, std::unique_ptr<ByteReader>& file) {
  std::wstring wide;
  if (!system_path(path, wide)) return false;
  Handle handle(open_for_status(wide));
  FileStatus status;
  if (!handle.valid() || fill_status(handle.get(), status) != 0 || !status.directory) return false;
  file = std::make_unique<HandleReader>(handle.release());
  return true;
}

// Every entry of the directory `dir` (a path ending in a separator, or
// empty) that the system matches with `name_pattern`.
DWORD list_into(const std::string& dir, std::vector<ListedEntry>& entries,
                const std::string& name_pattern = "*") {
  entries.clear();
  std::wstring pattern;
  if (!system_path(dir + name_pattern, pattern)) return bad_path_error;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? 0 : code;  // an empty drive root
  }
  do {
    entries.push_back(listed(data));
  } while (FindNextFileW(find, &data));
  DWORD code = GetLastError();
  FindClose(find);
  if (code == ERROR_NO_MORE_FILES) return 0;
  entries.clear();
  return code;
}

// An open directory: its handle, held without delete sharing so that the
// directory can be neither renamed nor removed while the program holds it,
// and the full path it was opened by, in
// the \\?\ form, through which names inside it are reached: the system's
// calls that rename and copy take paths, and this path goes on leading to
// the held directory.
class Win32Dir : public DirHandle {
 public:
  Win32Dir(HANDLE handle, std::string full_path) : path(std::move(full_path)), handle_(handle) {}
  HANDLE handle() const { return handle_.get(); }
  const std::string path;  ///< ends in '\\'

 private:
  Handle handle_;
};

Win32Dir& win32_dir(DirHandle& dir) { return static_cast<Win32Dir&>(dir); }

DWORD open_dir(const std::string& path, std::unique_ptr<DirHandle>& dir) {
  dir.reset();
  std::wstring wide;
  if (!system_path(path.empty() ? std::string(".") : path, wide)) return bad_path_error;
  Handle handle(CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return GetLastError();
  FileStatus status;
  if (DWORD code = fill_status(handle.get(), status)) return code;
  if (!status.directory) return ERROR_DIRECTORY;
  // The full path that was opened: the handle keeps the directory from being
  // renamed or removed, so the path goes on leading to it.
  std::string full = from_system(wide);
  if (full.back() != '\\') full += '\\';
  dir = std::make_unique<Win32Dir>(handle.release(), full);
  return 0;
}

// What a run asks of a lock's mutex: to wait for it and to release it,
// nothing more, so that a mutex that another user's run made opens.
constexpr DWORD mutex_rights = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// A mutex this run makes lets every user of the machine take it (a service
// account's run and a user's exclude each other); its maker keeps the rest.
class EveryoneMayTake {
 public:
  EveryoneMayTake() {
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1,
                                                             &descriptor_, nullptr)) {
      attributes_.lpSecurityDescriptor = descriptor_;
    }
  }
  ~EveryoneMayTake() { LocalFree(descriptor_); }
  EveryoneMayTake(const EveryoneMayTake&) = delete;
  EveryoneMayTake& operator=(const EveryoneMayTake&) = delete;
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// A named mutex in the global namespace, which every session sees (a
// mailer's event may run in another session than a sysop's console). One
// that exists and denies this user is held by another: ERROR_LOCK_VIOLATION.
// Only where none exists and this user may not make global objects, the
// session's own namespace serves.
HANDLE named_mutex(const std::wstring& name) {
  EveryoneMayTake everyone;
  std::wstring global = L"Global\\" + name;
  HANDLE mutex = CreateMutexExW(everyone.get(), global.c_str(), 0, mutex_rights);
  if (mutex || GetLastError() != ERROR_ACCESS_DENIED) return mutex;
  mutex = OpenMutexW(mutex_rights, FALSE, global.c_str());
  if (mutex) return mutex;
  if (GetLastError() == ERROR_ACCESS_DENIED) {
    SetLastError(ERROR_LOCK_VIOLATION);
    return nullptr;
  }
  return CreateMutexExW(everyone.get(), (L"Local\\" + name).c_str(), 0, mutex_rights);
}

// How many shared locks one directory can carry at once.
constexpr int lock_slots = 8;

// The mutexes that make up one directory's lock.
struct HeldLock {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::vector<HANDLE> mutexes;
};

void release(HeldLock& lock) {
  for (HANDLE mutex : lock.mutexes) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  lock.mutexes.clear();
}

// Removes a file that this program made, read-only or not.
void remove_own_file(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

// The code for an entry to be moved that is no regular file: a reparse
// point (a symbolic link or a junction) is never followed, and anything else
// that is no file on a disk is refused.
DWORD not_regular_code(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_CANT_ACCESS_FILE;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_INVALID_PARAMETER;
  if (GetFileType(handle) != FILE_TYPE_DISK) return ERROR_INVALID_PARAMETER;
  return 0;
}

// Opens the source of a move for reading and deleting, shared only for
// reading: a file that another program has open for writing is refused
// (ERROR_SHARING_VIOLATION), and while the handle is open nobody can write,
// rename or delete it. A reparse point is opened as itself and refused.
DWORD open_source(const std::wstring& path, Handle& source) {
  source.reset(CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT |
                               FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr));
  if (!source.valid()) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(source.get(), &info)) return GetLastError();
  return not_regular_code(source.get(), info);
}

// `path` in the system's \\?\ form as the native calls take it (\??\).
std::wstring native_path(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + path.substr(4);
  return path;
}

// Renames the open file `handle` to `to` (in the \\?\ form), replacing a
// file of that name only when `replace`. Returns 0, or ERROR_ALREADY_EXISTS
// when the name is taken, ERROR_NOT_SAME_DEVICE across volumes.
DWORD rename_open(HANDLE handle, const std::wstring& to, bool replace) {
  std::wstring name = native_path(to);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), info->FileNameLength);
  if (!SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return GetLastError();
  }
  return 0;
}

// Deletes the open file `handle` when it is closed, or with `keep` no more.
// A read-only file is not deleted (ERROR_ACCESS_DENIED).
DWORD delete_on_close(HANDLE handle, bool keep = false) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = keep ? FALSE : TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) ? 0 : GetLastError();
}

// The steps of a move by copy on Windows (see move_by_copy). The bytes go
// into a hidden temporary file in the target's directory, written through,
// which takes the target's name only when it is complete (then replacing the
// older file of that name, when there is one to replace). The source stays
// open without write or delete sharing from before the first byte is read
// until it is deleted, so it cannot change meanwhile and needs no claim.
// Whatever fails, nothing is left behind but the untouched source: the
// temporary file is marked for deletion from its creation, and the system
// deletes it when its handle closes, also when the process is killed; the
// mark is cleared only just before the file is named through that handle.
// That handle, which shares nothing, stays open until the source is
// deleted, so no other process can remove or rename the named copy before
// the source goes; the source goes only when the copy, asked through the
// handle, stands with its name and is not marked for deletion.
class Win32CopySteps : public CopySteps {
 public:
  Win32CopySteps(const std::string& from, const std::string& to, bool replace)
      : from_(from), to_(to), replace_(replace) {}
  ~Win32CopySteps() override {
    copy_.reset();
    if (!temp_.empty() && !marked_) remove_own_file(temp_);
  }
  Win32CopySteps(const Win32CopySteps&) = delete;
  Win32CopySteps& operator=(const Win32CopySteps&) = delete;

  Status hold_source() override {
    if (!system_path(from_, wide_from_) || !system_path(to_, wide_to_)) return Status::of(bad_path_error);
    if (DWORD code = open_source(wide_from_, source_)) return code_status(code);
    if (!GetFileInformationByHandle(source_.get(), &before_)) return last_status();
    return {};
  }

  Status target_free() override {
    if (!replace_ && GetFileAttributesW(wide_to_.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return code_status(ERROR_FILE_EXISTS);
    }
    return {};
  }

  Status open_copy() override {
    std::wstring dir;
    if (!system_path(directory_part(to_), dir)) return Status::of(bad_path_error);
    // A hidden name, which every directory search passes over.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::wstring name = dir + std::wstring(copy_prefix.begin(), copy_prefix.end()) +
                          std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(attempt);
      copy_.reset(CreateFileW(name.c_str(), GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH, nullptr));
      if (copy_.valid()) {
        temp_ = name;
        // Where the file system cannot mark it, it is deleted by its name
        // when the copy fails, as the destructor does.
        marked_ = delete_on_close(copy_.get()) == 0;
        return {};
      }
      if (GetLastError() != ERROR_FILE_EXISTS) return last_status();
    }
    return code_status(ERROR_FILE_EXISTS);
  }

  // A count other than the size held means the file changed after all.
  Status copy_bytes(std::uint64_t& copied) override {
    static thread_local char buffer[1 << 16];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(source_.get(), buffer, sizeof buffer, &got, nullptr)) return last_status();
      if (got == 0) break;
      if (!write_all(copy_.get(), buffer, got)) return last_status();
      copied += got;
    }
    std::uint64_t size = (static_cast<std::uint64_t>(before_.nFileSizeHigh) << 32) | before_.nFileSizeLow;
    return copied == size ? Status() : code_status(ERROR_SHARING_VIOLATION);
  }

  // The copy keeps the source's modification time, and is on the disk
  // before it is named. Once named, it gets the source's read-only and
  // archive attributes and loses the temporary hidden one.
  Status seal_copy() override {
    FILE_BASIC_INFO info{};
    info.LastWriteTime.LowPart = before_.ftLastWriteTime.dwLowDateTime;
    info.LastWriteTime.HighPart = static_cast<LONG>(before_.ftLastWriteTime.dwHighDateTime);
    if (!SetFileInformationByHandle(copy_.get(), FileBasicInfo, &info, sizeof info)) return last_status();
    if (!FlushFileBuffers(copy_.get())) return last_status();
    return {};
  }

  // The source is held without write sharing: it cannot have changed.
  Status source_unchanged(std::uint64_t) override { return {}; }
  // The copy is named once, by name_copy.
  Status stage_copy() override { return {}; }
  // Nobody can open the held source for writing or deleting.
  Status claim_source() override { return {}; }
  void unstage_copy() override {}

  // The copy, still marked for deletion until now, goes when the destructor
  // closes its handle (or is removed by name when the mark could not be set).
  Status name_copy() override {
    if (marked_) {
      if (DWORD code = delete_on_close(copy_.get(), /*keep=*/true)) return code_status(code);
      marked_ = false;
    }
    if (DWORD code = rename_open(copy_.get(), wide_to_, replace_)) {
      marked_ = delete_on_close(copy_.get()) == 0;
      return code_status(code == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : code);
    }
    temp_.clear();
    // Read-only only once it is named: a file marked for deletion must not be.
    DWORD kept = before_.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    FILE_BASIC_INFO info{};
    info.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(copy_.get(), FileBasicInfo, &info, sizeof info);
    return {};
  }

  // The copy was written through.
  Status sync_target() override { return {}; }

  bool unname_copy() override {
    marked_ = delete_on_close(copy_.get()) == 0;
    return marked_;
  }

  // A copy marked for deletion fails the copy; one that cannot be asked
  // keeps the source beside it.
  Status copy_stands(bool& lost) override {
    lost = false;
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(copy_.get(), FileStandardInfo, &info, sizeof info)) {
      return last_status();
    }
    lost = info.DeletePending || info.NumberOfLinks == 0;
    return lost ? code_status(ERROR_FILE_NOT_FOUND) : Status();
  }

  Status delete_source() override {
    DWORD code = delete_on_close(source_.get());
    if (!CloseHandle(source_.release()) && code == 0) code = GetLastError();
    return code_status(code);
  }

  // Nobody can remove or rename the copy while its handle, which shares
  // nothing, is open.
  bool copy_still_named() override { return true; }
  Status write_back(std::string&) override { return code_status(ERROR_NOT_SUPPORTED); }
  Status sync_source() override { return {}; }

 private:
  static Status code_status(DWORD code) { return Status::of(static_cast<int>(code)); }
  static Status last_status() { return code_status(GetLastError()); }

  const std::string from_;
  const std::string to_;
  const bool replace_;
  std::wstring wide_from_, wide_to_;
  BY_HANDLE_FILE_INFORMATION before_{};
  Handle source_;
  Handle copy_;
  std::wstring temp_;
  bool marked_ = false;  // the system deletes the temporary file when copy_ closes
};

// A file opened for appending. The log's lines end in CR LF.
class HandleAppendFile : public AppendFile {
 public:
  explicit HandleAppendFile(HANDLE handle) : handle_(handle) {}

  Status ends_line(bool& ended) override {
    std::string probe;
    DWORD code = end_cut_line(handle_.get(), probe);
    ended = probe.empty();
    return Status::of(static_cast<int>(code));
  }
  Status write(std::string_view text) override {
    bool after_cr = false;
    std::string line = with_crlf(text, after_cr);
    return Status::of(write_all(handle_.get(), line.data(), line.size()) ? 0 : static_cast<int>(GetLastError()));
  }
  Status sync() override { return Status::of(FlushFileBuffers(handle_.get()) ? 0 : static_cast<int>(GetLastError())); }
  Status close() override {
    if (!handle_.valid()) return Status();
    return Status::of(CloseHandle(handle_.release()) ? 0 : static_cast<int>(GetLastError()));
  }

 private:
  Handle handle_;
};

class Win32FileSystem : public FileSystem {
 public:
  Win32FileSystem() = default;
  Win32FileSystem(const Win32FileSystem&) = delete;
  Win32FileSystem& operator=(const Win32FileSystem&) = delete;
  ~Win32FileSystem() override {
    for (HeldLock& lock : locks_) release(lock);
  }

  Status status(const std::string& path, FileStatus& out) override {
    return Status::of(static_cast<int>(status_of(path, out)));
  }

  // The reason of a failure stays the last error too, for last_system_error.
  Status open_read(const std::string& path, std::unique_ptr<ByteReader>& file) override {
    DWORD code = open_file(path, file);
    if (code != 0) SetLastError(code);
    return Status::of(static_cast<int>(code));
  }

  // No user has root's power here, so no other user's power is checked: the
  // file opens as open_read opens it.
  Status open_read_trusted(const std::string& path, std::unique_ptr<ByteReader>& file,
                           ForeignPath& found) override {
    found = ForeignPath{};
    return Status::of(static_cast<int>(open_file(path, file)));
  }

  Status open_directory(const std::string& path, std::unique_ptr<DirHandle>& dir) override {
    return Status::of(static_cast<int>(open_dir(path, dir)));
  }

  Status open_directory_at(DirHandle& parent, const std::string& name,
                           std::unique_ptr<DirHandle>& dir) override {
    dir.reset();
    if (name.empty()) return Status::of(ERROR_FILE_NOT_FOUND);  // never the parent itself
    return Status::of(static_cast<int>(open_dir(win32_dir(parent).path + name, dir)));
  }

  Status list_directory_at(DirHandle& dir, std::vector<ListedEntry>& entries) override {
    return Status::of(static_cast<int>(list_into(win32_dir(dir).path, entries)));
  }

  bool folds_case() const override { return true; }

  // The name as the search's pattern: the system matches it in any case,
  // without reading the whole directory.
  Status list_named(DirHandle& dir, const std::string& name, std::vector<ListedEntry>& entries) override {
    entries.clear();
    if (name.empty()) return Status();
    return Status::of(static_cast<int>(list_into(win32_dir(dir).path, entries, name)));
  }

  Status status_at(DirHandle& dir, const std::string& name, FileStatus& out) override {
    if (name.empty()) return Status::of(ERROR_FILE_NOT_FOUND);
    return Status::of(static_cast<int>(status_of(win32_dir(dir).path + name, out)));
  }

  Status status_in_place_at(DirHandle& dir, const std::string& name, const FileStatus& known,
                            FileStatus& out) override {
    if (name.empty()) return Status::of(ERROR_FILE_NOT_FOUND);
    out = known;
    return Status::of(static_cast<int>(status_by_name(win32_dir(dir).path + name, out)));
  }

  // The full path the directory was opened by: while it is held it can be
  // neither renamed nor removed, so the path goes on leading to it.
  std::string watch_path(DirHandle& dir) override { return win32_dir(dir).path; }

  Status directory_status(DirHandle& dir, FileStatus& out) override {
    return Status::of(static_cast<int>(fill_status(win32_dir(dir).handle(), out)));
  }

  // By the path it was opened by, which leads to it while it is held. The
  // size is the one known: what a directory's size says differs between
  // the two calls, and its times tell every change of its entries.
  Status directory_status_in_place(DirHandle& dir, const FileStatus& known, FileStatus& out) override {
    out = known;
    // Named without its last separator, but for a drive's root.
    std::string path = win32_dir(dir).path;
    if (path.size() > 1 && path[path.size() - 2] != ':') path.pop_back();
    if (DWORD code = status_by_name(path, out)) return Status::of(static_cast<int>(code));
    out.size = known.size;
    return Status();
  }

  // No file is held: a handle open on a flow file, even one that shares
  // every access, can keep its name taken ("delete pending", where the file
  // system does not unlink at once) after the mailer deletes it, and a new
  // flow file of that name could not be made until the run ends. The
  // status is taken by name instead.
  std::unique_ptr<HeldFile> hold_read_file(std::unique_ptr<ByteReader>&) override { return nullptr; }

  Status held_status(HeldFile&, FileStatus&) override { return Status::of(ERROR_INVALID_HANDLE); }

  Status open_read_at(DirHandle& dir, const std::string& name,
                      std::unique_ptr<ByteReader>& file) override {
    file.reset();
    if (name.empty()) return Status::of(ERROR_FILE_NOT_FOUND);
    return Status::of(static_cast<int>(open_file(win32_dir(dir).path + name, file)));
  }

  // Windows lets only administrators (or developer mode) make symbolic
  // links, so a link here never widens what the process can reach: it is
  // followed, and what opened is told by its own handle.
  Status open_checked_at(DirHandle& dir, const std::string& name, OpenedFile& opened) override {
    opened = OpenedFile{};
    if (name.empty()) return Status::of(ERROR_FILE_NOT_FOUND);
    std::unique_ptr<ByteReader> file;
    std::string path = win32_dir(dir).path + name;
    DWORD code = open_file(path, file);
    // A directory refuses to open for reading; opened for its attributes
    // instead, it tells what it is and fails at its first read, as on POSIX.
    if (code == ERROR_ACCESS_DENIED && open_directory_reader(path, file)) code = 0;
    if (code != 0) return Status::of(static_cast<int>(code));
    if ((code = fill_status(static_cast<HandleReader&>(*file).handle(), opened.status)) != 0) {
      return Status::of(static_cast<int>(code));
    }
    opened.reader = std::move(file);
    return Status();
  }

  // A shared lock holds one of the directory's slots, an exclusive one holds
  // them all, so they exclude each other and shared ones do not. The slots
  // are named mutexes for the directory's volume and file index (two paths
  // to one directory are one lock); the system releases a mutex whose owner
  // dies.
  Status lock_directory_at(DirHandle& dir, bool shared, LockNote& note) override {
    note = LockNote{};
    FileStatus status;
    if (DWORD code = fill_status(win32_dir(dir).handle(), status)) return Status::of(static_cast<int>(code));
    return Status::of(lock_identity(status, shared));
  }

  Status hold_shared_lock(DirHandle&, long) override { return Status(); }

  // Locks the directory whose status is `status`, as lock_directory_at says.
  int lock_identity(const FileStatus& status, bool shared) {
    for (const HeldLock& held : locks_) {
      if (held.device == status.device && held.inode == status.inode) return 0;
    }
    HeldLock lock{status.device, status.inode, {}};
    std::wstring base = L"kelpie-lock-" + std::to_wstring(status.device) + L"-" +
                        std::to_wstring(status.inode) + L"-";
    for (int slot = 0; slot < lock_slots; ++slot) {
      HANDLE mutex = named_mutex(base + std::to_wstring(slot));
      if (!mutex && GetLastError() == ERROR_LOCK_VIOLATION && shared) continue;  // a slot taken
      if (!mutex) {
        DWORD code = GetLastError();
        release(lock);
        return static_cast<int>(code);
      }
      DWORD wait = WaitForSingleObject(mutex, 0);
      if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        lock.mutexes.push_back(mutex);
        if (shared) break;
        continue;
      }
      CloseHandle(mutex);
      if (!shared) {
        release(lock);
        return ERROR_LOCK_VIOLATION;
      }
    }
    if (lock.mutexes.empty()) return ERROR_LOCK_VIOLATION;  // every slot is taken
    locks_.push_back(std::move(lock));
    return 0;
  }

  Status entry_status_at(DirHandle& dir, const std::string& name, FileStatus& out) override {
    if (name.empty()) return Status::of(ERROR_FILE_NOT_FOUND);
    std::wstring wide;
    if (!system_path(win32_dir(dir).path + name, wide)) return Status::of(bad_path_error);
    Handle handle(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return Status::of(static_cast<int>(GetLastError()));
    if (DWORD code = fill_status(handle.get(), out)) return Status::of(static_cast<int>(code));
    out.link = is_reparse_point(handle.get());
    if (out.link) out.regular = false;
    return Status();
  }

  // The record file itself, never a reparse point in its place. Windows has
  // no owner of the POSIX kind to hold the file to (see
  // only_root_can_change): what its ACL lets others do is the system's
  // administrators' business.
  Status open_own_at(DirHandle& dir, const std::string& name, std::unique_ptr<ByteReader>& file) override {
    file.reset();
    if (name.empty()) return Status::of(ERROR_FILE_NOT_FOUND);
    std::wstring wide;
    if (!system_path(win32_dir(dir).path + name, wide)) return Status::of(static_cast<int>(bad_path_error));
    Handle handle(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return Status::of(static_cast<int>(GetLastError()));
    if (is_reparse_point(handle.get())) return Status::of(ERROR_CANT_RESOLVE_FILENAME);
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) return Status::of(ERROR_BAD_FILE_TYPE);
    file = std::make_unique<HandleReader>(handle.release());
    return Status();
  }

  // The reparse point itself is opened, never what it leads to: a link in
  // the log's place is refused rather than followed. No status is taken:
  // no appended file is kept open.
  Status open_append_at(DirHandle& dir, const std::string& name, AppendRule rule,
                        std::unique_ptr<AppendFile>& file, FileStatus&) override {
    file.reset();
    if (name.empty()) return Status::of(ERROR_FILE_NOT_FOUND);
    std::wstring wide;
    if (!system_path(win32_dir(dir).path + name, wide)) return Status::of(static_cast<int>(bad_path_error));
    bool own = rule == AppendRule::own_records;
    // A record file is read too, for its last byte.
    Handle handle(CreateFileW(wide.c_str(), FILE_APPEND_DATA | (own ? FILE_READ_DATA : 0),
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return Status::of(static_cast<int>(GetLastError()));
    if (is_reparse_point(handle.get())) return Status::of(ERROR_CANT_RESOLVE_FILENAME);
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) return Status::of(ERROR_BAD_FILE_TYPE);
    file = std::make_unique<HandleAppendFile>(handle.release());
    return Status();
  }

  // A handle open on the log would keep a rotation from making it anew
  // under its name: every append opens and closes it.
  bool keeps_appended_files() const override { return false; }

  // Windows has no owner whom a run as root could serve: nothing to refuse.
  bool only_root_can_change(const std::string& dir, ForeignPath& found) override {
    (void)dir;
    found = ForeignPath{};
    return true;
  }

  // Names ignore case here, so the only file of `to_name` is `older_name`
  // itself: the rename replaces it in one step, once the new file stands.
  // The directories' held paths lead to them (see Win32Dir).
  Status rename_file(DirHandle& from_dir, const std::string& from_name, DirHandle& to_dir,
                     const std::string& to_name, const std::string& older_name) override {
    if (from_name.empty() || to_name.empty()) return Status::of(ERROR_FILE_NOT_FOUND);
    std::wstring wide_from, wide_to;
    if (!system_path(win32_dir(from_dir).path + from_name, wide_from) ||
        !system_path(win32_dir(to_dir).path + to_name, wide_to)) {
      return Status::of(bad_path_error);
    }
    Handle source;
    if (DWORD code = open_source(wide_from, source)) return Status::of(static_cast<int>(code));
    return Status::of(static_cast<int>(rename_open(source.get(), wide_to, !older_name.empty())));
  }

  Status copy_steps(DirHandle& from_dir, const std::string& from_name, DirHandle& to_dir,
                    const std::string& to_name, const std::string& older_name,
                    std::unique_ptr<CopySteps>& steps) override {
    steps.reset();
    if (from_name.empty() || to_name.empty()) return Status::of(ERROR_FILE_NOT_FOUND);
    steps = std::make_unique<Win32CopySteps>(win32_dir(from_dir).path + from_name,
                                             win32_dir(to_dir).path + to_name, !older_name.empty());
    return Status();
  }

  // A copy in the making is open without sharing by the run that makes it:
  // the open fails with a sharing violation, and the copy stays.
  Status remove_stale_copy(DirHandle& dir, const std::string& name) override {
    if (name.empty()) return Status::of(ERROR_FILE_NOT_FOUND);
    std::wstring wide;
    if (!system_path(win32_dir(dir).path + name, wide)) return Status::of(bad_path_error);
    Handle handle(CreateFileW(wide.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES | DELETE, 0,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
      DWORD code = GetLastError();
      return Status::of(static_cast<int>(code == ERROR_SHARING_VIOLATION ? ERROR_LOCK_VIOLATION : code));
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info)) return Status::of(static_cast<int>(GetLastError()));
    if (not_regular_code(handle.get(), info) != 0) return Status::of(ERROR_INVALID_PARAMETER);
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;  // a read-only copy is deleted too
    SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic);
    if (DWORD code = delete_on_close(handle.get())) return Status::of(static_cast<int>(code));
    return Status::of(CloseHandle(handle.release()) ? 0 : static_cast<int>(GetLastError()));
  }

  // Windows decides access by the file's security and attributes when it is
  // opened: the path is opened with exactly the rights a run needs, and
  // closed again.
  Status may_access(const std::string& path, bool write) override {
    std::wstring wide;
    if (!system_path(path, wide)) return Status::of(bad_path_error);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Status::of(static_cast<int>(GetLastError()));
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    DWORD rights = directory ? FILE_LIST_DIRECTORY | FILE_TRAVERSE : (write ? 0 : GENERIC_READ);
    // Deleting a file is the file's own right (DELETE), which Modify grants;
    // FILE_DELETE_CHILD on the directory only Full Control does.
    if (write) rights |= directory ? FILE_ADD_FILE : FILE_APPEND_DATA;
    Handle handle(CreateFileW(wide.c_str(), rights,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return Status::of(handle.valid() ? 0 : static_cast<int>(GetLastError()));
  }

 private:
  std::vector<HeldLock> locks_;
};

}  // namespace

ErrorKind error_kind(int code) {
  switch (code) {
    // A name Windows cannot even take (a drive letter in the middle of a
    // path) names nothing that exists either.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return ErrorKind::not_found;
    case ERROR_DIRECTORY: return ErrorKind::not_directory;
    case ERROR_LOCK_VIOLATION: return ErrorKind::held_by_other;
    case ERROR_NOT_SAME_DEVICE: return ErrorKind::not_same_device;
    case ERROR_CANT_RESOLVE_FILENAME: return ErrorKind::symbolic_link;
    case ERROR_BAD_FILE_TYPE: return ErrorKind::not_regular;
    default: return ErrorKind::other;
  }
}

int name_taken_code(bool copying) { return copying ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS; }

int name_too_long_code() { return ERROR_FILENAME_EXCED_RANGE; }

int cancelled_code() { return ERROR_CANCELLED; }

std::unique_ptr<FileSystem> make_system_file_system() { return std::make_unique<Win32FileSystem>(); }

std::string executable_directory(const char* argv0) {
  std::wstring buffer(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::string path;
  if (length > 0 && length < buffer.size()) {
    buffer.resize(length);
    path = from_system(buffer);
  } else if (argv0) {
    path = argv0;
  }
  return directory_part(path);
}

}  // namespace kelpie

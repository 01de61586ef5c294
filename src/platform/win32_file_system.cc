// The file system on Windows. Names are UTF-8 inside the program and UTF-16
// at every call; error numbers are the system's own (GetLastError).
#include <windows.h>

#include <string>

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
    if (!ReadFile(handle_.get(), buffer, wanted, &got, nullptr)) return -1;
    return static_cast<long>(got);
  }

 private:
  Handle handle_;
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

// The log's line ends in the system's own form: "\r\n".
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Removes a file that this program made, read-only or not.
void remove_own_file(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

// Copies into a hidden temporary file in the target's directory, written
// through, and gives it the target's name only when it is complete. The
// source is opened without write or delete sharing, so a file that another
// program still writes is refused (ERROR_SHARING_VIOLATION) and nobody can
// change it while it is copied. Whatever fails, nothing is left behind but
// the untouched source.
class Copier {
 public:
  Copier(const std::string& from, const std::string& to) : from_(from), to_(to) {}
  ~Copier() {
    copy_.reset();
    if (!temp_.empty()) remove_own_file(temp_);
  }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  DWORD run() {
    std::wstring from, to;
    if (!system_path(from_, from) || !system_path(to_, to)) return bad_path_error;
    source_.reset(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source_.valid()) return GetLastError();
    BY_HANDLE_FILE_INFORMATION before;
    if (!GetFileInformationByHandle(source_.get(), &before)) return GetLastError();
    if (before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
    if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) return ERROR_FILE_EXISTS;
    if (DWORD code = open_copy()) return code;
    unsigned long long copied = 0;
    if (DWORD code = copy_bytes(copied)) return code;
    unsigned long long size =
        (static_cast<unsigned long long>(before.nFileSizeHigh) << 32) | before.nFileSizeLow;
    if (copied != size) return ERROR_SHARING_VIOLATION;  // it changed after all
    if (DWORD code = seal_copy(before)) return code;
    copy_.reset();
    if (!MoveFileExW(temp_.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return GetLastError();
    temp_.clear();
    return 0;
  }

 private:
  DWORD open_copy() {
    std::wstring dir;
    if (!system_path(directory_part(to_), dir)) return bad_path_error;
    // A hidden name, which every directory search passes over.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::wstring name = dir + L".kelpie-copy-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(attempt);
      copy_.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH, nullptr));
      if (copy_.valid()) {
        temp_ = name;
        return 0;
      }
      if (GetLastError() != ERROR_FILE_EXISTS) return GetLastError();
    }
    return ERROR_FILE_EXISTS;
  }

  DWORD copy_bytes(unsigned long long& copied) {
    static thread_local char buffer[1 << 16];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(source_.get(), buffer, sizeof buffer, &got, nullptr)) return GetLastError();
      if (got == 0) return 0;
      if (!write_all(copy_.get(), buffer, got)) return GetLastError();
      copied += got;
    }
  }

  // The copy keeps the source's modification time and its read-only and
  // archive attributes (and loses the temporary hidden one), and is on the
  // disk before it is named.
  DWORD seal_copy(const BY_HANDLE_FILE_INFORMATION& before) {
    FILE_BASIC_INFO info{};
    info.LastWriteTime.LowPart = before.ftLastWriteTime.dwLowDateTime;
    info.LastWriteTime.HighPart = static_cast<LONG>(before.ftLastWriteTime.dwHighDateTime);
    DWORD kept = before.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    info.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(copy_.get(), FileBasicInfo, &info, sizeof info)) {
      return GetLastError();
    }
    if (!FlushFileBuffers(copy_.get())) return GetLastError();
    return 0;
  }

  const std::string& from_;
  const std::string& to_;
  Handle source_;
  Handle copy_;
  std::wstring temp_;
};

class Win32FileSystem : public FileSystem {
 public:
  bool list_directory(const std::string& dir, std::vector<ListedEntry>& entries) override {
    entries.clear();
    std::wstring pattern;
    if (!system_path(dir + "*", pattern)) return false;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;  // empty
    do {
      entries.push_back(listed(data));
    } while (FindNextFileW(find, &data));
    bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    if (!complete) entries.clear();
    return complete;
  }

  bool status(const std::string& path, FileStatus& out) override {
    std::wstring wide;
    if (!system_path(path, wide)) return false;
    Handle handle(open_for_status(wide));
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) return false;
    out.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.regular = !out.directory && GetFileType(handle.get()) == FILE_TYPE_DISK;
    out.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    out.device = info.dwVolumeSerialNumber;
    out.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
  }

  std::unique_ptr<ByteReader> open_read(const std::string& path) override {
    std::wstring wide;
    if (!system_path(path, wide)) return nullptr;
    // Shared for writing and deleting: the mailer may hold a flow file open.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<HandleReader>(handle);
  }

  bool append(const std::string& path, std::string_view text) override {
    std::wstring wide;
    if (!system_path(path, wide)) return false;
    Handle handle(CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return false;
    std::string line = with_crlf(text);
    write_all(handle.get(), line.data(), line.size());
    return true;
  }

  int rename_no_replace(const std::string& from, const std::string& to) override {
    std::wstring wide_from, wide_to;
    if (!system_path(from, wide_from) || !system_path(to, wide_to)) return bad_path_error;
    // Without MOVEFILE_REPLACE_EXISTING the call never replaces a file, and
    // without MOVEFILE_COPY_ALLOWED it never copies across volumes.
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), 0)) return 0;
    return static_cast<int>(GetLastError());
  }

  int copy_no_replace(const std::string& from, const std::string& to) override {
    return static_cast<int>(Copier(from, to).run());
  }

  int remove(const std::string& path) override {
    std::wstring wide;
    if (!system_path(path, wide)) return bad_path_error;
    return DeleteFileW(wide.c_str()) ? 0 : static_cast<int>(GetLastError());
  }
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
    default: return ErrorKind::other;
  }
}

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

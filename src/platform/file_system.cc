// What the file system does the same on every system, over its primitives.
#include "platform/file_system.h"

namespace kelpie {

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

}  // namespace kelpie

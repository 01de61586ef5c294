/*
 * Finds a path among the directories already held, or opens it and keeps it once its status is
 * read too.
 */
#include "platform/held_dirs.h"

#include <utility>

namespace kelpie {

HeldDir* HeldDirs::held(const std::string& path) {
  auto found = dirs_.find(path);
  return found == dirs_.end() ? nullptr : &found->second;
}

HeldDir* HeldDirs::hold(const std::string& path, Status& error, ForeignPath* found) {
  error = Status();
  if (HeldDir* dir = held(path)) return dir;
  HeldDir dir;
  dir.path = path;
  ForeignPath own;
  error = fs_.open_directory_trusted(path, dir.handle, found ? *found : own);
  if (error.ok()) error = fs_.directory_status(*dir.handle, dir.status);
  if (!error.ok()) return nullptr;
  // Map entries never move, so pointers handed out earlier stay good as more are added.
  return &dirs_.emplace(path, std::move(dir)).first->second;
}

}  // namespace kelpie

// Change notification: the system tells which watched directories and files
// changed, so that what was read from them need not be read again. Where the
// system has no such service, or it fails, callers fall back to comparing
// file status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelpie {

/// One change the system reported.
struct WatchEvent {
  int watch = -1;    ///< the watch it belongs to, as returned by watch_directory or watch_file
  std::string name;  ///< for a directory's watch, the entry that changed; empty for the watched object itself
  bool gone = false; ///< the watched object itself was deleted, moved or is no longer watched
};

/// Watches directories (their entries, and writes to the files in them)
/// and single files (their contents and attributes, through any of their
/// names).
class ChangeWatcher {
 public:
  virtual ~ChangeWatcher() = default;

  /// Starts watching directory `dir`. Returns the watch's id (>= 0), or -1
  /// when it cannot be watched.
  virtual int watch_directory(const std::string& dir) = 0;

  /// Starts watching which entries directory `dir` holds (created,
  /// deleted, renamed in or out), not the files in it. Returns the watch's
  /// id (>= 0), or -1 when it cannot be watched.
  virtual int watch_entries(const std::string& dir) = 0;

  /// Starts watching the file `path` (symbolic links followed). Returns the
  /// watch's id (>= 0; the same id for a file already watched under another
  /// name), or -1 when it cannot be watched.
  virtual int watch_file(const std::string& path) = 0;

  /// What watch_on watches.
  enum class Watched { directory, entries, file };

  /// As watch_directory, watch_entries or watch_file, for a directory or
  /// file known to lie on the file system of device `device` (0: not
  /// known). A watcher that asks the system whether a file system can be
  /// watched at all asks once per device; this implementation does not use
  /// the device.
  virtual int watch_on(Watched what, const std::string& path, std::uint64_t device) {
    static_cast<void>(device);
    switch (what) {
      case Watched::directory: return watch_directory(path);
      case Watched::entries: return watch_entries(path);
      case Watched::file: break;
    }
    return watch_file(path);
  }

  /// Ends the watch `watch`, if it still exists.
  virtual void unwatch(int watch) = 0;

  /// Moves every change reported since the last call into `events`.
  /// Returns false when changes were lost (the system's queue overflowed)
  /// or the watcher failed: then nothing watched can be trusted.
  virtual bool take_events(std::vector<WatchEvent>& events) = 0;
};

/// The system's change watcher, or null when the system has none or the
/// environment variable KELPIE_NO_WATCH is set (then callers compare file
/// status instead).
std::unique_ptr<ChangeWatcher> make_system_change_watcher();

/// True when the environment variable KELPIE_WATCH is set: the change
/// watcher is then used however small the tree it would watch (the tests of
/// the watcher run on small trees).
bool watching_forced();

/// True when the environment variable KELPIE_NO_WATCH is set: no change
/// watcher is made.
bool watching_turned_off();

}  // namespace kelpie

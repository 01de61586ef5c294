// The .tic files of the inbound in hand and the files they describe, kept
// between the inbound's files and brought up to date before every answer:
// an answer is the one that listing the inbound and reading every .tic in
// it at that moment would give.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/watcher.h"
#include "scan/tic_file.h"

namespace kelpie {

/// What the .tic files of an inbound say of one of its files.
enum class TicAnswer {
  none,       ///< no .tic describes it
  described,  ///< a .tic describes it: it stays
  unknown     ///< a .tic cannot be read, so it may describe it: it stays
};

struct TicVerdict {
  TicAnswer answer = TicAnswer::none;
  std::string tic;  ///< the .tic that describes the file, or one that cannot be read
  std::string why;  ///< for unknown: why it cannot be read
};

/// A value of a .tic that names no file (see TicText::refused).
struct TicRefusal {
  std::string tic;
  std::string value;
};

/// An inbound with this many entries or more is watched for changes of its
/// .tic files (where the system can): listing it and looking at each .tic
/// again before each of its files would cost more than the watch.
inline constexpr std::size_t tic_watching_pays_from = 256;

/// The .tic files of one inbound directory.
class TicIndex {
 public:
  TicIndex(FileSystem& fs, Clock& clock) : fs_(fs), clock_(clock) {}
  ~TicIndex();
  TicIndex(const TicIndex&) = delete;
  TicIndex& operator=(const TicIndex&) = delete;

  /// Starts over on the inbound `dir` (open; its file system's `device`),
  /// which holds about `entries` entries: with many of them, or
  /// KELPIE_WATCH set, its changes are learnt from the system's change
  /// watcher where there is one; else from the status of the directory and
  /// of each .tic (identity, size, both times), by passes over them.
  void begin(DirHandle& dir, std::uint64_t device, std::size_t entries);

  /// Brings the index up to date with the .tic files the inbound holds
  /// now: a .tic that appeared or changed is read, one that went is
  /// forgotten. By status, every call is a pass of its own.
  void update();

  /// What the .tic files, as last brought up to date, say of the file
  /// `name` (compared as the system compares names). A .tic that cannot be
  /// read leaves every file of its inbound unknown but itself.
  TicVerdict verdict(const std::string& name) const;

  /// The values that named no file, of the .tic files read since the last
  /// call, each told once per run.
  std::vector<TicRefusal> take_refusals();

 private:
  struct KnownTic {
    FileStatus status;
    std::int64_t read_at = 0;
    bool unknown = false;
    bool link = false;  // its name is a symbolic link
    std::string why;
    std::vector<std::string> folded;  // the names it describes, folded
  };

  void relist();
  void read(const std::string& name);
  void forget(const std::string& name);
  bool unchanged(const std::string& name, const KnownTic& tic);
  void update_watched();
  void update_by_status();
  void stop_watching();

  FileSystem& fs_;
  Clock& clock_;
  DirHandle* dir_ = nullptr;
  std::unique_ptr<ChangeWatcher> watcher_;
  int watch_ = -1;
  std::vector<WatchEvent> events_;
  FileStatus dir_status_;      // by status: the directory's status when last listed
  std::int64_t listed_at_ = 0;
  Status list_error_;                     // the last listing failed with this code
  std::map<std::string, KnownTic> tics_;  // by name as the directory holds it
  // A folded name: the .tic files that describe it.
  std::unordered_map<std::string, std::set<std::string>> described_;
  long unknown_ = 0;           // .tic files that cannot be read
  std::set<std::pair<std::string, std::string>> told_;
  std::vector<TicRefusal> refusals_;
};

}  // namespace kelpie

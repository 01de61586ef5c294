// The log as a witness of the run: the lines of a decision go out in one
// write, before the action they announce.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "witness/event.h"
#include "witness/narration.h"

namespace kelpie {

class Journal;
class Reporter;
struct Settings;

/// The log as the run writes it: its directory, opened once, and its name
/// there.
struct LogTarget {
  std::string path;  ///< the log path the directory was opened for
  std::unique_ptr<DirHandle> dir;
  std::string name;
  /// The log itself, held open between writes while its name leads to it.
  std::unique_ptr<KeptFile> file;
};

/// Writes the message lines of the run to the log. Lines told outside a
/// file's story are written at once; a file's lines are gathered and written
/// together when the file is done with, when a move is about to begin (so
/// that its lines are on disk before the move), or when the run stops. The
/// log stays open from write to write while its name leads to it (a log
/// renamed away and made anew by a rotation is opened anew, one truncated
/// is written at its new end), and is closed when the session ends. A run
/// that stops after it moved files ends its lines with a closing line that
/// names its run id, as a finished one does.
class LogWitness : public Witness {
 public:
  /// Writes to the log that `settings` name (in Binkley style with the
  /// stamp ahead of each line when they ask for it, see set_stamp) through
  /// `fs`, and stops the run through `reporter` when it cannot. While `checking` holds nothing
  /// is written. `journal` (null while the run keeps none) gives the run id
  /// for the closing line of a stop.
  LogWitness(FileSystem& fs, Reporter& reporter, const Settings& settings, const bool& checking,
             const std::shared_ptr<Journal>& journal)
      : fs_(fs), reporter_(reporter), settings_(settings), checking_(checking), journal_(journal) {}
  /// The stamp of the run's start, "Sun Feb 04 14:05:09 1996", put ahead of
  /// each line in Binkley style; empty until set.
  void set_stamp(std::string stamp) { stamp_ = std::move(stamp); }
  void tell(const Event& event) override;
  /// Writes what is gathered, then `text` unchanged, in one write.
  void write(std::string_view text);

  /// Opens the log's directory and stops the run as a failed write does
  /// when it cannot be opened, or the log's name there is a symbolic link
  /// (dangling or not) or no regular file (a FIFO, a directory, a device):
  /// such a log could lead the lines elsewhere, block the run or swallow its
  /// lines. Returns when the name is a regular file or nothing stands there
  /// yet.
  void refuse_unusable();

  /// Stops the run as a log that cannot be written does: "Error while
  /// writing the Kelpielogfile" on standard output, a line with the log's
  /// path and `reason`, exit 1, without the bell.
  [[noreturn]] void stop_unusable(std::string_view reason);

 private:
  void add_line(std::string_view text);
  // Opens the log's directory once for the log's path, so that every line
  // goes into that very directory however its path changes meanwhile.
  LogTarget& target();
  // Appends `text` unchanged to the log file now, through the log's
  // directory, opened at the first line (or by refuse_unusable) and kept.
  // The log file stays open between writes while its name leads to it (see
  // FileSystem::append_kept_at), so that a log rotated by renaming or by
  // truncating loses no line. When the directory cannot be opened, the log
  // is a symbolic link or no regular file, or its open, write or close
  // fails, the run stops as stop_unusable says.
  void append_now(std::string_view text);
  // Closes the log file held open by append_now, stopping the run as
  // append_now does when the close reports a write the file system could
  // not keep.
  void close();

  FileSystem& fs_;
  Reporter& reporter_;
  const Settings& settings_;
  const bool& checking_;
  std::string stamp_;
  const std::shared_ptr<Journal>& journal_;
  LogTarget log_;
  Narration narration_;
  std::string pending_;
  bool in_story_ = false;  // a file's lines are being gathered
  bool stop_closed_ = false;  // the closing line of a stop is gathered already
};

}  // namespace kelpie

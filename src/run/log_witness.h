// The log as a witness of the run: the lines of a decision go out in one
// write, before the action they announce.
#pragma once

#include <string>
#include <string_view>

#include "witness/event.h"
#include "witness/narration.h"

namespace kelpie {

struct Run;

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
  explicit LogWitness(Run& run) : run_(run) {}
  void tell(const Event& event) override;
  /// Writes what is gathered, then `text` unchanged, in one write.
  void write(std::string_view text);

 private:
  void add_line(std::string_view text);

  Run& run_;
  Narration narration_;
  std::string pending_;
  bool in_story_ = false;  // a file's lines are being gathered
  bool stop_closed_ = false;  // the closing line of a stop is gathered already
};

}  // namespace kelpie

// The program's message lines for the events of a run: what the log and the
// message window both show, line by line.
#pragma once

#include <string>
#include <string_view>

#include "witness/event.h"

namespace kelpie {

/// Turns events into message lines, remembering what a file's story needs
/// (a decided move whose failure ends in the general error line).
class Narration {
 public:
  /// Calls `line(text)` for each message line `event` gives, in order;
  /// `text` has no line end of its own (a trailing "\n" in a Message stays).
  template <typename Line>
  void lines(const Event& event, Line&& line) {
    std::string_view texts[max_lines];
    int count = lines_of(event, texts, scratch_);
    for (int i = 0; i < count; ++i) line(texts[i]);
  }

 private:
  static constexpr int max_lines = 3;
  int lines_of(const Event& event, std::string_view* texts, std::string* scratch);

  bool move_decided_ = false;  // the file in hand is to be moved
  std::string scratch_[max_lines];
};

}  // namespace kelpie

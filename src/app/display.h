// The fixed full-screen display (frame, message window, status column and
// the directory lines) and the witnesses that show a run on the console.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "witness/event.h"
#include "witness/narration.h"

namespace kelpie {

struct Run;
struct Settings;
class Clock;
class Console;
class ExceptionTable;

/// The screen rows of the message window.
inline constexpr int message_window_top = 2;
inline constexpr int message_window_bottom = 18;

/// `text` laid out for a window `width` columns wide whose cursor stands on
/// column `column` (1-based): where the text would run past the right edge,
/// a row ends after the last blank or path separator that fits, with a
/// carriage return and line feed, and the text goes on at the left edge. A
/// word longer than a row is cut at the edge, as the window would.
std::string wrapped_for_window(std::string_view text, int column, int width);

/// A double-line box with its top-left corner at column x, row y, covering
/// width + 1 columns and height + 1 rows.
void draw_box(Console& console, int x, int y, int width, int height);

/// Writes `text` centred on the cursor's row.
void put_centred(Console& console, std::string_view text);

/// Clears the screen and draws the frame, the title, the outbound and the
/// move line (the directories `settings` name).
void draw_frame(Console& console, const Settings& settings);

/// The start time, the settings and the count of `exceptions` in the
/// status column.
void show_summary(Console& console, const Settings& settings, const ExceptionTable& exceptions,
                  std::string_view start_text);

/// The inbound line of row 21.
void show_inbound_line(Console& console, std::string_view dir);

/// The file field of the status column.
void show_current_file(Console& console, std::string_view name);

/// The outbound-directory and flow-file fields of the status column.
void show_flow_position(Console& console, std::string_view dir, std::string_view flow_name);

/// The display as a witness of the run: every message in the message
/// window, every step in the status column. Its frames are coalesced (at
/// most a few dozen a second); a stop and the end of the program show the
/// last state. It keeps where the message window's next message goes.
class ScreenWitness : public Witness {
 public:
  /// Draws on `console`, coalescing frames by `clock`; the summary shows
  /// `settings` and the declared `exceptions`.
  ScreenWitness(Console& console, Clock& clock, const Settings& settings, const ExceptionTable& exceptions)
      : console_(console), clock_(clock), settings_(settings), exceptions_(exceptions) {}
  void tell(const Event& event) override;
  bool shows_steps() const override { return true; }

  /// Writes `text` as the next message of the message window.
  void show_message(std::string_view text);
  /// Lists the declared exceptions in the message window.
  void show_declared_exceptions();
  /// The message window's row for the next message (0: none yet).
  int message_row() const { return message_row_; }

 private:
  void show_position();
  // Makes the message window current and puts the cursor on column 2 of
  // message_row_ (on the window's top-left cell while it is 0).
  void select_message_window();

  Console& console_;
  Clock& clock_;
  const Settings& settings_;
  const ExceptionTable& exceptions_;
  int message_row_ = 0;
  Narration narration_;
  // The last step of the flow-file walk, kept until a frame could show it
  // or anything else is drawn: a walk's steps follow each other far faster
  // than frames, and only the one a frame shows needs to be drawn.
  std::string position_dir_, position_flow_;
  bool position_pending_ = false;
  std::int64_t position_shown_ms_ = 0;
};

/// A ScreenWitness for `run`, told first of its witnesses: the run then
/// draws the display on its console's model (whether or not a terminal
/// shows it). The caller keeps it for as long as the run tells anything.
[[nodiscard]] std::unique_ptr<ScreenWitness> show_on_screen(Run& run);

}  // namespace kelpie

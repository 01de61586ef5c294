// The console: a model of an 80 by 25 text screen with a current window, a
// cursor and PC text attributes, shown on the terminal by a renderer that
// sends only what changed. Headless (standard output not a terminal) the
// model still runs and nothing is drawn.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace kelpie {

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;

/// One screen cell: a code page 437 character and a PC attribute byte
/// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

/// The cells of the whole screen, row by row.
using ScreenCells = std::array<Cell, screen_columns * screen_rows>;

class ScreenRenderer;

/// The console text window. Positions are 1-based, column first.
class Console {
 public:
  Console(Terminal& terminal, Clock& clock);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  /// Makes the rectangle the window and puts the cursor on its top-left cell;
  /// ignored unless 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25.
  void set_window(int left, int top, int right, int bottom);
  /// Cursor to column x, row y of the window; ignored outside the window.
  void goto_xy(int x, int y);
  /// The cursor's column counted from the window's left edge.
  int where_x() const;
  /// The cursor's row counted from the window's top row.
  int where_y() const;
  /// attribute = (attribute & 0x70) | (c & 0x8F).
  void set_text_color(int c);
  /// attribute = (attribute & 0x8F) | ((c << 4) & 0x70).
  void set_text_background(int c);
  /// Blanks the window in the current attribute; cursor to its top-left.
  void clear_window();
  /// Blanks from the cursor to the window's right edge; the cursor stays.
  void clear_to_eol();
  /// Writes one byte at the cursor: BEL rings, BS, LF and CR move the cursor,
  /// every other byte is drawn; wraps at the right edge and scrolls the
  /// window at its bottom.
  void put_char(unsigned char ch);
  /// put_char for every byte of `text`, which is never read as a format.
  void put_text(std::string_view text);
  /// Sounds the bell (BEL on the terminal; nothing headless).
  void ring_bell();

  /// Text for standard output: headless it goes to standard output; on the
  /// screen it is written at the cursor, unclipped, each new line starting at
  /// column 1, scrolling the whole screen at its bottom (before the first
  /// full-screen clear it goes to the terminal unchanged).
  void write_stdout(std::string_view text);
  /// Text for standard error, by the same rules.
  void write_stderr(std::string_view text);
  /// As write_stdout, also when the console is quiet: for what must be seen
  /// (an error, the account of a run that failed or stopped).
  void write_stdout_always(std::string_view text);

  /// Makes the console quiet: from now on nothing is drawn (it runs
  /// headless) and write_stdout drops its text. Standard error is unchanged.
  void make_quiet();
  /// Blanks that the screen layout writes through standard output to clear a
  /// field: on the screen as write_stdout; headless nothing, since standard
  /// output then carries plain text only.
  void write_stdout_blanks(int count);

  /// Shows the current state on the terminal unless a frame was sent very
  /// recently (rapid progress updates are coalesced this way).
  void refresh();
  /// Shows the current state on the terminal now.
  void flush();
  /// Sends the last frame and leaves the terminal's cursor on the row below
  /// the display, so that the shell's prompt does not overwrite it. Text
  /// written afterwards goes to the terminal below the display, unchanged.
  void finish();

  /// True when the console draws on a terminal.
  bool renders() const;
  /// True when the console was made quiet.
  bool quiet() const { return quiet_; }
  /// The model's cell at screen column `column`, row `row`.
  Cell cell(int column, int row) const;
  /// The model's whole screen.
  const ScreenCells& cells() const { return cells_; }
  /// The current attribute.
  int attribute() const { return attr_; }
  /// The cursor's screen column and row.
  int cursor_column() const { return cursor_x_; }
  int cursor_row() const { return cursor_y_; }

 private:
  void put_in_window(unsigned char ch, int left, int top, int right, int bottom);
  void scroll_up(int left, int top, int right, int bottom);
  void write_stream(std::string_view text, bool to_stderr);
  void write_plain(std::string_view text, bool to_stderr);

  Terminal& terminal_;
  Clock& clock_;
  std::unique_ptr<ScreenRenderer> renderer_;
  ScreenCells cells_{};
  int attr_ = 7;
  int left_ = 1, top_ = 1, right_ = screen_columns, bottom_ = screen_rows;
  int cursor_x_ = 1, cursor_y_ = 1;
  bool cleared_once_ = false;
  int pending_bells_ = 0;
  std::int64_t last_frame_ms_ = 0;
  bool frame_sent_ = false;
  bool quiet_ = false;
  bool finished_ = false;
};

}  // namespace kelpie

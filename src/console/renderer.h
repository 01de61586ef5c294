// Shows the console's model on a terminal, sending only what changed.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "platform/platform.h"

namespace kelpie {

/// Remembers what the terminal shows and sends, in one write per frame, the
/// cursor moves, colour changes and glyphs that bring it to a new model.
class Renderer {
 public:
  explicit Renderer(Terminal& terminal);

  /// Forgets what the terminal shows: the next frame clears it and repaints
  /// every cell (at start, after the terminal was written to directly).
  void invalidate();

  /// Brings the terminal to `cells`, ringing the bell `bells` times, and
  /// leaves the terminal's cursor at screen column `column`, row `row`.
  void frame(const ScreenCells& cells, int bells, int column, int row);

  /// The last frame, then the cursor on the row below the display's last
  /// non-blank row, with the terminal's colours reset.
  void finish(const ScreenCells& cells, int bells);

 private:
  void start(std::string& out);
  void paint(const ScreenCells& cells, std::string& out);
  void paint_cell(const Cell& cell, int column, int row, std::string& out);
  void move_to(int column, int row, std::string& out);
  void set_attribute(std::uint8_t attr, std::string& out);
  void send(std::string& out, int bells);

  Terminal& terminal_;
  ScreenCells shown_{};
  bool valid_ = false;
  int columns_ = 0, rows_ = 0;                 // the terminal's size at the last frame
  int cursor_column_ = 0, cursor_row_ = 0;     // where the terminal's cursor is; 0: unknown
  int attr_ = -1;                              // the attribute last sent; -1: the terminal's own
};

}  // namespace kelpie

// Shows the console's model on a terminal, sending only what changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/console.h"
#include "platform/platform.h"

namespace kelpie {

/// Shows the console's model on a terminal, frame by frame.
class ScreenRenderer {
 public:
  virtual ~ScreenRenderer() = default;

  /// Forgets what the terminal shows: the next frame clears it and repaints
  /// every cell (at start, after the terminal was written to directly).
  virtual void invalidate() = 0;

  /// Brings the terminal to `cells`, ringing the bell `bells` times, and
  /// leaves the terminal's cursor at screen column `column`, row `row`.
  virtual void frame(const ScreenCells& cells, int bells, int column, int row) = 0;

  /// The last frame, then the cursor on the row below the display's last
  /// non-blank row, with the terminal's colours reset.
  virtual void finish(const ScreenCells& cells, int bells) = 0;
};

/// The renderer that suits `terminal`: cells for a console that takes them,
/// escape sequences otherwise.
std::unique_ptr<ScreenRenderer> make_renderer(Terminal& terminal);

/// The last row, of the first `rows` rows and `columns` columns, that shows
/// something other than a blank on black; 0 when none does.
int last_shown_row(const ScreenCells& cells, int columns, int rows);

/// Remembers what the terminal shows and sends, in one write per frame, the
/// cursor moves, colour changes and glyphs that bring it to a new model.
class Renderer : public ScreenRenderer {
 public:
  explicit Renderer(Terminal& terminal);
  void invalidate() override;
  void frame(const ScreenCells& cells, int bells, int column, int row) override;
  void finish(const ScreenCells& cells, int bells) override;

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

/// Draws on a console of cells (Terminal::takes_cells): each frame writes
/// the rectangle that holds every changed cell in one call, with the code
/// page 437 glyphs and the PC colours, and places the console's cursor.
class CellRenderer : public ScreenRenderer {
 public:
  explicit CellRenderer(Terminal& terminal);
  void invalidate() override;
  void frame(const ScreenCells& cells, int bells, int column, int row) override;
  void finish(const ScreenCells& cells, int bells) override;

 private:
  void paint(const ScreenCells& cells);
  void ring(int bells);

  Terminal& terminal_;
  ScreenCells shown_{};
  bool valid_ = false;
  int columns_ = 0, rows_ = 0;  // the console's size at the last frame
};

}  // namespace kelpie

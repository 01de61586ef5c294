// Standard output, standard error and the terminal behind them.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace kelpie {

/// One cell for a console that shows cells itself: the glyph and a PC
/// attribute (bits 0-3 foreground, 4-6 background, 7 blink).
struct GlyphCell {
  char16_t glyph = u' ';
  std::uint8_t attr = 7;
};

/// Standard output, standard error and the terminal behind them.
class Terminal {
 public:
  virtual ~Terminal() = default;
  /// True when standard output is a terminal that can be drawn on (and TERM
  /// is not "dumb"); false when the program runs headless.
  virtual bool is_screen() const = 0;
  /// True when standard error writes to the same screen as standard output.
  virtual bool stderr_is_screen() const = 0;
  /// True when the terminal takes UTF-8 (box-drawing glyphs can be shown).
  virtual bool utf8() const = 0;
  /// The terminal's size in columns and rows (80 by 25 when unknown).
  virtual void size(int& columns, int& rows) const = 0;
  /// Writes bytes to standard output, entire, in one call where possible.
  virtual void write_stdout(std::string_view bytes) = 0;
  /// Writes bytes to standard error.
  virtual void write_stderr(std::string_view bytes) = 0;

  /// True when the screen is a console of cells that is drawn by writing
  /// cells (the Windows console) rather than a byte stream of escape
  /// sequences. The calls below are used only then.
  virtual bool takes_cells() const { return false; }
  /// Blanks the whole visible screen in light grey on black.
  virtual void clear_cells() {}
  /// Writes the rectangle of `width` by `height` cells, given row by row,
  /// with its top-left cell at column `column`, row `row` (1-based, of the
  /// visible screen); cells outside the screen are left out.
  virtual void write_cells(int column, int row, int width, int height, const GlyphCell* cells) {
    (void)column, (void)row, (void)width, (void)height, (void)cells;
  }
  /// Puts the console's cursor at column `column`, row `row` (1-based).
  virtual void set_cursor(int column, int row) { (void)column, (void)row; }
};

/// The process's own standard output and standard error.
std::unique_ptr<Terminal> make_system_terminal();

}  // namespace kelpie

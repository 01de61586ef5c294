/*
 * Draws a grid of code page 437 cells on a terminal, sending only the area that differs from the
 * last grid drawn. Both frame() and finish() go through paint(), which compares the new cells with
 * the kept copy, writes one rectangle around the changes and keeps the new grid. While valid_ is
 * false the kept copy counts for nothing and the next paint redraws everything.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/renderer.h"
#include "platform/utf16.h"

namespace kelpie {

namespace {

// The UTF-16 glyph that code page 437 shows for each byte.
const std::array<char16_t, 256>& glyph_table() {
  static const std::array<char16_t, 256> table = [] {
    std::array<char16_t, 256> glyphs{};
    for (int byte = 0; byte < 256; ++byte) {
      std::u16string wide;
      utf8_to_utf16(cp437_unicode(static_cast<std::uint8_t>(byte)), wide);
      glyphs[static_cast<std::size_t>(byte)] = wide.empty() ? u' ' : wide[0];
    }
    return glyphs;
  }();
  return table;
}

}  // namespace

CellRenderer::CellRenderer(Terminal& terminal) : terminal_(terminal) {}

void CellRenderer::invalidate() { valid_ = false; }

void CellRenderer::frame(const ScreenCells& cells, int bells, int column, int row) {
  paint(cells);
  // This must follow paint(), which has just updated columns_ and rows_ to the console's present
  // size.
  terminal_.set_cursor(std::clamp(column, 1, columns_), std::clamp(row, 1, rows_));
  ring(bells);
}

void CellRenderer::finish(const ScreenCells& cells, int bells) {
  paint(cells);
  int last = last_shown_row(cells, columns_, rows_);
  if (last < rows_) {
    terminal_.set_cursor(1, last + 1);
  } else {
    // The display reaches the console's last row: scroll it up by one so
    // that the shell's prompt gets a row of its own.
    terminal_.set_cursor(1, rows_);
    terminal_.write_stdout("\r\n");
    // The scroll moved the rows, so shown_ no longer matches the console.
    valid_ = false;
  }
  ring(bells);
}

void CellRenderer::paint(const ScreenCells& cells) {
  int columns = screen_columns, rows = screen_rows;
  terminal_.size(columns, rows);
  // A size of 0 becomes 1, because std::clamp in frame() needs an upper bound no lower than 1.
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  if (columns != columns_ || rows != rows_) valid_ = false;  // resized: contents unknown
  columns_ = columns;
  rows_ = rows;
  if (!valid_) terminal_.clear_cells();
  // The rectangle that holds every cell that changed.
  int left = screen_columns + 1, right = 0, top = screen_rows + 1, bottom = 0;
  for (int row = 1; row <= screen_rows; ++row) {
    for (int column = 1; column <= screen_columns; ++column) {
      auto index = static_cast<std::size_t>((row - 1) * screen_columns + column - 1);
      // Changes at column 5, row 2 and at column 10, row 4 give a block of 6 by 3 cells, unchanged
      // ones included.
      if (valid_ && cells[index] == shown_[index]) continue;
      left = std::min(left, column);
      right = std::max(right, column);
      top = std::min(top, row);
      bottom = std::max(bottom, row);
    }
  }
  shown_ = cells;
  valid_ = true;
  // Columns start at 1, so right is still 0 only when no cell changed.
  if (right == 0) return;
  const std::array<char16_t, 256>& glyphs = glyph_table();
  std::vector<GlyphCell> block;
  block.reserve(static_cast<std::size_t>((right - left + 1) * (bottom - top + 1)));
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      const Cell& cell = cells[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
      block.push_back(GlyphCell{glyphs[cell.ch], cell.attr});
    }
  }
  terminal_.write_cells(left, top, right - left + 1, bottom - top + 1, block.data());
}

void CellRenderer::ring(int bells) {
  if (bells > 0) terminal_.write_stdout(std::string(static_cast<std::size_t>(bells), '\a'));
}

}  // namespace kelpie

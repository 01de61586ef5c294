#include "console/renderer.h"

#include <algorithm>

#include "console/cp437.h"

namespace kelpie {

namespace {

constexpr std::string_view reset_attributes = "\x1b[0m";
constexpr std::string_view clear_terminal = "\x1b[H\x1b[2J";
constexpr std::string_view erase_to_line_end = "\x1b[K";

// The PC palette lists blue before red, ANSI red before blue.
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool blank_glyph(std::uint8_t ch) { return ch == 0 || ch == ' ' || ch == 255; }

// A cell that shows nothing: a blank on black.
bool empty_cell(const Cell& cell) { return blank_glyph(cell.ch) && (cell.attr & 0x70) == 0; }

void append_number(int value, std::string& out) { out += std::to_string(value); }

void append_code(int code, std::string& out) {
  if (out.back() != '[') out += ';';
  append_number(code, out);
}

}  // namespace

Renderer::Renderer(Terminal& terminal) : terminal_(terminal) {}

void Renderer::invalidate() { valid_ = false; }

void Renderer::frame(const ScreenCells& cells, int bells, int column, int row) {
  std::string out;
  paint(cells, out);
  move_to(std::clamp(column, 1, columns_), std::clamp(row, 1, rows_), out);
  send(out, bells);
}

int last_shown_row(const ScreenCells& cells, int columns, int rows) {
  int last = 0;
  for (int row = 1; row <= std::min(rows, screen_rows); ++row) {
    for (int column = 1; column <= std::min(columns, screen_columns); ++column) {
      if (!empty_cell(cells[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)])) {
        last = row;
      }
    }
  }
  return last;
}

std::unique_ptr<ScreenRenderer> make_renderer(Terminal& terminal) {
  if (terminal.takes_cells()) return std::make_unique<CellRenderer>(terminal);
  return std::make_unique<Renderer>(terminal);
}

void Renderer::finish(const ScreenCells& cells, int bells) {
  std::string out;
  paint(cells, out);
  out += reset_attributes;
  attr_ = -1;
  int last = last_shown_row(cells, columns_, rows_);
  if (last < rows_) {
    move_to(1, last + 1, out);
  } else {
    // The display reaches the terminal's last row: scroll it up by one so
    // that the shell's prompt gets a row of its own.
    move_to(1, rows_, out);
    out += "\r\n";
    valid_ = false;
  }
  send(out, bells);
}

void Renderer::start(std::string& out) {
  int columns = screen_columns, rows = screen_rows;
  terminal_.size(columns, rows);
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  // After a resize the terminal's contents are unknown: paint them anew.
  if (columns != columns_ || rows != rows_) valid_ = false;
  columns_ = columns;
  rows_ = rows;
  if (valid_) return;
  out += reset_attributes;
  out += clear_terminal;
  attr_ = -1;
  cursor_column_ = 1;
  cursor_row_ = 1;
}

void Renderer::paint(const ScreenCells& cells, std::string& out) {
  start(out);
  int shown_rows = std::min(rows_, screen_rows);
  int shown_columns = std::min(columns_, screen_columns);
  for (int row = 1; row <= shown_rows; ++row) {
    for (int column = 1; column <= shown_columns; ++column) {
      auto index = static_cast<std::size_t>((row - 1) * screen_columns + column - 1);
      if (valid_ && cells[index] == shown_[index]) continue;
      paint_cell(cells[index], column, row, out);
    }
  }
  shown_ = cells;
  valid_ = true;
}

void Renderer::paint_cell(const Cell& cell, int column, int row, std::string& out) {
  if (column == columns_ && row == rows_) {
    // A glyph in the terminal's bottom-right cell may scroll it. A blank can
    // still be shown there by erasing the cell in its colours; another glyph
    // is left out.
    if (!blank_glyph(cell.ch)) return;
    move_to(column, row, out);
    set_attribute(cell.attr, out);
    out += erase_to_line_end;
    return;
  }
  move_to(column, row, out);
  set_attribute(cell.attr, out);
  if (terminal_.utf8()) {
    out += cp437_unicode(cell.ch);
  } else {
    out += cp437_ascii(cell.ch);
  }
  // A glyph in the terminal's last column leaves its cursor waiting to wrap:
  // where the next glyph would go is not certain, so the next one moves.
  ++cursor_column_;
  if (cursor_column_ > columns_) cursor_column_ = 0;
}

void Renderer::move_to(int column, int row, std::string& out) {
  if (column == cursor_column_ && row == cursor_row_) return;
  out += "\x1b[";
  append_number(row, out);
  out += ';';
  append_number(column, out);
  out += 'H';
  cursor_column_ = column;
  cursor_row_ = row;
}

void Renderer::set_attribute(std::uint8_t attr, std::string& out) {
  if (attr == attr_) return;
  int foreground = attr & 0x0F;
  int background = (attr >> 4) & 0x07;
  bool blink = (attr & 0x80) != 0;
  // Blink can only be turned off by a reset, which takes the colours too.
  bool reset = attr_ < 0 || ((attr_ & 0x80) != 0 && !blink);
  out += "\x1b[";
  if (reset) out += '0';
  if (reset || foreground != (attr_ & 0x0F)) {
    append_code((foreground & 8 ? 90 : 30) + ansi_colour[foreground & 7], out);
  }
  if (reset || background != ((attr_ >> 4) & 0x07)) append_code(40 + ansi_colour[background], out);
  if (blink && (reset || (attr_ & 0x80) == 0)) append_code(5, out);
  out += 'm';
  attr_ = attr;
}

void Renderer::send(std::string& out, int bells) {
  out.append(static_cast<std::size_t>(std::max(bells, 0)), '\a');
  if (!out.empty()) terminal_.write_stdout(out);
}

}  // namespace kelpie

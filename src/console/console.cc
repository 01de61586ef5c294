/*
 * Keeps the screen as a grid of cells in memory and decides whether output goes into that grid or
 * straight to the terminal. Window and text calls change only the cells, cursor, attribute and
 * waiting bells; refresh() and flush() pass the result to the renderer. Frames begin only once
 * clear_window() has cleared the whole screen, and until then the terminal keeps its own text.
 * Without a renderer, or after finish(), stream text is written plain.
 */
#include "console/console.h"

#include "console/renderer.h"

namespace kelpie {

namespace {

constexpr unsigned char bel = 7, bs = 8, lf = 10, cr = 13;
// Rapid updates within this many milliseconds of the last frame wait for a
// later one: about 30 frames a second at most.
constexpr std::int64_t frame_interval_ms = 33;

}  // namespace

Console::Console(Terminal& terminal, Clock& clock) : terminal_(terminal), clock_(clock) {
  // A null renderer_ is what marks output as plain text throughout this class.
  if (terminal_.is_screen()) renderer_ = make_renderer(terminal_);
}

Console::~Console() = default;

bool Console::renders() const { return renderer_ != nullptr; }

Cell Console::cell(int column, int row) const {
  return cells_[static_cast<std::size_t>((row - 1) * screen_columns + (column - 1))];
}

// A window that is empty or leaves the screen is ignored and the old one stays; an accepted one
// also moves the cursor to its top left corner.
void Console::set_window(int left, int top, int right, int bottom) {
  if (left < 1 || left > right || right > screen_columns) return;
  if (top < 1 || top > bottom || bottom > screen_rows) return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cursor_x_ = left;
  cursor_y_ = top;
}

// Takes a position relative to the window, while the cursor is kept in screen positions. With a
// window from column 10 to 20, x = 11 gives column 20 and x = 12 is ignored.
void Console::goto_xy(int x, int y) {
  // Compared with the window's size first, so that no position, however
  // large, can overflow into the window.
  if (x < 1 || y < 1 || x > right_ - left_ + 1 || y > bottom_ - top_ + 1) return;
  cursor_x_ = left_ + x - 1;
  cursor_y_ = top_ + y - 1;
}

int Console::where_x() const { return cursor_x_ - left_ + 1; }

int Console::where_y() const { return cursor_y_ - top_ + 1; }

// Keeps the background bits (0x70) and replaces the rest, bit 7 included: attribute 0x1F with
// colour 0x0E becomes 0x1E.
void Console::set_text_color(int c) { attr_ = (attr_ & 0x70) | (c & 0x8F); }

// Only the low three bits of the colour survive the mask: 4 turns 0x1E into 0x4E, and 9 has the
// same effect as 1.
void Console::set_text_background(int c) { attr_ = (attr_ & 0x8F) | ((c << 4) & 0x70); }

void Console::clear_window() {
  for (int row = top_; row <= bottom_; ++row) {
    for (int column = left_; column <= right_; ++column) {
      cells_[static_cast<std::size_t>((row - 1) * screen_columns + (column - 1))] =
          Cell{' ', static_cast<std::uint8_t>(attr_)};
    }
  }
  cursor_x_ = left_;
  cursor_y_ = top_;
  // Clearing a smaller window does not count, since the rest of the grid would not have been set
  // up for a first frame.
  bool whole_screen = left_ == 1 && top_ == 1 && right_ == screen_columns && bottom_ == screen_rows;
  if (whole_screen) cleared_once_ = true;
}

void Console::clear_to_eol() {
  for (int column = cursor_x_; column <= right_; ++column) {
    cells_[static_cast<std::size_t>((cursor_y_ - 1) * screen_columns + (column - 1))] =
        Cell{' ', static_cast<std::uint8_t>(attr_)};
  }
}

// Rows are copied from the top down, so each one is read before it is overwritten. The freed
// bottom row is blanked in the current attribute.
void Console::scroll_up(int left, int top, int right, int bottom) {
  for (int row = top; row < bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      // Rows count from 1 but the grid from 0, so row * screen_columns is where the row below
      // starts.
      cells_[static_cast<std::size_t>((row - 1) * screen_columns + (column - 1))] =
          cells_[static_cast<std::size_t>(row * screen_columns + (column - 1))];
    }
  }
  for (int column = left; column <= right; ++column) {
    cells_[static_cast<std::size_t>((bottom - 1) * screen_columns + (column - 1))] =
        Cell{' ', static_cast<std::uint8_t>(attr_)};
  }
}

// Bell and backspace return early because they can neither wrap nor scroll. A line feed keeps the
// column; only a carriage return goes back to the left edge.
void Console::put_in_window(unsigned char ch, int left, int top, int right, int bottom) {
  switch (ch) {
    case bel: ++pending_bells_; return;
    case bs:
      if (cursor_x_ > left) --cursor_x_;
      return;
    case lf: ++cursor_y_; break;
    case cr: cursor_x_ = left; break;
    default:
      cells_[static_cast<std::size_t>((cursor_y_ - 1) * screen_columns + (cursor_x_ - 1))] =
          Cell{ch, static_cast<std::uint8_t>(attr_)};
      ++cursor_x_;
      break;
  }
  // Wrapping happens as soon as the last column is filled, so a character in the bottom right
  // corner scrolls at once.
  if (cursor_x_ > right) {
    cursor_x_ = left;
    ++cursor_y_;
  }
  if (cursor_y_ > bottom) {
    scroll_up(left, top, right, bottom);
    cursor_y_ = bottom;
  }
}

void Console::put_char(unsigned char ch) { put_in_window(ch, left_, top_, right_, bottom_); }

void Console::put_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Bytes that only draw, and that end before the window's right edge,
    // go straight into the row; everything else takes the full rules. The
    // progress fields are written this way many times a second.
    std::size_t room = static_cast<std::size_t>(right_ - cursor_x_);
    std::size_t run = 0;
    while (run < room && i + run < text.size()) {
      auto ch = static_cast<unsigned char>(text[i + run]);
      if (ch == bel || ch == bs || ch == lf || ch == cr) break;
      ++run;
    }
    Cell* row = &cells_[static_cast<std::size_t>((cursor_y_ - 1) * screen_columns + (cursor_x_ - 1))];
    for (std::size_t k = 0; k < run; ++k) {
      row[k] = Cell{static_cast<std::uint8_t>(text[i + k]), static_cast<std::uint8_t>(attr_)};
    }
    cursor_x_ += static_cast<int>(run);
    i += run;
    // The byte that ended the run is a control character or belongs in the last column, so
    // put_char() applies wrapping and scrolling. Taking one byte here also moves the loop on when
    // the run was empty.
    if (i < text.size()) put_char(static_cast<unsigned char>(text[i++]));
  }
}

void Console::ring_bell() { put_char(bel); }

void Console::write_plain(std::string_view text, bool to_stderr) {
  if (to_stderr) {
    terminal_.write_stderr(text);
  } else {
    terminal_.write_stdout(text);
  }
}

void Console::write_stream(std::string_view text, bool to_stderr) {
  // Error text joins the grid only if standard error is the screen too; when redirected, it must
  // reach its own stream.
  bool on_screen = renderer_ && !finished_ && (!to_stderr || terminal_.stderr_is_screen());
  if (!on_screen) {
    write_plain(text, to_stderr);
    return;
  }
  if (!cleared_once_) {
    // Nothing is drawn yet: the text goes to the terminal as it is, and the
    // first frame repaints whatever it left there.
    flush();
    write_plain(text, to_stderr);
    renderer_->invalidate();
    return;
  }
  // The standard streams write at the cursor over the whole screen, each new
  // line starting at column 1.
  for (char c : text) {
    auto ch = static_cast<unsigned char>(c);
    if (ch == lf) put_in_window(cr, 1, 1, screen_columns, screen_rows);
    put_in_window(ch, 1, 1, screen_columns, screen_rows);
  }
  refresh();
}

void Console::write_stdout(std::string_view text) {
  if (!quiet_) write_stream(text, false);
}

void Console::write_stdout_always(std::string_view text) { write_stream(text, false); }

// Dropping the renderer stops all drawing, so write_stdout_always() and write_stderr() still get
// through, as plain text.
void Console::make_quiet() {
  quiet_ = true;
  renderer_.reset();
}

void Console::write_stderr(std::string_view text) { write_stream(text, true); }

void Console::write_stdout_blanks(int count) {
  if (!renderer_) return;
  // A negative count would turn into a huge size_t, so it is taken as 0.
  write_stdout(std::string(static_cast<std::size_t>(count > 0 ? count : 0), ' '));
}

// After a frame at 1000 ms, a call at 1020 ms draws nothing and one at 1033 ms does. A skipped
// update stays in cells_ but no timer draws it, so the last change needs a later refresh(), a
// flush() or finish().
void Console::refresh() {
  if (!renderer_) return;
  if (frame_sent_ && clock_.monotonic_ms() - last_frame_ms_ < frame_interval_ms) return;
  flush();
}

void Console::flush() {
  if (!renderer_ || finished_) {
    // Bells are dropped here, or they would pile up with no frame to sound them.
    pending_bells_ = 0;
    return;
  }
  if (!cleared_once_ && pending_bells_ == 0) return;  // the terminal still shows its own text
  if (cleared_once_) {
    renderer_->frame(cells_, pending_bells_, cursor_x_, cursor_y_);
  } else {
    terminal_.write_stdout(std::string(static_cast<std::size_t>(pending_bells_), '\a'));
  }
  pending_bells_ = 0;
  last_frame_ms_ = clock_.monotonic_ms();
  frame_sent_ = true;
}

void Console::finish() {
  if (!renderer_ || finished_) return;
  // From here on write_stream() bypasses the grid, so later text lands below the final display
  // instead of being drawn into it.
  finished_ = true;
  if (!cleared_once_) {
    flush();
    return;
  }
  renderer_->finish(cells_, pending_bells_);
  pending_bells_ = 0;
}

}  // namespace kelpie

// The console model: window, cursor, attributes, and the standard streams.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "support.h"

namespace kelpie::test {
namespace {

// The characters of screen row `row` from column `from` to column `to`.
std::string row_text(const Console& console, int row, int from, int to) {
  // Both end columns count, so from 41 to 51 gives eleven characters. The cell call takes the
  // column first and the row second, the reverse of this function's own parameters.
  std::string text;
  for (int column = from; column <= to; ++column) {
    text += static_cast<char>(console.cell(column, row).ch);
  }
  return text;
}

// Fills the whole screen with '.' so that writes outside a window show.
void fill_with_dots(Console& console) {
  // The last dot lands in the bottom-right cell, which scrolls the screen at once, so the bottom
  // row ends up blank. The rows that the cases compare lie higher up and keep their dots.
  for (int i = 0; i < screen_columns * screen_rows; ++i) console.put_char('.');
  console.goto_xy(1, 1);
}

struct WindowCase {
  // Becomes part of the GoogleTest test name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::function<void(Console&)> steps;  // run on a dotted screen
  int cursor_column, cursor_row;        // screen position expected afterwards
  // Screen rows 4 to 10, columns 9 to 15, expected afterwards (the test
  // windows lie in columns 10 to 14 and from row 5).
  std::vector<std::string> area;
};

// GoogleTest finds this overload by argument lookup and uses it in its messages; otherwise it
// would print the struct as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowWriting : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowWriting, DrawsMovesAndScrollsWithinTheWindow) {
  TestRun t;
  Console& console = t.console;
  // The dots must be drawn before the steps run, while the window is still the whole screen. Once
  // a case has set its window, writing could no longer reach the cells around it.
  fill_with_dots(console);
  GetParam().steps(console);
  // The list's length decides how many rows are compared, from row 4 down. A case with three
  // strings checks rows 4 to 6 and says nothing of the rows below.
  for (int i = 0; i < static_cast<int>(GetParam().area.size()); ++i) {
    EXPECT_EQ(row_text(console, 4 + i, 9, 15), GetParam().area[static_cast<std::size_t>(i)])
        << "screen row " << 4 + i;
  }
  EXPECT_EQ(console.cursor_column(), GetParam().cursor_column);
  EXPECT_EQ(console.cursor_row(), GetParam().cursor_row);
}

// Windows of five columns (10 to 14) from row 5.
void window_rows(Console& console, int rows) { console.set_window(10, 5, 14, 4 + rows); }

// In the area strings the first and last character are the columns beside the window, so they must
// stay dots. Inside it a dot is an untouched cell and a space is one blanked by a scroll or a
// clear. Example: in two rows of five, "abcdefghij" fills both; the j in column 14, row 6 scrolls
// at once, so "fghij" moves up to row 5, row 6 is blank and the cursor stands at column 10, row 6.
INSTANTIATE_TEST_SUITE_P(
    Console, WindowWriting,
    testing::Values(
        WindowCase{"wraps_at_the_right_edge",
                   [](Console& c) { window_rows(c, 4); c.put_text("abcdefg"); }, 12, 6,
                   {".......", ".abcde.", ".fg....", ".......", ".......", ".......",
                    "......."}},
        WindowCase{"bottom_right_cell_scrolls_at_once",
                   [](Console& c) { window_rows(c, 2); c.put_text("abcdefghij"); }, 10, 6,
                   {".......", ".fghij.", ".     .", ".......", "......."}},
        WindowCase{"right_edge_then_lf_leaves_an_empty_row",
                   [](Console& c) { window_rows(c, 4); c.put_text("abcde\nX"); }, 11, 7,
                   {".......", ".abcde.", ".......", ".X.....", "......."}},
        WindowCase{"lf_keeps_the_column",
                   [](Console& c) { window_rows(c, 4); c.put_text("ab\ncd"); }, 14, 6,
                   {".......", ".ab....", "...cd..", "......."}},
        WindowCase{"cr_goes_to_the_left_edge",
                   [](Console& c) { window_rows(c, 4); c.put_text("abc\rX"); }, 11, 5,
                   {".......", ".Xbc...", "......."}},
        WindowCase{"bs_moves_left_without_erasing_and_stops_at_the_edge",
                   [](Console& c) { window_rows(c, 4); c.put_text("abc\b\bX\b\b\b\bY"); }, 11, 5,
                   {".......", ".YXc...", "......."}},
        WindowCase{"bel_draws_nothing",
                   [](Console& c) { window_rows(c, 4); c.put_text("a\ab"); }, 12, 5,
                   {".......", ".ab....", "......."}},
        WindowCase{"lf_on_the_bottom_row_scrolls_the_window_only",
                   [](Console& c) { window_rows(c, 2); c.put_text("ab\ncd\n"); }, 14, 6,
                   {".......", "...cd..", ".     .", "......."}},
        WindowCase{"goto_xy_is_relative_to_the_window",
                   [](Console& c) { window_rows(c, 4); c.goto_xy(5, 4); c.put_char('Z'); }, 10,
                   8,  // Z in the bottom-right cell scrolls the window
                   {".......", ".......", ".......", ".....Z.", ".     .", "......."}},
        WindowCase{"goto_xy_outside_the_window_is_ignored",
                   [](Console& c) {
                     window_rows(c, 4);
                     // Screen column 10 + 2 - 1 = 11, row 5 + 2 - 1 = 6. If each jump below is
                     // ignored, Q lands there and leaves the cursor in column 12.
                     c.goto_xy(2, 2);
                     // The window is five columns by four rows, so 6 and 5 are the first values
                     // past its edges, and 0 the first before them. With INT_MAX, adding the
                     // window's offset before checking the range would overflow.
                     for (auto [x, y] : {std::pair{6, 1}, {1, 5}, {0, 1}, {1, 0}, {-3, 2},
                                         {INT_MAX, 1}, {1, INT_MAX}, {INT_MIN, INT_MIN}}) {
                       c.goto_xy(x, y);
                     }
                     c.put_char('Q');
                   },
                   12, 6, {".......", ".......", "..Q....", "......."}},
        WindowCase{"clear_window_blanks_only_the_window",
                   [](Console& c) { window_rows(c, 2); c.goto_xy(3, 2); c.clear_window(); }, 10, 5,
                   {".......", ".     .", ".     .", "......."}},
        WindowCase{"clear_to_eol_stops_at_the_window_edge_and_keeps_the_cursor",
                   [](Console& c) { window_rows(c, 2); c.goto_xy(3, 2); c.clear_to_eol(); }, 12, 6,
                   {".......", ".......", "...   .", "......."}}),
    [](const testing::TestParamInfo<WindowCase>& param) { return param.param.name; });

TEST(Console, InvalidWindowsAreIgnored) {
  struct Rect {
    int left, top, right, bottom;
  };
  // The first four rectangles each pass one screen edge by a single cell, the next two have their
  // edges in the wrong order, and the last two break several limits at once.
  for (Rect r : {Rect{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
                 {6, 1, 5, 25}, {1, 6, 80, 5}, {-1, -1, 10, 10}, {INT_MIN, 1, INT_MAX, 25}}) {
    TestRun t;
    t.console.set_window(10, 5, 20, 15);
    // Puts the cursor at column 10 + 3 - 1 = 12, row 5 + 4 - 1 = 8, away from the window's corner.
    // Since a valid set_window moves the cursor to the top left, an accepted rectangle would show
    // in the cursor position.
    t.console.goto_xy(3, 4);
    t.console.set_window(r.left, r.top, r.right, r.bottom);
    EXPECT_EQ(t.console.cursor_column(), 12) << r.left << "," << r.top << "," << r.right;
    EXPECT_EQ(t.console.cursor_row(), 8);
    t.console.goto_xy(11, 11);  // still the window's bottom-right cell
    // The old window has 20 - 10 + 1 = 11 columns and as many rows, so the jump to (11, 11) works
    // and ends on its far corner only if the window was kept.
    EXPECT_EQ(t.console.cursor_column(), 20);
    EXPECT_EQ(t.console.cursor_row(), 15);
  }
}

TEST(Console, SingleCellWindowIsValid) {
  TestRun t;
  t.console.set_window(80, 25, 80, 25);
  EXPECT_EQ(t.console.cursor_column(), 80);
  EXPECT_EQ(t.console.cursor_row(), 25);
  t.console.put_char('x');  // drawn, then scrolled away at once
  EXPECT_EQ(t.console.cell(80, 25).ch, ' ');
  // The position counts from the window, so it is 1, 1 although the cursor is still at column 80,
  // row 25 of the screen.
  EXPECT_EQ(t.console.where_x(), 1);
  EXPECT_EQ(t.console.where_y(), 1);
}

TEST(Console, FullScreenWindowPutsTheCursorAtTopLeft) {
  TestRun t;
  t.console.goto_xy(30, 10);
  t.console.set_window(2, 2, 48, 18);
  // This is column 6, row 8 of the screen. Going back to the full screen must not keep that
  // position but start again at the top left.
  t.console.goto_xy(5, 7);
  t.console.set_window(1, 1, 80, 25);
  EXPECT_EQ(t.console.cursor_column(), 1);
  EXPECT_EQ(t.console.cursor_row(), 1);
  EXPECT_EQ(t.console.where_x(), 1);
  EXPECT_EQ(t.console.where_y(), 1);
}

TEST(Console, WhereIsCountedFromTheWindow) {
  TestRun t;
  t.console.set_window(2, 2, 48, 18);
  // Row 17 is the window's last, as 18 - 2 + 1 = 17, and becomes screen row 2 + 17 - 1 = 18.
  t.console.goto_xy(7, 17);
  EXPECT_EQ(t.console.where_x(), 7);
  EXPECT_EQ(t.console.where_y(), 17);
  EXPECT_EQ(t.console.cursor_column(), 8);
  EXPECT_EQ(t.console.cursor_row(), 18);
}

TEST(Console, AttributeArithmetic) {
  struct Case {
    int start;
    bool background;  // set_text_background, else set_text_color
    int value;
    int expected;
  };
  // The low four bits hold the text colour, bits 4 to 6 the background and bit 7 the blink.
  // Setting the colour replaces the bits in 0x8F and keeps those in 0x70: 0x17 with 0x8E gives
  // 0x10 + 0x8E = 0x9E. Setting the background does the reverse with the value's low three bits:
  // 0x07 with 0x17 takes 7 and gives 0x77.
  for (Case c : {
           Case{0x07, false, 15, 0x0F},
           {0x17, false, 0x8E, 0x9E},  // the blink bit comes with the colour
           {0x9F, false, 3, 0x13},     // and goes with it
           {0x1F, false, 0x7F, 0x1F},  // bits 4-6 of the colour are ignored
           {0x07, false, -1, 0x8F},
           {0x8F, true, 1, 0x9F},      // blink stays
           {0x1F, true, 9, 0x1F},      // background has three bits
           {0x0F, true, 8, 0x0F},      // and never sets blink
           {0x4E, true, 0, 0x0E},
           {0x07, true, 0x17, 0x77},
       }) {
    TestRun t;
    // The blink bit can be set only through the text colour, so the start value is split in two:
    // 0x9F becomes colour 0x8F and background 1.
    t.console.set_text_color(c.start & 0x8F);
    t.console.set_text_background((c.start >> 4) & 7);
    ASSERT_EQ(t.console.attribute(), c.start);
    if (c.background) {
      t.console.set_text_background(c.value);
    } else {
      t.console.set_text_color(c.value);
    }
    EXPECT_EQ(t.console.attribute(), c.expected)
        << std::hex << "start " << c.start << " value " << c.value;
  }
}

TEST(Console, DrawingClearingAndScrollingUseTheCurrentAttribute) {
  TestRun t;
  Console& c = t.console;
  EXPECT_EQ(c.attribute(), 7);
  EXPECT_EQ(c.cell(1, 1), (Cell{' ', 7}));
  c.set_text_color(14);
  c.set_text_background(1);
  c.put_char('A');
  EXPECT_EQ(c.cell(1, 1), (Cell{'A', 0x1E}));
  // Setting the window also moves the cursor to its first cell, so the line feeds below start from
  // row 1.
  c.set_window(1, 1, 80, 2);
  c.set_text_background(4);
  // The first line feed goes to row 2 and the second scrolls. Row 1 takes over the old row 2 with
  // its attribute 7, the A is lost, and the new row 2 is filled with 4 * 16 + 14 = 0x4E.
  c.put_text("\n\n");  // scrolls the two-row window once
  EXPECT_EQ(c.cell(1, 1), (Cell{' ', 7}));
  EXPECT_EQ(c.cell(1, 2), (Cell{' ', 0x4E}));
  c.set_text_background(2);
  // The cursor is in column 1 of row 2, so the whole row is cleared while rows 1 and 3 keep their
  // attribute.
  c.clear_to_eol();
  EXPECT_EQ(c.cell(80, 2), (Cell{' ', 0x2E}));
  EXPECT_EQ(c.cell(80, 1), (Cell{' ', 7}));
  EXPECT_EQ(c.cell(80, 3), (Cell{' ', 7}));
  c.set_text_background(3);
  c.clear_window();
  EXPECT_EQ(c.cell(40, 1), (Cell{' ', 0x3E}));
  EXPECT_EQ(c.cell(40, 3), (Cell{' ', 7}));
}

TEST(Console, EveryOtherByteIsDrawn) {
  TestRun t;
  std::string all;
  for (int b = 0; b < 256; ++b) {
    // BEL, BS, LF and CR act on the console instead of being drawn. The other 252 bytes, the zero
    // byte among them, fill three rows and twelve cells of a fourth, so nothing scrolls.
    if (b != 7 && b != 8 && b != 10 && b != 13) all += static_cast<char>(b);
  }
  t.console.put_text(all);
  for (std::size_t i = 0; i < all.size(); ++i) {
    int column = static_cast<int>(i % 80) + 1, row = static_cast<int>(i / 80) + 1;
    // The cast keeps bytes above 127 from comparing as negative numbers where char is signed.
    EXPECT_EQ(t.console.cell(column, row).ch, static_cast<std::uint8_t>(all[i]));
  }
}

// A recording terminal that both standard streams draw on.
struct ScreenTerminal : RecordingTerminal {
  ScreenTerminal() {
    screen = true;
    stderr_screen = true;
  }
};

// A console on a terminal whose first full-screen clear has happened.
struct ScreenConsole {
  ScreenConsole() : console(terminal, clock) {
    // Standard output is drawn into the cells only after a clear of the full screen; before that
    // it goes to the terminal as it is. The flush sends that first frame, and the resets let a
    // test count its own output alone.
    console.clear_window();
    console.flush();
    terminal.out.clear();
    terminal.writes = 0;
  }
  // Members are built in this order and destroyed in reverse, so the terminal and the clock
  // outlive the console that is given them.
  ScreenTerminal terminal;
  FixedClock clock;
  Console console;
};

TEST(ConsoleStandardOutput, OnScreenWritesAtTheCursorUnclippedFromColumnOne) {
  ScreenConsole s;
  Console& c = s.console;
  c.set_window(2, 2, 48, 18);
  c.goto_xy(40, 3);  // screen column 41, row 4
  // The digits fill columns 41 to 50, past the window's edge at 48. The line feed returns to
  // column 1, unlike in put_text, where it keeps the column. The tab takes one cell like a letter,
  // so the four characters leave the cursor in column 5.
  c.write_stdout("0123456789\nab\tc");
  EXPECT_EQ(row_text(c, 4, 41, 51), "0123456789 ");  // past the window's edge
  EXPECT_EQ(row_text(c, 5, 1, 5), "ab\tc ");          // the new line starts at column 1
  EXPECT_EQ(c.cursor_column(), 5);
  EXPECT_EQ(c.cursor_row(), 5);
  EXPECT_TRUE(s.terminal.err.empty());
}

TEST(ConsoleStandardOutput, OnScreenWrapsAtColumn80AndScrollsTheWholeScreen) {
  ScreenConsole s;
  Console& c = s.console;
  c.put_text("top row");
  // Six digits fit in columns 75 to 80 of the last row. The wrap scrolls them up to row 24, pushes
  // the text of row 1 off the screen, and leaves "6789" on the new last row.
  c.goto_xy(75, 25);
  c.write_stderr("0123456789");  // wraps onto row 26: the whole screen scrolls
  EXPECT_EQ(row_text(c, 1, 1, 7), "       ");
  EXPECT_EQ(row_text(c, 24, 75, 80), "012345");
  EXPECT_EQ(row_text(c, 25, 1, 5), "6789 ");
  // The cursor is still on row 25, so this line feed scrolls again and moves the digits to row 23.
  c.write_stdout("\n");
  EXPECT_EQ(row_text(c, 23, 75, 80), "012345");
  EXPECT_EQ(c.cursor_column(), 1);
  EXPECT_EQ(c.cursor_row(), 25);
  EXPECT_TRUE(s.terminal.err.empty());
}

TEST(ConsoleStandardOutput, HeadlessGoesToTheStreamsAndLeavesTheModelAlone) {
  TestRun t;  // the recording terminal is not a screen
  t.console.clear_window();
  t.console.goto_xy(5, 5);
  ScreenCells before = t.console.cells();
  t.console.write_stdout("plain\ttext\n");
  t.console.write_stderr("error text\n");
  // Off the screen neither the blanks, the bell nor a frame is written, so the output holds the
  // plain text alone.
  t.console.write_stdout_blanks(65);
  t.console.ring_bell();
  t.console.flush();
  t.console.finish();
  EXPECT_EQ(t.terminal.out, "plain\ttext\n");
  EXPECT_EQ(t.terminal.err, "error text\n");
  EXPECT_TRUE(t.console.cells() == before);
  EXPECT_EQ(t.console.cursor_column(), 5);
  EXPECT_EQ(t.console.cursor_row(), 5);
}

TEST(ConsoleStandardOutput, StandardErrorElsewhereIsNotDrawn) {
  ScreenConsole s;
  // The flag changes after the console was built, so the console has to ask the terminal when it
  // writes and cannot rely on an answer kept from its constructor.
  s.terminal.stderr_screen = false;
  s.console.write_stderr("to a file\n");
  EXPECT_EQ(s.terminal.err, "to a file\n");
  EXPECT_EQ(s.console.cell(1, 1).ch, ' ');
  EXPECT_EQ(s.console.cursor_row(), 1);
}

TEST(ConsoleStandardOutput, BeforeTheFirstClearTextGoesToTheTerminalUnchanged) {
  ScreenTerminal terminal;
  FixedClock clock;
  Console console(terminal, clock);
  console.set_window(2, 2, 48, 18);
  console.clear_window();  // not the full-screen clear
  console.write_stderr("Error while reading the Configfile\n");
  console.ring_bell();
  // Setting the full window without clearing it does not count as the first clear either, so the
  // flush and the finish send no frame.
  console.set_window(1, 1, 80, 25);
  console.flush();
  console.finish();
  EXPECT_EQ(terminal.err, "Error while reading the Configfile\n");
  EXPECT_EQ(terminal.out, "\a");  // the bell, and no frame over the shell's text
  EXPECT_EQ(console.cell(1, 1).ch, ' ');
}

TEST(ConsoleStandardOutput, BlanksAreWrittenOnScreenOnly) {
  ScreenConsole s;
  s.console.put_text("xxxxxxxx");
  s.console.goto_xy(2, 1);
  s.console.write_stdout_blanks(3);
  EXPECT_EQ(row_text(s.console, 1, 1, 8), "x   xxxx");
  EXPECT_EQ(s.console.cursor_column(), 5);
}

TEST(ConsoleFrames, RefreshIsCoalescedButFlushAndFinishAlwaysShowTheLastState) {
  ScreenConsole s;
  Console& c = s.console;
  c.put_char('a');
  c.refresh();  // within the frame interval of the last flush
  EXPECT_EQ(s.terminal.writes, 0);
  c.flush();
  EXPECT_EQ(s.terminal.writes, 1);
  c.put_char('b');
  // Only 10 ms have passed since the flush, so the b is held back. After the next step it is 110
  // ms, and the refresh writes a frame.
  s.clock.ms += 10;
  c.refresh();
  EXPECT_EQ(s.terminal.writes, 1);
  s.clock.ms += 100;
  c.refresh();
  EXPECT_EQ(s.terminal.writes, 2);
  c.put_char('c');
  c.refresh();
  EXPECT_EQ(s.terminal.writes, 2);
  c.finish();
  EXPECT_EQ(s.terminal.writes, 3);
  // The final frame ends with the last character drawn, an attribute reset and a move to row 2,
  // column 1, which is the row under the text.
  EXPECT_NE(s.terminal.out.find("c\x1b[0m\x1b[2;1H"), std::string::npos) << s.terminal.out;
}

TEST(ConsoleFrames, BellsRideOnTheNextFrame) {
  ScreenConsole s;
  s.console.ring_bell();
  // BEL inside a text counts like a call of ring_bell, so three bells are waiting for the next
  // frame.
  s.console.put_text("\a\a");
  EXPECT_EQ(s.terminal.writes, 0);
  s.console.flush();
  EXPECT_EQ(s.terminal.out, "\a\a\a");
  // With no bell left and no cell changed, this flush writes nothing and the count stays at one.
  s.console.flush();
  EXPECT_EQ(s.terminal.writes, 1);
}

}  // namespace
}  // namespace kelpie::test

// The terminal renderer: what it sends for a frame, checked byte by byte for
// the small cases and through a little terminal emulator for whole screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "console/renderer.h"
#include "support.h"

namespace kelpie::test {
namespace {

// A terminal in the manner of xterm, enough to replay what the renderer
// sends: cursor positioning, erase, SGR colours, UTF-8 glyphs, CR, LF and
// BEL. Anything else is noted in `faults`.
struct EmulatedTerminal {
  // A default-made cell is a blank in the default colours; line_feed fills the row it adds at the
  // bottom with such cells.
  struct Shown {
    std::string glyph = " ";
    // Since ansi() gives 0 to 15, a cell that still holds -1 fails expect_shows: an erased cell
    // does not pass for a painted one until a glyph is written there in set colours.
    int foreground = -1, background = -1;  // ANSI colours 0-15; -1 the default
    bool blink = false;
  };

  EmulatedTerminal(int columns_, int rows_)
      : columns(columns_), rows(rows_), cells(static_cast<std::size_t>(columns_ * rows_)) {}

  // Columns and rows count from 1, as in the cursor sequences: on 80 columns, column 10 of row 5
  // is index 4 * 80 + 9 = 329. Nothing is checked here, so callers must stay within the terminal;
  // control() and glyph() keep x and y there.
  Shown& at(int column, int row) {
    return cells[static_cast<std::size_t>((row - 1) * columns + column - 1)];
  }

  // The state lasts from call to call, so frames can be fed one after another. A sequence or glyph
  // must lie whole within one call, as nothing is carried over to the next.
  void feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) i = step(bytes, i);
  }

  // Handles the one control, sequence or glyph at i and returns the index behind it. That index is
  // always greater than i, which is what ends the loop in feed().
  std::size_t step(std::string_view bytes, std::size_t i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1b) return escape(bytes, i);
    if (b == '\a') {
      ++bells;
      return i + 1;
    }
    if (b == '\r') {
      x = 1;
      wrap_pending = false;
      return i + 1;
    }
    if (b == '\n') {
      line_feed();
      return i + 1;
    }
    if (b < 0x20 || b == 0x7f) {
      faults += "raw control " + std::to_string(b) + "; ";
      return i + 1;
    }
    // The lead byte alone gives the length: 0xE2, which starts the box-drawing glyphs, means three
    // bytes. A glyph cut off by the end of the input is kept short, and the index past the end
    // stops feed().
    std::size_t length = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    glyph(std::string(bytes.substr(i, length)));
    return i + length;
  }

  std::size_t escape(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      // Only the ESC is skipped here, so the bytes behind it are then taken as ordinary text.
      faults += "escape not CSI; ";
      return i + 1;
    }
    // The list starts with one 0, so a sequence without digits still has a parameter: a bare "m"
    // is a reset and a bare "H" goes home. For "5;10" it grows from {0} to {5}, {5, 0}, {5, 1} and
    // {5, 10}.
    std::vector<int> params{0};
    std::size_t j = i + 2;
    for (; j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';'); ++j) {
      if (bytes[j] == ';') {
        params.push_back(0);
      } else {
        params.back() = params.back() * 10 + (bytes[j] - '0');
      }
    }
    if (j >= bytes.size()) {
      faults += "unfinished CSI; ";
      return j;
    }
    control(bytes[j], params);
    return j + 1;
  }

  void control(char final, const std::vector<int>& params) {
    switch (final) {
      case 'H': {
        // The row comes before the column, and a zero or absent parameter means 1.
        int row = params[0] ? params[0] : 1;
        int column = params.size() > 1 && params[1] ? params[1] : 1;
        // A move too far is noted as a fault and then held at the edge, so that later glyphs still
        // index inside the cells.
        if (row > rows || column > columns) faults += "move outside the terminal; ";
        y = std::min(row, rows);
        x = std::min(column, columns);
        wrap_pending = false;
        ++moves;
        break;
      }
      case 'J':
        // An erase takes the background in force and leaves the cursor alone. The parameter is not
        // looked at: any J clears the whole screen.
        for (Shown& cell : cells) cell = Shown{" ", -1, background, false};
        break;
      case 'K':
        // This gives the last column a background without writing a glyph there, so no wrap
        // becomes pending.
        for (int column = x; column <= columns; ++column) at(column, y) = Shown{" ", -1, background, false};
        break;
      case 'm':
        // Codes take effect from left to right, so "0;37;40" resets first and then sets both
        // colours.
        for (int code : params) sgr(code);
        break;
      default: faults += std::string("unknown CSI ") + final + "; ";
    }
  }

  void sgr(int code) {
    if (code == 0) {
      foreground = background = -1;
      blink = false;
    } else if (code == 5) {
      blink = true;
    } else if (code >= 30 && code <= 37) {
      foreground = code - 30;
    } else if (code >= 90 && code <= 97) {
      // Bright colours follow the eight normal ones: 94 becomes 94 - 90 + 8 = 12, which is
      // ansi(9).
      foreground = code - 90 + 8;
    } else if (code >= 40 && code <= 47) {
      background = code - 40;
    } else {
      faults += "unknown SGR " + std::to_string(code) + "; ";
    }
  }

  void glyph(const std::string& text) {
    // The wrap is put off as on xterm: a glyph in the last column leaves the cursor there, and
    // only the next glyph moves to the following row. A full row thus scrolls nothing by itself,
    // and a CR, LF or cursor move drops the pending wrap.
    if (wrap_pending) {
      x = 1;
      line_feed();
    }
    if (x == columns && y == rows) wrote_bottom_right = true;
    at(x, y) = Shown{text, foreground, background, blink};
    if (x == columns) {
      wrap_pending = true;
    } else {
      ++x;
    }
  }

  // The column stays as it is; only CR or a wrap returns to column 1. On the last row the top row
  // is dropped and a blank one is added, which expect_shows reports through `scrolls`.
  void line_feed() {
    wrap_pending = false;
    if (y < rows) {
      ++y;
      return;
    }
    ++scrolls;
    cells.erase(cells.begin(), cells.begin() + columns);
    cells.resize(static_cast<std::size_t>(columns * rows));
  }

  int columns, rows;
  std::vector<Shown> cells;
  int x = 1, y = 1;
  bool wrap_pending = false;
  int foreground = -1, background = -1;
  bool blink = false;
  int bells = 0, moves = 0, scrolls = 0;
  bool wrote_bottom_right = false;
  std::string faults;
};

// The ANSI colour that shows PC colour `pc` (0-15).
int ansi(int pc) {
  // The PC palette has blue in bit 0 and red in bit 2, ANSI the reverse, so the table swaps these
  // two bits: 1 becomes 4 and 6 becomes 3. The bright bit passes through: 9 becomes 4 + 8 = 12.
  static constexpr int base[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return base[pc & 7] + (pc & 8);
}

// Checks that every cell of `cells` that fits on the emulated terminal shows
// its glyph in its colours (the bottom-right cell of the terminal excepted).
void expect_shows(EmulatedTerminal& term, const ScreenCells& cells, bool utf8) {
  // Faults and scrolls add up over all that was fed, so an earlier frame's fault also fails a
  // later check on the same terminal.
  EXPECT_EQ(term.faults, "");
  EXPECT_EQ(term.scrolls, 0);
  int mismatches = 0;
  for (int row = 1; row <= std::min(term.rows, screen_rows); ++row) {
    for (int column = 1; column <= std::min(term.columns, screen_columns); ++column) {
      if (column == term.columns && row == term.rows) continue;
      const Cell& cell = cells[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
      std::string glyph = utf8 ? std::string(cp437_unicode(cell.ch)) : std::string(1, cp437_ascii(cell.ch));
      // The attribute holds the foreground in bits 0-3, the background in bits 4-6 and blink in
      // bit 7: 0x9E is foreground 14, background 1, blinking, so 11 on 4 in ANSI numbers.
      EmulatedTerminal::Shown expected{glyph, ansi(cell.attr & 0x0F), ansi((cell.attr >> 4) & 7),
                                       (cell.attr & 0x80) != 0};
      const EmulatedTerminal::Shown& shown = term.at(column, row);
      bool same = shown.glyph == expected.glyph && shown.foreground == expected.foreground &&
                  shown.background == expected.background && shown.blink == expected.blink;
      // Five cells are reported at most, so that a wholly wrong screen does not flood the output.
      if (!same && ++mismatches <= 5) {
        ADD_FAILURE() << "cell " << column << "," << row << " shows '" << shown.glyph << "' "
                      << shown.foreground << "/" << shown.background << "/" << shown.blink
                      << ", expected '" << expected.glyph << "' " << expected.foreground << "/"
                      << expected.background << "/" << expected.blink;
      }
    }
  }
}

// The row length is that of the display, not of the terminal, so cells beyond a small terminal can
// be set too.
Cell& at(ScreenCells& cells, int column, int row) {
  return cells[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
}

// A screen whose every byte and attribute differs from its neighbour's.
ScreenCells busy_screen(int seed) {
  ScreenCells cells;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // The casts wrap at 256. As 7 has no factor in common with 256, any 256 cells in a row hold
    // every byte value once, control codes included.
    cells[i] = Cell{static_cast<std::uint8_t>(i * 7 + seed), static_cast<std::uint8_t>(i * 13 + seed)};
  }
  return cells;
}

// A renderer on a recording terminal, with its first frame of a blank
// screen already sent.
struct Rendering {
  explicit Rendering(int columns = 80, int rows = 25, bool utf8 = true) : renderer(terminal) {
    // The size and character set must be in place before the first frame, which is painted for
    // them.
    terminal.screen = true;
    terminal.columns = columns;
    terminal.rows = rows;
    terminal.unicode = utf8;
    renderer.frame(cells, 0, 1, 1);
    first = take();
  }
  // What was sent since the last call.
  std::string take() {
    std::string out = terminal.out;
    terminal.out.clear();
    // The count starts again with the text, so a test that wants `writes` must read it before
    // calling take().
    terminal.writes = 0;
    return out;
  }
  // Declared before the renderer, because members are built in this order and the renderer's
  // constructor is given the terminal.
  RecordingTerminal terminal;
  Renderer renderer;
  ScreenCells cells{};
  std::string first;  ///< the first frame
};

TEST(Renderer, FirstFrameClearsAndPaintsEveryCellInOneWrite) {
  RecordingTerminal terminal;
  Renderer renderer(terminal);
  ScreenCells cells = busy_screen(3);
  renderer.frame(cells, 0, 17, 9);
  EXPECT_EQ(terminal.writes, 1);
  // The colour reset comes before the erase, since an erase fills with the background in force.
  EXPECT_EQ(terminal.out.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EmulatedTerminal term(80, 25);
  term.feed(terminal.out);
  expect_shows(term, cells, true);
  EXPECT_EQ(term.x, 17);
  EXPECT_EQ(term.y, 9);
}

TEST(Renderer, UnchangedScreenSendsNothing) {
  Rendering r;
  r.renderer.frame(r.cells, 0, 1, 1);
  EXPECT_EQ(r.terminal.writes, 0);
  r.cells = busy_screen(1);
  r.renderer.frame(r.cells, 0, 5, 5);
  r.take();
  r.renderer.frame(r.cells, 0, 5, 5);
  EXPECT_EQ(r.terminal.writes, 0);
}

TEST(Renderer, OneChangedCellSendsOneMoveAndOneGlyph) {
  Rendering r;
  at(r.cells, 10, 5).ch = 'X';
  r.renderer.frame(r.cells, 0, 11, 5);  // the cursor stands behind the glyph
  EXPECT_EQ(r.take(), "\x1b[5;10HX");
  at(r.cells, 11, 5).ch = 'Y';
  r.renderer.frame(r.cells, 0, 12, 5);
  EXPECT_EQ(r.take(), "Y");  // the terminal's cursor is already there
  r.renderer.frame(r.cells, 0, 40, 20);
  EXPECT_EQ(r.take(), "\x1b[20;40H");  // a cursor move alone
}

TEST(Renderer, ColoursMapFromThePcPaletteToAnsi) {
  struct Case {
    int attr;
    const char* sgr;  // sent after a cell in light grey on black
  };
  for (Case c : {Case{0x01, "\x1b[34m"}, {0x03, "\x1b[36m"}, {0x04, "\x1b[31m"},
                 {0x06, "\x1b[33m"}, {0x09, "\x1b[94m"}, {0x0F, "\x1b[97m"},
                 {0x08, "\x1b[90m"}, {0x0E, "\x1b[93m"}, {0x17, "\x1b[44m"},
                 {0x4F, "\x1b[97;41m"}, {0x6F, "\x1b[97;43m"}, {0x87, "\x1b[5m"},
                 {0x9E, "\x1b[93;44;5m"}}) {
    Rendering r;
    // The first cell puts the terminal in light grey on black, so what is sent before 'b' is the
    // difference alone: 0x17 keeps foreground 7 and needs only 44, and 0x87 needs only the blink.
    at(r.cells, 1, 1) = Cell{'a', 7};
    at(r.cells, 2, 1) = Cell{'b', static_cast<std::uint8_t>(c.attr)};
    r.renderer.frame(r.cells, 0, 3, 1);
    EXPECT_EQ(r.take(), std::string("a") + c.sgr + "b") << std::hex << c.attr;
  }
}

TEST(Renderer, ColourChangesAreSentOnlyWhereTheAttributeDiffers) {
  Rendering r;
  for (int column = 1; column <= 6; ++column) {
    // 0x1F and 0x9F differ in the blink bit alone, so the colours are not sent again in the middle
    // of the row.
    at(r.cells, column, 3) = Cell{'x', static_cast<std::uint8_t>(column <= 3 ? 0x1F : 0x9F)};
  }
  at(r.cells, 1, 4) = Cell{'y', 0x07};
  r.renderer.frame(r.cells, 0, 2, 4);
  // Blink is turned off by a reset, which sets both colours again.
  EXPECT_EQ(r.take(), "\x1b[3;1H\x1b[97;44mxxx\x1b[5mxxx\x1b[4;1H\x1b[0;37;40my");
}

TEST(Renderer, EveryByteIsDrawnAsAGlyphNeverAsAControl) {
  for (bool utf8 : {true, false}) {
    Rendering r(80, 25, utf8);
    // Eighty bytes go on each row; byte 255 lands at column 16 of row 4.
    for (int i = 0; i < 256; ++i) at(r.cells, i % 80 + 1, i / 80 + 1) = Cell{static_cast<std::uint8_t>(i), 7};
    r.renderer.frame(r.cells, 2, 1, 10);
    std::string out = r.take();
    EmulatedTerminal term(80, 25);
    term.feed(r.first);
    term.feed(out);
    expect_shows(term, r.cells, utf8);
    EXPECT_EQ(term.bells, 2);  // the only controls are the bells asked for
    if (!utf8) {
      for (unsigned char b : out) EXPECT_LT(b, 0x80);
    }
  }
}

TEST(Renderer, Cp437Glyphs) {
  for (int b = 0; b < 256; ++b) {
    char ascii = cp437_ascii(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(ascii >= ' ' && ascii <= '~') << b;
    std::string_view glyph = cp437_unicode(static_cast<std::uint8_t>(b));
    ASSERT_FALSE(glyph.empty()) << b;
    if (b >= 0x20 && b < 0x7f) {
      EXPECT_EQ(glyph, std::string(1, static_cast<char>(b)));
      EXPECT_EQ(ascii, b);
    } else {
      // Control bytes and those from 0x7f up must give a multi-byte glyph or a blank, as a raw one
      // would act on the terminal.
      EXPECT_TRUE(static_cast<unsigned char>(glyph[0]) >= 0x80 || glyph == " ") << b;
    }
  }
  struct Case {
    int byte;
    const char* unicode;
    char ascii;
  };
  for (Case c : {Case{0, " ", ' '}, {1, "☺", 'o'}, {7, "•", '*'}, {0x1b, "←", '<'},
                 {0x7f, "⌂", '?'}, {0x82, "é", 'e'}, {0xB3, "│", '|'}, {0xBA, "║", '|'},
                 {0xC4, "─", '-'}, {0xCD, "═", '='}, {0xC9, "╔", '+'}, {0xBC, "╝", '+'},
                 {0xC1, "┴", '+'}, {0xC7, "╟", '+'}, {0xB6, "╢", '+'}, {0xDA, "┌", '+'},
                 {0xDB, "█", '#'}, {0xE1, "ß", 'B'}, {0xFF, "\u00a0", ' '}}) {
    EXPECT_EQ(cp437_unicode(static_cast<std::uint8_t>(c.byte)), c.unicode) << c.byte;
    EXPECT_EQ(cp437_ascii(static_cast<std::uint8_t>(c.byte)), c.ascii) << c.byte;
  }
}

TEST(Renderer, AsciiTerminalGetsLookAlikes) {
  Rendering r(80, 25, false);
  std::string line = "\xC9\xCD\xBB \xBA\xB3 \xC7\xC4\xB6 \x82t\x82";
  for (std::size_t i = 0; i < line.size(); ++i) {
    at(r.cells, static_cast<int>(i) + 1, 1).ch = static_cast<std::uint8_t>(line[i]);
  }
  r.renderer.frame(r.cells, 0, 1, 2);
  // Only the changed cells are sent: the blanks between them are not.
  EXPECT_EQ(r.take(), "+=+\x1b[1;5H||\x1b[1;8H+-+\x1b[1;12Hete\x1b[2;1H");
}

TEST(Renderer, SmallTerminalShowsThePartThatFits) {
  RecordingTerminal terminal;
  terminal.columns = 40;
  terminal.rows = 10;
  Renderer renderer(terminal);
  ScreenCells cells = busy_screen(5);
  // With one letter everywhere, any 'q' in the output must come from the cells set below, while
  // the attributes still vary.
  for (Cell& cell : cells) cell.ch = 'z';
  renderer.frame(cells, 0, 70, 20);  // the cursor outside the terminal
  // Three changes must not be sent: the terminal's own bottom-right corner, a cell right of it and
  // a row below it. Only the 'r' at column 39 may appear.
  at(cells, 40, 10).ch = 'q';
  at(cells, 39, 10).ch = 'r';
  at(cells, 41, 5).ch = 'q';
  at(cells, 5, 11).ch = 'q';
  renderer.frame(cells, 0, 1, 1);
  EmulatedTerminal term(40, 10);
  term.feed(terminal.out);
  expect_shows(term, cells, true);
  EXPECT_FALSE(term.wrote_bottom_right);
  EXPECT_EQ(terminal.out.find('q'), std::string::npos);
  EXPECT_EQ(term.at(39, 10).glyph, "r");
  EXPECT_EQ(terminal.writes, 2);
}

TEST(Renderer, BottomRightBlankIsErasedNotWritten) {
  RecordingTerminal terminal;
  Renderer renderer(terminal);
  ScreenCells cells{};
  at(cells, 80, 25) = Cell{' ', 0x10};
  renderer.frame(cells, 0, 1, 1);
  EmulatedTerminal term(80, 25);
  term.feed(terminal.out);
  EXPECT_FALSE(term.wrote_bottom_right);
  // Blue is 4 in ANSI. As no glyph was written in the corner, only an erase under a blue
  // background can have set it.
  EXPECT_EQ(term.at(80, 25).background, 4);
  EXPECT_EQ(term.scrolls, 0);
}

TEST(Renderer, ResizeAndInvalidateRepaintEverything) {
  Rendering r;
  r.cells = busy_screen(9);
  r.renderer.frame(r.cells, 0, 1, 1);
  r.take();
  r.terminal.columns = 100;
  r.renderer.frame(r.cells, 0, 1, 1);
  std::string resized = r.take();
  EXPECT_EQ(resized.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  r.renderer.invalidate();
  r.renderer.frame(r.cells, 0, 1, 1);
  std::string repainted = r.take();
  // Equal output shows that invalidate() forgets the known colours and cursor as well as the
  // cells, just as a new size does.
  EXPECT_EQ(repainted, resized);
  EmulatedTerminal term(100, 25);
  // An emulator that has seen nothing before suffices, because a repaint starts by clearing the
  // screen.
  term.feed(repainted);
  expect_shows(term, r.cells, true);
}

TEST(Renderer, ManyChangesStillOneWriteAndAnExactPicture) {
  Rendering r;
  EmulatedTerminal term(80, 25);
  term.feed(r.first);
  for (int seed = 0; seed < 6; ++seed) {
    ScreenCells next = busy_screen(seed);
    // The step grows with the seed: seed 0 replaces every cell, seed 5 every sixth, so both dense
    // and scattered changes are tried.
    for (std::size_t i = 0; i < next.size(); i += static_cast<std::size_t>(seed + 1)) r.cells[i] = next[i];
    r.renderer.frame(r.cells, seed % 2, seed + 3, seed + 4);
    EXPECT_EQ(r.terminal.writes, 1);
    term.feed(r.take());
    expect_shows(term, r.cells, true);
    EXPECT_EQ(term.x, seed + 3);
    EXPECT_EQ(term.y, seed + 4);
  }
  // The odd seeds 1, 3 and 5 ring once each.
  EXPECT_EQ(term.bells, 3);
}

TEST(Renderer, BellsAloneAreSent) {
  Rendering r;
  r.renderer.frame(r.cells, 2, 1, 1);
  EXPECT_EQ(r.take(), "\a\a");
}

TEST(Renderer, FinishLeavesTheCursorBelowTheDisplay) {
  struct Case {
    int last_row;    // the display's last row that shows something (0: none)
    int background;  // of that row's cell
    int terminal_rows;
    const char* ending;
  };
  for (Case c : {Case{0, 0, 25, "\x1b[0m"},  // the cursor already stands at 1,1
                 {20, 0, 25, "\x1b[0m\x1b[21;1H"},
                 {24, 1, 25, "\x1b[0m\x1b[25;1H"},  // a blue blank shows
                 {25, 0, 25, "\x1b[0m\x1b[25;1H\r\n"},
                 {25, 0, 40, "\x1b[0m\x1b[26;1H"},
                 {12, 0, 12, "\x1b[0m\x1b[12;1H\r\n"},
                 {20, 0, 12, "\x1b[0m\x1b[2;1H"}}) {  // row 20 is not shown
    Rendering r(80, c.terminal_rows);
    if (c.last_row > 0) {
      // This mark keeps row 1 in use, so when row 20 lies outside a 12-row terminal the cursor
      // ends on row 2.
      at(r.cells, 1, 1).ch = '*';
      at(r.cells, 1, 1).attr = 7;
      // With background 1 this is a blank with attribute 0x17, which counts as showing something
      // although it has no glyph.
      at(r.cells, 30, c.last_row) = Cell{static_cast<std::uint8_t>(c.background ? ' ' : '#'),
                                         static_cast<std::uint8_t>(7 | c.background << 4)};
    }
    r.renderer.frame(r.cells, 0, 1, 1);
    r.take();
    r.renderer.finish(r.cells, 1);
    std::string out = r.take();
    std::string expected = std::string(c.ending) + "\a";
    // Only the end of the output is compared. Without this stop, a shorter output would make the
    // subtraction below wrap around and substr throw.
    ASSERT_GE(out.size(), expected.size()) << c.last_row;
    EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << c.last_row << " " << c.terminal_rows;
  }
}

}  // namespace
}  // namespace kelpie::test

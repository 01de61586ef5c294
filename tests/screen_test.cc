#include "app/display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "witness/stop.h"
#include "scan/outbound.h"
#include "support.h"

namespace kelpie {
namespace {

using test::TempDir;
using test::TestRun;

// The screen's characters as readable text: the code page 437 line
// characters as their box-drawing glyphs, '?' for any other byte above 0x7E.
std::string glyph(std::uint8_t ch) {
  switch (ch) {
    case 201: return "╔";
    case 205: return "═";
    case 187: return "╗";
    case 186: return "║";
    case 200: return "╚";
    case 188: return "╝";
    case 199: return "╟";
    case 196: return "─";
    case 182: return "╢";
    case 179: return "│";
    case 193: return "┴";
    case 175: return "»";
    default: return (ch >= 0x20 && ch < 0x7F) ? std::string(1, static_cast<char>(ch)) : "?";
  }
}

// The screen's attributes, one letter a cell: a blank on black is ' ', a
// blank on blue '#'; text in cyan 'c', white 'w', light blue 'b', white on
// blue 'W'; anything else '?'.
char attribute_letter(const Cell& cell) {
  if (cell.ch == ' ') {
    if ((cell.attr & 0x70) == 0x00) return ' ';
    if ((cell.attr & 0x70) == 0x10) return '#';
    return '?';
  }
  switch (cell.attr) {
    case 0x03: return 'c';
    case 0x0F: return 'w';
    case 0x09: return 'b';
    case 0x1F: return 'W';
    default: return '?';
  }
}

std::vector<std::string> screen_glyphs(const Console& console) {
  std::vector<std::string> rows;
  for (int row = 1; row <= screen_rows; ++row) {
    std::string line;
    for (int column = 1; column <= screen_columns; ++column) line += glyph(console.cell(column, row).ch);
    rows.push_back(line);
  }
  return rows;
}

std::vector<std::string> screen_attributes(const Console& console) {
  std::vector<std::string> rows;
  for (int row = 1; row <= screen_rows; ++row) {
    std::string line;
    for (int column = 1; column <= screen_columns; ++column) line += attribute_letter(console.cell(column, row));
    rows.push_back(line);
  }
  return rows;
}

// A run context with the settings of a small node and a log in a temporary
// directory, drawn the way the session start draws it.
struct ScreenRun {
  TempDir tmp;
  TestRun t;
  kelpie::Run& run = t.run;
  Console& console = t.console;

  ScreenRun() {
    run.settings.outbound_dir = "/fido/outbound/";
    run.settings.move_dir = "/fido/bad/";
    run.settings.inbound_dirs = {"/fido/in/"};
    run.settings.log_path = tmp / "KELPIE.OUT";
    // The node's directories are only shown, never there: the walk finds an
    // empty outbound.
    test::make_dirs(tmp / "empty");
    t.fs.redirect_directory = [this](const std::string&) { return tmp / "empty"; };
  }

  // The session start: the walk (which leaves white on blue in force), the
  // frame, the status column and the declared exceptions.
  void start_session() {
    build_outbound_list(run);
    draw_frame(run.console, run.settings);
    show_summary(run.console, run.settings, run.exceptions, "Sun Feb 18 14:05:09 1996");
    t.screen->show_declared_exceptions();
  }
};

struct Picture {
  std::vector<std::string> glyphs;
  std::vector<std::string> attributes;
};

void expect_screen(const Console& console, const Picture& expected) {
  std::vector<std::string> glyphs = screen_glyphs(console);
  std::vector<std::string> attributes = screen_attributes(console);
  for (int row = 0; row < screen_rows; ++row) {
    EXPECT_EQ(glyphs[row], expected.glyphs[row]) << "text of row " << row + 1;
    EXPECT_EQ(attributes[row], expected.attributes[row]) << "attributes of row " << row + 1;
  }
}

// Everything on the screen outside the message window (columns 2 to 48,
// rows 2 to 18).
std::vector<Cell> outside_message_window(const Console& console) {
  std::vector<Cell> cells;
  for (int row = 1; row <= screen_rows; ++row) {
    for (int column = 1; column <= screen_columns; ++column) {
      bool inside = column >= 2 && column <= 48 && row >= 2 && row <= 18;
      if (!inside) cells.push_back(console.cell(column, row));
    }
  }
  return cells;
}

// The text of screen row `row` from `column` on, for `width` columns.
std::string text_at(const Console& console, int column, int row, int width) {
  std::string text;
  for (int i = 0; i < width; ++i) text += glyph(console.cell(column + i, row).ch);
  return text;
}

std::string numbered(const char* prefix, int n) {
  return prefix + std::string(n < 10 ? "0" : "") + std::to_string(n);
}

const Picture binkley_moving_with_exceptions = {
    {
        "╔═══════════════════KELPIE OS/2 - by the Kelpie developers═════════════════════╗",
        "║ ##Declared Exceptions:                         │  Sun Feb 18 14:05:09 1996   ║",
        "║ AREAS.BBS                                      │                             ║",
        "║ FILE.TIC                                       │  Number of Exceptions : 2   ║",
        "║ ##File in Inbound : 0000FFFF.PKT               │  Number of Inbounds : 1     ║",
        "║                                                │  Number of Submovedirs : 0  ║",
        "║                                                │  Moving is ON               ║",
        "║                                                │  Overwrite is ON            ║",
        "║                                                │  BINKLEYSTYLE Logfile       ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "╟────────────────────────────────────────────────┴─────────────────────────────╢",
        "║Outbound:/fido/outbound/                                                      ║",
        "║                                                                              ║",
        "║Move-dir:/fido/bad/                                                           ║",
        "╚══════════════════════════════════════════════════════════════════════════════╝",
        "                                                                                ",
        "                                                                                ",
    },
    {
        "ccccccccccccccccccccwwwwww wwww w ww www wwwwww wwwwwwwwwwcccccccccccccccccccccc",
        "c wwwwwwwwww wwwwwwwwwww                         c  bbb bbb bb bbbbbbbb bbbb   c",
        "c wwwwwwwww                                      c                             c",
        "c wwwwwwww                                       c  wwwwww ww wwwwwwwwww w w   c",
        "c wwwwww ww wwwwwww w wwwwwwwwwwww               c  wwwwww ww wwwwwwww w w     c",
        "c                                                c  wwwwww ww wwwwwwwwwww w w  c",
        "c                                                c  wwwwww ww ww               c",
        "c                                                c  wwwwwwwww ww ww            c",
        "c                                                c  wwwwwwwwwwww wwwwwww       c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
        "cwwwwwwwwwwwwwwwwwwwwwwww                                                      c",
        "c                                                                              c",
        "cwwwwwwwwwwwwwwwwwww                                                           c",
        "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
        "                                                                                ",
        "                                                                                ",
    }};

const Picture plain_log_only_without_exceptions = {
    {
        "╔═══════════════════KELPIE OS/2 - by the Kelpie developers═════════════════════╗",
        "║ ##Declared Exceptions:                         │  Sun Feb 18 14:05:09 1996   ║",
        "║ ##File in Inbound : 0000FFFF.PKT               │                             ║",
        "║                                                │  Number of Exceptions : 0   ║",
        "║                                                │  Number of Inbounds : 2     ║",
        "║                                                │  Number of Submovedirs : 3  ║",
        "║                                                │  Moving is OFF              ║",
        "║                                                │  Overwrite is OFF           ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "║                                                │                             ║",
        "╟────────────────────────────────────────────────┴─────────────────────────────╢",
        "║Outbound:/fido/outbound/                                                      ║",
        "║                                                                              ║",
        "║Move-dir:/fido/bad/                                                           ║",
        "╚══════════════════════════════════════════════════════════════════════════════╝",
        "                                                                                ",
        "                                                                                ",
    },
    {
        "ccccccccccccccccccccwwwwww wwww w ww www wwwwww wwwwwwwwwwcccccccccccccccccccccc",
        "c wwwwwwwwww wwwwwwwwwww                         c  bbb bbb bb bbbbbbbb bbbb   c",
        "c wwwwww ww wwwwwww w wwwwwwwwwwww               c                             c",
        "c                                                c  wwwwww ww wwwwwwwwww w w   c",
        "c                                                c  wwwwww ww wwwwwwww w w     c",
        "c                                                c  wwwwww ww wwwwwwwwwww w w  c",
        "c                                                c  wwwwww ww www              c",
        "c                                                c  wwwwwwwww ww www           c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "c                                                c                             c",
        "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
        "cwwwwwwwwwwwwwwwwwwwwwwww                                                      c",
        "c                                                                              c",
        "cwwwwwwwwwwwwwwwwwww                                                           c",
        "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
        "                                                                                ",
        "                                                                                ",
    }};

// The session start's screen, with one message after the declared
// exceptions: BINKSTYLE, moving and overwrite on, two exceptions.
TEST(ScreenLayout, SessionStartWithBinkleyStyleAndExceptions) {
  ScreenRun s;
  for (const char* name : {"AREAS.BBS", "FILE.TIC"}) s.run.exceptions.add(name);
  s.start_session();
  s.run.reporter.report("##File in Inbound : 0000FFFF.PKT");
  expect_screen(s.console, binkley_moving_with_exceptions);
  EXPECT_EQ(s.t.screen->message_row(), 5);
}

// The same with BINKSTYLE, moving and overwrite off and no exceptions: no
// BINKLEYSTYLE line, the header alone in the message window.
TEST(ScreenLayout, SessionStartPlainLogOnlyWithoutExceptions) {
  ScreenRun s;
  s.run.settings.binkley_style = false;
  s.run.settings.moving = false;
  s.run.settings.overwrite = false;
  s.run.settings.inbound_dirs = {"/fido/in/", "/fido/in2/"};
  s.run.settings.submoves = {{"/fido/arc/", ".ARC"}, {"/fido/zip/", ".ZIP"}, {"/fido/tic/", ".TIC"}};
  s.start_session();
  s.run.reporter.report("##File in Inbound : 0000FFFF.PKT");
  expect_screen(s.console, plain_log_only_without_exceptions);
}

// OVERWRITE keep shows as such beside the switches.
TEST(ScreenLayout, OverwriteKeepIsShown) {
  ScreenRun s;
  s.run.settings.overwrite = false;
  s.run.settings.keep_both = true;
  s.start_session();
  EXPECT_EQ(text_at(s.console, 53, 8, 20), "Overwrite is KEEP   ");
}

TEST(ScreenLayout, FrameClearsTheWalkLineAndScrollsNothing) {
  ScreenRun s;
  s.console.set_text_background(1);
  s.console.goto_xy(1, 24);
  s.console.clear_to_eol();
  s.console.put_text("/fido/outbound/A/");
  draw_frame(s.run.console, s.run.settings);
  EXPECT_EQ(screen_glyphs(s.console)[23], std::string(80, ' '));
  EXPECT_EQ(screen_attributes(s.console)[23], std::string(80, ' '));
  EXPECT_EQ(s.console.attribute(), 0x0F);
  // The line feed after the bottom border leaves the cursor on row 25.
  draw_box(s.console, 1, 1, 79, 22);
  EXPECT_EQ(s.console.cursor_row(), 25);
  EXPECT_EQ(text_at(s.console, 1, 1, 2), "╔═");
}

// Names from outside are shown, never acted on: a control byte in an
// exception name or a directory appears as "\xNN".
TEST(ScreenLayout, ControlBytesInNamesAreShownVisibly) {
  ScreenRun s;
  s.run.settings.outbound_dir = "/fido/out\x1b[2J/";
  s.run.exceptions.add("A\rB");
  s.start_session();
  EXPECT_EQ(text_at(s.console, 2, 20, 30), "Outbound:/fido/out\\x1b[2J/    ");
  EXPECT_EQ(text_at(s.console, 3, 3, 10), "A\\x0dB    ");
}

// Before anything was written to the message window the first text starts
// on its top-left cell (column 2, row 2); every later one at column 3.
TEST(MessageWindow, FirstTextAtColumnTwoLaterAtColumnThree) {
  ScreenRun s;
  draw_frame(s.run.console, s.run.settings);
  s.run.reporter.report("first");
  s.run.reporter.report("second");
  EXPECT_EQ(text_at(s.console, 1, 2, 8), "║first  ");
  EXPECT_EQ(text_at(s.console, 1, 3, 9), "║ second ");
  EXPECT_EQ(s.t.screen->message_row(), 3);
}

// A message starting at column 3 wraps after column 48 to column 2; one that
// ends exactly on column 48 leaves an empty row before the next message.
TEST(MessageWindow, LongMessagesWrapAtTheWindowEdge) {
  struct Case {
    int length;
    int rows_used;  // rows from the message's first row to the next message's
  };
  for (Case c : {Case{45, 1}, Case{46, 2}, Case{47, 2}, Case{92, 2}, Case{93, 3}}) {
    SCOPED_TRACE(c.length);
    ScreenRun s;
    s.start_session();  // the header leaves message_row at 2
    std::string text;
    for (int i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    s.run.reporter.report(text);
    int first_row = 3;
    EXPECT_EQ(s.t.screen->message_row(), 2 + c.rows_used);
    std::string shown = text_at(s.console, 3, first_row, 46);
    for (int row = first_row + 1; row < first_row + c.rows_used; ++row) {
      shown += text_at(s.console, 2, row, 47);
    }
    EXPECT_EQ(shown.substr(0, text.size()), text);
    EXPECT_EQ(shown.find_first_not_of(' ', text.size()), std::string::npos);
    EXPECT_EQ(text_at(s.console, 49, first_row, 2), " │");
    s.run.reporter.report("next");
    EXPECT_EQ(text_at(s.console, 3, first_row + c.rows_used, 5), "next ");
  }
}

// A message breaks after the last blank or path separator that fits on its
// row, so that no word or directory name is cut; only a word longer than a
// row is cut at the window's edge.
TEST(MessageWindow, WrapsAtBlanksAndPathSeparators) {
  struct Case {
    std::string_view text;
    int column;
    std::string_view expected;
  };
  for (const Case& c : {
           Case{"short message", 2, "short \r\nmessage"},
           Case{"/tmp/abc/move/", 1, "/tmp/abc/\r\nmove/"},
           Case{"one two three", 6, "one \r\ntwo three"},
           Case{"C:\\FIDO\\INBOUND\\", 1, "C:\\FIDO\\\r\nINBOUND\\"},
           // No break fits: cut at the edge, where the window wraps by itself.
           Case{"abcdefghij", 6, "abcdefghij"},
           // A blank on the last column: the row is full, the window wraps.
           Case{"abcdefghi jk", 1, "abcdefghi jk"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrapped_for_window(c.text, c.column, 10), c.expected);
  }
}

// Once the window is full every message is written on row 18 and the window
// scrolls; the frame, the lines and the status column stay as they were.
TEST(MessageWindow, FullWindowScrollsInsideTheFrame) {
  ScreenRun s;
  s.run.exceptions.add("AREAS.BBS");
  s.start_session();
  std::vector<Cell> before = outside_message_window(s.console);
  for (int i = 1; i <= 30; ++i) {
    s.run.reporter.report(numbered("Message ", i));
  }
  EXPECT_EQ(outside_message_window(s.console), before);
  EXPECT_EQ(s.t.screen->message_row(), 17);
  // Rows 2 to 17 hold messages 15 to 30; row 18 is left empty.
  for (int row = 2; row <= 17; ++row) {
    EXPECT_EQ(text_at(s.console, 2, row, 11), numbered(" Message ", row + 13)) << "row " << row;
  }
  EXPECT_EQ(text_at(s.console, 2, 18, 47), std::string(47, ' '));
}

TEST(ProgressFields, StatusFieldsAreClearedAndCutAtTwentySevenColumns) {
  ScreenRun s;
  s.start_session();
  std::string long_dir = "/fido/outbound/0123456789abcdef/";  // 32 characters
  show_flow_position(s.console, long_dir, "00010002.FLO");
  // A text longer than its field is cut to it and ends in the cut mark.
  EXPECT_EQ(text_at(s.console, 51, 13, 30), "  " + long_dir.substr(0, 26) + "»║");
  EXPECT_EQ(text_at(s.console, 51, 14, 30), "  00010002.FLO               ║");
  show_flow_position(s.console, "/fido/outbound/", "\x07.FLO");
  EXPECT_EQ(text_at(s.console, 53, 13, 28), "/fido/outbound/            ║");
  EXPECT_EQ(text_at(s.console, 53, 14, 28), "\\x07.FLO                   ║");

  show_current_file(s.console, "A_NAME_OF_TWENTY_CHR");  // ends on column 79
  EXPECT_EQ(text_at(s.console, 53, 12, 28), "File : A_NAME_OF_TWENTY_CHR║");
  show_current_file(s.console, "X.PKT");
  EXPECT_EQ(text_at(s.console, 53, 12, 28), "File : X.PKT               ║");
  EXPECT_EQ(screen_attributes(s.console)[11].substr(52, 12), "wwww w wwwww");
  // A longer file name is cut at column 79, with the mark.
  show_current_file(s.console, "A_NAME_OF_TWENTYONE_C");
  EXPECT_EQ(text_at(s.console, 53, 12, 28), "File : A_NAME_OF_TWENTYONE»║");
}

// The inbound line is cut at 65 characters of the directory, with the mark.
// Its blanks go through standard output: on a terminal they clear columns 2
// to 79 in the model, headless they are not written at all.
TEST(ProgressFields, InboundLineClearedThroughStandardOutput) {
  std::string long_dir = "/fido/inbound/" + std::string(60, 'x') + "/";  // 75 characters
  {
    ScreenRun s;
    s.start_session();
    std::string out_before = s.t.terminal.out;
    show_inbound_line(s.console, long_dir);
    EXPECT_EQ(text_at(s.console, 1, 21, 80),
              "║Inbound :" + long_dir.substr(0, 64) + "»    ║");
    EXPECT_EQ(s.t.terminal.out, out_before);
  }
  {
    test::RecordingTerminal terminal;
    terminal.screen = true;
    test::FixedClock clock;
    Console console(terminal, clock);
    std::unique_ptr<FileSystem> fs = make_system_file_system();
    kelpie::Run run(*fs, clock, console);
    draw_frame(run.console, run.settings);
    show_inbound_line(console, long_dir);
    show_inbound_line(console, "/fido/in/");
    // The blanks clear the whole line inside the frame.
    EXPECT_EQ(text_at(console, 1, 21, 80), "║Inbound :/fido/in/" + std::string(60, ' ') + "║");
    EXPECT_EQ(console.cell(40, 21).attr, 0x0F);
  }
}


// A clock that counts how often the time is read.
struct CountingClock : test::FixedClock {
  long reads = 0;
  std::int64_t monotonic_ms() override {
    ++reads;
    return FixedClock::monotonic_ms();
  }
};

// The walk over the flow files costs the display nothing per flow file: a
// look-up in the index tells the display where the walk ended, once, and
// the status fields show that, as after reading every flow file. Ten times
// the flow files leave the clock read as often.
TEST(ProgressFields, WalkShownOncePerLookUpAtItsEnd) {
  auto clock_reads = [](int flow_files, std::vector<std::string>& fields) {
    TempDir node;
    for (const char* dir : {"in", "move"}) test::make_dirs(node / dir);
    for (int i = 0; i < flow_files; ++i) {
      std::string name = numbered("0064", i) + ".flo";
      test::write_file(node / ("out/" + numbered("000000", i % 10) + ".pnt/" + name), "^/elsewhere/" + name + "\n");
    }
    for (const char* name : {"a.pkt", "b.pkt", "c.pkt"}) test::write_file(node / "in/" + name, name);
    test::write_file(node / "KELPIE.CFG", "OUTBOUND " + node / "out" + "\nINBOUND " + node / "in" +
                                              "\nMOVE " + node / "move" + "\nLOGONLY yes\n");
    test::RecordingTerminal terminal;
    terminal.screen = true;
    CountingClock clock;
    Console console(terminal, clock);
    std::unique_ptr<FileSystem> fs = make_system_file_system();
    kelpie::Run run(*fs, clock, console);
    auto screen = show_on_screen(run);
    EXPECT_EQ(test::run_program_here(run, node.path()), exit_ok);
    fields = {text_at(console, 53, 14, 27)};
    // Where the scan stood when the walk ended.
    EXPECT_EQ(fields[0], run.scan.flow_name + std::string(27 - run.scan.flow_name.size(), ' '));
    EXPECT_EQ(run.scan.flow_name.rfind("0064", 0), 0u) << run.scan.flow_name;
    return clock.reads;
  };
  std::vector<std::string> few, many;
  long reads_few = clock_reads(20, few);
  long reads_many = clock_reads(200, many);
  EXPECT_EQ(reads_many, reads_few);
}

}  // namespace
}  // namespace kelpie

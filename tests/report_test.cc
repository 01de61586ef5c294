// Log lines and the message window as the reporter and the log witness leave them.
#include <gtest/gtest.h>

#include "app/session.h"
#include "support.h"
#include "witness/stop.h"
#include "witness/visible.h"

namespace kelpie::test {
namespace {

class ReportTest : public ::testing::Test {
 protected:
  ReportTest() {
    t.run.settings.log_path = dir / "KELPIE.OUT";
    t.run.log_witness.set_stamp("Sun Feb 04 14:05:09 1996");
  }
  std::string log() { return read_file(dir / "KELPIE.OUT"); }

  TempDir dir;
  TestRun t;
};

TEST(StampTest, EnglishNamesAndLeadingZeros) {
  EXPECT_EQ(format_stamp(LocalTime{1996, 1, 4, 0, 14, 5, 9}), "Sun Feb 04 14:05:09 1996");
  EXPECT_EQ(format_stamp(LocalTime{2026, 11, 31, 4, 0, 0, 0}), "Thu Dec 31 00:00:00 2026");
}

TEST_F(ReportTest, LinesInBothStyles) {
  struct Case {
    std::string text;
    std::string plain;  // the line logged without the stamp
  } cases[] = {
      {"File is NOT declared as an exception!", "File is NOT declared as an exception!\n"},
      {"100% done %s %n", "100% done %s %n\n"},
      {"", "\n"},
      {std::string(78, 'x'), std::string(78, 'x') + "\n"},
      {std::string(200, 'y'), std::string(200, 'y') + "\n"},
      {"ERROR!!:Error while reading the ?.LO-File!\n",
       "ERROR!!:Error while reading the ?.LO-File!\n\n"},
  };
  std::string expected;
  for (bool binkley : {true, false}) {
    t.run.settings.binkley_style = binkley;
    for (const Case& c : cases) {
      t.run.reporter.report(c.text);
      expected += (binkley ? "Sun Feb 04 14:05:09 1996 KELPIE " : "") + c.plain;
    }
  }
  EXPECT_EQ(log(), expected);
}

// Valid UTF-8 stays readable; C0 and C1 controls and bytes that are no part
// of valid UTF-8 are shown byte by byte.
TEST(VisibleTest, ControlsAndInvalidBytesAreShownAsHex) {
  struct Case {
    std::string data, shown;
  } cases[] = {
      {"plain.pkt", "plain.pkt"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x8e", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x8e"},
      {"a\nb\x7f", "a\\x0ab\\x7f"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"csi\x9b" "2J", "csi\\x9b2J"},                  // a lone C1 byte of an 8-bit terminal
      {"c1\xc2\x9b" "2J", "c1\\xc2\\x9b2J"},           // U+009B as UTF-8
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},                // U+00A0 is no control
      {"cp437\x81" "ber", "cp437\\x81ber"},            // a continuation byte alone
      {"cut\xe2\x82", "cut\\xe2\\x82"},                // a sequence cut short
      {"long\xc0\xaf", "long\\xc0\\xaf"},              // an overlong '/'
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
      {"high\xf4\x90\x80\x80", "high\\xf4\\x90\\x80\\x80"},
      {"\xff", "\\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(visible(c.data), c.shown) << c.shown;
}

TEST_F(ReportTest, OutsideDataNeverSplitsOrForgesALine) {
  t.run.settings.binkley_style = false;
  t.run.reporter.report("##File in Inbound : ", "evil\nSun Feb 04 KELPIE forged\x1b[2J\x07.pkt\n");
  EXPECT_EQ(log(), "##File in Inbound : evil\\x0aSun Feb 04 KELPIE forged\\x1b[2J\\x07.pkt\\x0a\n");
  // On the screen too the name runs on as visible text: its line feed
  // breaks no row; the window wraps it at a blank, as any message.
  EXPECT_EQ(screen_text(t.console)[1].substr(1, 47),
            "##File in Inbound : evil\\x0aSun Feb 04 KELPIE  ");
  EXPECT_EQ(screen_text(t.console)[2].substr(1, 30), "forged\\x1b[2J\\x07.pkt\\x0a     ");
}

TEST_F(ReportTest, AppendsAndNeverTruncates) {
  write_file(dir / "KELPIE.OUT", "earlier run\n");
  t.run.settings.binkley_style = false;
  t.run.reporter.report("one");
  t.run.log_witness.write("two\n\n");
  EXPECT_EQ(log(), "earlier run\none\ntwo\n\n");
}

TEST_F(ReportTest, MessagesStartAtColumnTwoThenThree) {
  t.run.reporter.report("first");
  t.run.reporter.report("second");
  EXPECT_EQ(t.console.cell(2, 2).ch, 'f');
  EXPECT_EQ(t.console.cell(3, 3).ch, 's');
  EXPECT_EQ(t.screen->message_row(), 3);
}

TEST_F(ReportTest, LogThatCannotBeOpenedStopsWithoutBell) {
  t.run.settings.log_path = dir / "missing/KELPIE.OUT";
  try {
    t.run.reporter.report("text");
    FAIL() << "report returned";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.code, exit_read_error);
  }
  EXPECT_EQ(t.terminal.out.rfind("Error while writing the Kelpielogfile\n" +
                                     dir / "missing/KELPIE.OUT" + ": its directory cannot be opened: ",
                                 0),
            0u)
      << t.terminal.out;
}

}  // namespace
}  // namespace kelpie::test

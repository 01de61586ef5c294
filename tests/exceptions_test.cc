#include "config/exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session.h"
#include "config_support.h"
#include "support.h"

namespace kelpie::test {
namespace {

const std::string reading_notice = "\nReading the exceptionfile...\n";

// Two inbound directories and an exception file beside them.
class ExceptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(dir / "in1");
    make_dirs(dir / "in2");
    run.settings.inbound_dirs = {dir / "in1/", dir / "in2/"};
    run.settings.exception_path = dir / "KELPIE.EXC";
  }

  // Writes the exception file and reads it; returns the stop's code.
  int read(const std::string& text) {
    write_file(dir / "KELPIE.EXC", text);
    return stop_code([&] { load_exceptions(run); });
  }

  // The names found, in order (the table keeps the last ones).
  std::vector<std::string> table() const { return run.exceptions.last_names(); }

  // Whether the scan would keep a file of this name.
  bool protects(const std::string& name) { return run.exceptions.declares_now(name); }

  TempDir dir;
  ScreenRun context;
  kelpie::Run& run = context.run;
};

TEST_F(ExceptionsTest, ExpandsPatternByPatternThenInboundByInbound) {
  for (const char* name : {"in1/b.tic", "in1/a.pkt", "in2/c.pkt", "in2/A.TIC", "in2/x.txt"}) {
    write_file(dir / name, "");
  }
  ASSERT_EQ(read("*.pkt\r\n*.tic\r\n"), exit_ok);
  EXPECT_EQ(table(), (std::vector<std::string>{"a.pkt", "c.pkt", "b.tic", "A.TIC"}));
  EXPECT_EQ(context.terminal.out, reading_notice);
  EXPECT_EQ(context.terminal.err, "");
}

TEST_F(ExceptionsTest, SameNameInBothInboundsIsListedTwice) {
  write_file(dir / "in1/keep.me", "");
  write_file(dir / "in2/keep.me", "");
  ASSERT_EQ(read("keep.me"), exit_ok);
  EXPECT_EQ(table(), (std::vector<std::string>{"keep.me", "keep.me"}));
}

TEST_F(ExceptionsTest, EveryWordIsAPattern) {
  write_file(dir / "in1/;notes", "");
  write_file(dir / "in1/readme", "");
  ASSERT_EQ(read(";notes readme nothing*matches \x1a later"), exit_ok);
  EXPECT_EQ(table(), (std::vector<std::string>{";notes", "readme"}));
}

TEST_F(ExceptionsTest, SubdirectoryPatternAddsBareNames) {
  write_file(dir / "in2/hold/node.cfg", "");
  write_file(dir / "in2/hold/other.txt", "");
  ASSERT_EQ(read("hold/*.cfg"), exit_ok);
  EXPECT_EQ(table(), std::vector<std::string>{"node.cfg"});
  // A file of that name directly in any inbound is then an exception too.
  EXPECT_TRUE(protects("node.cfg"));
  EXPECT_FALSE(protects("other.txt"));
}

// The table holds what the scan lists: visible ordinary files, and symbolic
// links as themselves (a dangling one too), which the scan reports and never
// follows.
TEST_F(ExceptionsTest, OnlyVisibleOrdinaryFilesAndLinksEnterTheTable) {
  ASSERT_TRUE(make_passed_over_entries(dir / "in1"));
  ASSERT_TRUE(make_passed_over_entries(dir / "in2"));
  write_file(dir / "in1/plain.pkt", "");
  ASSERT_EQ(read("* .hidden.pkt .hiddendir"), exit_ok);
#ifdef _WIN32
  EXPECT_EQ(table(), std::vector<std::string>{"plain.pkt"});
#else
  EXPECT_EQ(table(), (std::vector<std::string>{"dangling.pkt", "plain.pkt", "dangling.pkt"}));
#endif
}

TEST_F(ExceptionsTest, NameFoundInOneInboundProtectsItEverywhereInAnyCase) {
  write_file(dir / "in1/NODELIST.ZIP", "");
  ASSERT_EQ(read("nodelist.z?p"), exit_ok);
  EXPECT_EQ(table(), std::vector<std::string>{"NODELIST.ZIP"});
  EXPECT_TRUE(protects("nodelist.zip"));
  EXPECT_TRUE(protects("NodeList.Zip"));
  EXPECT_FALSE(protects("nodelist.zi"));
  EXPECT_FALSE(protects("nodelist.zipx"));
}

// A file that arrives after the start is an exception when a pattern
// matches it as it is decided. A pattern that names a subdirectory declares
// only the names found there at the start.
TEST_F(ExceptionsTest, PatternsHoldForFilesThatArriveLater) {
  write_file(dir / "in2/hold/node.cfg", "");
  ASSERT_EQ(read("*.pkt 0000????.fr? hold/*.cfg"), exit_ok);
  EXPECT_EQ(table(), std::vector<std::string>{"node.cfg"});
  EXPECT_TRUE(protects("late.PKT"));
  EXPECT_TRUE(protects("0000abcd.FR5"));
  EXPECT_TRUE(protects("node.cfg"));
  EXPECT_FALSE(protects("late.cfg"));
  EXPECT_FALSE(protects("late.pk"));
  EXPECT_FALSE(protects("0000abcd.fr55"));
}

TEST_F(ExceptionsTest, FoldsOnlyTheLettersAToZ) {
  run.exceptions.add("\xe4[1].pkt");
  EXPECT_TRUE(protects("\xe4[1].PKT"));
  EXPECT_FALSE(protects("\xc4[1].pkt"));
  EXPECT_FALSE(protects("\xe4{1}.pkt"));
}

// Patterns and names fold as the system folds names, like flow files: on
// Windows every letter (here a-umlaut, in UTF-8), elsewhere a to z only.
TEST_F(ExceptionsTest, FoldsCaseAsTheSystemDoes) {
  write_file(dir / "in1/\xC3\xA4rger.pkt", "");
  ASSERT_EQ(read("\xC3\x84RGER.*"), exit_ok);
#ifdef _WIN32
  EXPECT_EQ(table(), std::vector<std::string>{"\xC3\xA4rger.pkt"});
  EXPECT_TRUE(protects("\xC3\x84RGER.PKT"));
#else
  EXPECT_EQ(table(), std::vector<std::string>{});
  EXPECT_FALSE(protects("\xC3\xA4rger.pkt"));
  EXPECT_TRUE(protects("\xC3\x84rger.PKT"));
#endif
}

// A name cut to 19 characters would no longer equal the file's name, and
// the declared file would be moved.
TEST_F(ExceptionsTest, LongNamesAreProtectedWhole) {
  const std::string name = "a_very_long_exception_name_of_the_node.pkt";
  write_file(dir / ("in1/" + name), "");
  ASSERT_EQ(read("*.pkt"), exit_ok);
  EXPECT_EQ(table(), std::vector<std::string>{name});
  EXPECT_TRUE(protects(name));
  EXPECT_FALSE(protects(name.substr(0, 19)));
}

TEST_F(ExceptionsTest, EveryMatchIsKeptBeyondAThousand) {
  for (int i = 0; i < 1005; ++i) write_file(dir / ("in1/f" + std::to_string(i) + ".pkt"), "");
  ASSERT_EQ(read("*.pkt"), exit_ok);
  EXPECT_EQ(run.exceptions.exception_count(), 1005);
  EXPECT_TRUE(protects("F1004.PKT"));
}

// Every match counts, as the display's number says, but a name is held
// once and only the last names found are kept for the display: 200
// patterns over the same files cost no more than one.
TEST_F(ExceptionsTest, RepeatedMatchesAreCountedButHeldOnce) {
  write_file(dir / "in1/a.pkt", "");
  write_file(dir / "in2/b.tic", "");
  std::string patterns;
  for (int i = 0; i < 200; ++i) patterns += "*\n";
  ASSERT_EQ(read(patterns), exit_ok);
  EXPECT_EQ(run.exceptions.exception_count(), 400);
  std::vector<std::string> last;
  for (std::size_t i = 0; i < ExceptionTable::kept_last / 2; ++i) {
    last.insert(last.end(), {"a.pkt", "b.tic"});
  }
  EXPECT_EQ(table(), last);
  EXPECT_TRUE(protects("A.PKT"));
  EXPECT_TRUE(protects("b.tic"));
  EXPECT_EQ(run.exceptions.patterns.back().matches, 2);
}

TEST_F(ExceptionsTest, NoInboundMeansNoExceptions) {
  write_file(dir / "in1/a.pkt", "");
  run.settings.inbound_dirs.clear();
  ASSERT_EQ(read("*"), exit_ok);
  EXPECT_TRUE(table().empty());
}

TEST_F(ExceptionsTest, MissingHiddenOrDirectoryExceptionFileIsNoError) {
  write_file(dir / "in1/a.pkt", "");
  write_file(dir / ".KELPIE.EXC", "*\n");
  make_dirs(dir / "EXCDIR");
  for (const char* name : {"KELPIE.EXC", ".KELPIE.EXC", "EXCDIR"}) {
    context.terminal.out.clear();
    run.settings.exception_path = dir / name;
    EXPECT_EQ(stop_code([&] { load_exceptions(run); }), exit_ok) << name;
    EXPECT_TRUE(table().empty()) << name;
    EXPECT_EQ(context.terminal.out, reading_notice) << name;
    EXPECT_EQ(context.terminal.err, "") << name;
  }
}

TEST_F(ExceptionsTest, FileThatCannotBeOpened) {
  context.fs.on_open_read = [](const std::string&) { return nullptr; };
  EXPECT_EQ(read("*"), exit_read_error);
  // The fake opens nothing with the code of a missing file.
  EXPECT_EQ(context.terminal.out, reading_notice + "Error while reading the exception file\n" +
                                      dir / "KELPIE.EXC: " + error_text(2) + "\n\a");
  EXPECT_EQ(context.terminal.err, "");
}

TEST_F(ExceptionsTest, ReadErrorStopsWithTheOtherMessage) {
  write_file(dir / "in1/a.pkt", "");
  context.fs.on_open_read = [](const std::string&) {
    return std::make_unique<FailingReader>("a.pkt b.p");
  };
  EXPECT_EQ(read("*"), exit_read_error);
  EXPECT_EQ(context.terminal.out, reading_notice + "\a");
  // Then the file and the system's reason, whatever the fake left it.
  const std::string head = "Error while reading the exceptionfile\n" + dir / "KELPIE.EXC: ";
  EXPECT_EQ(context.terminal.err.rfind(head, 0), 0u) << context.terminal.err;
  EXPECT_GT(context.terminal.err.size(), head.size() + 1) << context.terminal.err;
  EXPECT_TRUE(context.terminal.err.ends_with("\n")) << context.terminal.err;
}

// The reader itself tells nothing and stops nothing: the table comes back
// with the first error as a value, and the stop is the session's.
TEST_F(ExceptionsTest, ReaderReturnsTheTableOrTheErrorAndTellsNothing) {
  write_file(dir / "in1/a.pkt", "");
  write_file(dir / "KELPIE.EXC", "*.pkt\n");
  ExceptionsRead read = read_exceptions(run.fs, run.held_dirs, run.settings);
  EXPECT_FALSE(read.error);
  EXPECT_EQ(read.table.last_names(), std::vector<std::string>{"a.pkt"});

  context.fs.on_open_read = [](const std::string&) { return nullptr; };
  read = read_exceptions(run.fs, run.held_dirs, run.settings);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->message, "Error while reading the exception file\n");
  EXPECT_TRUE(read.error->detailed);
  EXPECT_EQ(read.error->what, dir / "KELPIE.EXC");
  EXPECT_EQ(read.error->channel, Channel::standard_output);
  EXPECT_EQ(read.error->code, exit_read_error);
  EXPECT_EQ(context.terminal.out, "");
  EXPECT_EQ(context.terminal.err, "");
}

}  // namespace
}  // namespace kelpie::test

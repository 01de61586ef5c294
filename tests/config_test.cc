/*
 * Checks how a configuration text becomes Settings, messages and an exit code, at three levels.
 * read_config hands its error back as a value; load_config, called through ConfigTest::read or
 * directly, shows the message and throws the FatalStop that stop_code turns into a number;
 * StartupStopTest runs the real binary. The cases of config_cases are plain data with '@' for the
 * node's directory, which the Table test expands to the fixture's TempDir before it writes
 * KELPIE.CFG and again before it compares. A new ScreenRun for each reading keeps the settings and
 * the recorded output of one case out of the next.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/session.h"
#include "config_support.h"
#include "platform/names.h"
#include "support.h"

namespace kelpie::test {
namespace {

// What Settings should hold after a configuration was read; '@' stands for
// the test's node directory.
struct Expected {
  // Directories are expected with the separator that the reader puts behind them, so OUTBOUND
  // @/out is "@/out/" here. A string left empty stays empty through at_root and as_written, and so
  // demands that the setting was not touched.
  std::string outbound{};
  std::vector<std::string> inbound{};
  std::string move{};
  std::vector<std::pair<std::string, std::string>> submoves{};
  // The log is a file, so no separator is put behind it: LOGFILE @/kelpie.log is expected as
  // written.
  std::string log{};
  // From here on the initial values are the program's defaults, so a case needs to name just what
  // its text changes. LOGONLY yes shows as moving = false.
  bool moving = true;
  bool overwrite = true;
  bool binkley = true;
  long min_age = 0;
  bool tic_files = true;
};

// One row of the table test. All texts in it except the title may hold '@'; the title goes into
// the failure messages, as the loop over the rows gives no other hint of which one failed.
struct ConfigCase {
  std::string title;
  std::string text;  // the configuration file
  int code;          // exit_ok, or the fatal stop's code
  std::string out;   // standard output; the bell shows as '\a'
  std::string err;   // standard error
  Expected settings;  // checked when the reading succeeded
};

// Fills the INBOUND and SMOVE lists up to their limits of 100 and 150 entries. Each `line` must
// bring its own line end, since nothing is put between the copies.
std::string repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

// Heads the messages of read errors, which go to standard error while the bell goes to standard
// output. A missing directory is told on standard output instead and does not carry this line, so
// a case shows by its `out` and `err` which kind of stop it expects.
const std::string config_error = "Error while reading the Configfile\n";
#ifdef _WIN32
// The system's own text for a missing file.
const std::string no_such_file = error_text(2);
#else
// The C library's text for ENOENT, which the program is expected to pass on unchanged behind the
// path.
const std::string no_such_file = "No such file or directory";
#endif

// `text` with the separators of paths as the program writes them: on
// Windows every '/' is '\'. So a directory written with '/' in a case's
// configuration, and the separator the reader puts behind a directory, are
// Windows's own there.
std::string as_written(std::string text) { return with_own_separators(std::move(text)); }
std::string value_missing(int line, const std::string& keyword) {
  return "@/KELPIE.CFG: line " + std::to_string(line) + ": " + keyword + ": a value is missing at the end of the file\n";
}
// Where the reader says a word stands.
std::string place(int line) { return "@/KELPIE.CFG: line " + std::to_string(line) + ": "; }
// Begins with a blank because it is set right behind the word as the user wrote it, which keeps
// its case and anything glued to it: "inbuond" + meant("INBOUND"), or "LOGONLYY=yes" +
// meant("LOGONLY").
std::string meant(const std::string& keyword) {
  return " is no keyword: did you mean " + keyword + "? A line cannot begin with it (begin a comment with ';')\n";
}
// Goes behind the directive as far as it was read plus the stray word. For "SMOVE @/out dir .ZIP"
// the reader takes "dir" as the extension, so the word that gives the cut away is ".ZIP", not
// "dir".
std::string cut(const std::string& word) {
  return ": the path is cut at a blank, since " + word +
         " is no keyword; write a path that holds blanks in double quotes\n";
}
// Used by the Windows cases alone, for a path such as Z:fido\in whose meaning depends on the
// current directory. Those cases expect a read error, not a missing directory, so the form of the
// path is judged before the disk is asked.
const std::string drive_relative_why =
    ": a path that names a drive without a directory after it (Z:, Z:dir), or a directory without "
    "its drive (\\dir), is taken from whatever directory the run starts in; write the whole path, "
    "such as Z:\\fido\\in\n";

// Builds the rows anew on each call. Their texts still hold '@', since the node's directory is
// known to the fixture and not here.
std::vector<ConfigCase> config_cases() {
  Expected defaults;
  Expected full_inbound;
  // The 101st INBOUND finds the list full and takes no value, so in "INBOUND BINKSTYLE no" the
  // next word is read as a keyword and "no" as its value. The expected result is therefore 100
  // entries and binkley = false; a reader that swallowed the value would leave binkley true.
  full_inbound.inbound.assign(100, "@/in/");
  full_inbound.binkley = false;
  Expected full_submoves;
  // The same proof for SMOVE, which would take two values: had the 151st taken them, "OVERWRITE
  // no" would be lost as a directory and an extension, and overwrite would still be true.
  full_submoves.submoves.assign(150, {"@/arc/", ".ARC"});
  full_submoves.overwrite = false;

  // Rows that end in a stop give {} as settings, which Table does not compare then. Texts with NUL
  // bytes are built with their length, as in std::string("\xFF\xFEO\0U\0T\0", 8), because a plain
  // literal would end at its first NUL. "\x9b" "2J" is split in two because a hexadecimal escape
  // takes in all the hexadecimal digits that follow, and the 2 would become part of it.
  return {
      {"empty file", "", exit_ok, "", "", defaults},
      {"only white space and other words", "  \r\n\tHello KELPIE node\n\n", exit_ok, "", "",
       defaults},
      {"each keyword",
       "OUTBOUND @/out\nINBOUND @/in\nINBOUND @/in2/\nMOVE @/mv\nSMOVE @/arc .ARC\n"
       "SMOVE @/arc .zip\nLOGONLY yes\nLOGFILE @/kelpie.log\nOVERWRITE NO\nBINKSTYLE NO\n",
       exit_ok, "", "",
       {.outbound = "@/out/",
        .inbound = {"@/in/", "@/in2/"},
        .move = "@/mv/",
        .submoves = {{"@/arc/", ".ARC"}, {"@/arc/", ".zip"}},
        .log = "@/kelpie.log",
        .moving = false,
        .overwrite = false,
        .binkley = false}},
      {"keywords and values in any case",
       "outbound @/out Inbound @/in mOVE @/mv smove @/arc .arc logonly YES overwrite no "
       "BinkStyle nO",
       exit_ok, "", "",
       {.outbound = "@/out/",
        .inbound = {"@/in/"},
        .move = "@/mv/",
        .submoves = {{"@/arc/", ".arc"}},
        .moving = false,
        .overwrite = false,
        .binkley = false}},
      {"yes and no in any case", "LOGONLY no OVERWRITE Yes BINKSTYLE YES", exit_ok, "", "",
       defaults},
      {"a switch once off stays off", "LOGONLY yes LOGONLY no OVERWRITE no OVERWRITE yes",
       exit_ok, "", "", {.moving = false, .overwrite = false}},
      {"values are taken whole, keyword or semicolon", "LOGFILE MOVE\nLOGFILE ;log\n", exit_ok,
       "", "", {.log = ";log"}},
      {"LOGFILE as written, neither completed nor tested",
       "LOGFILE @/no/such/dir/Kelpie.Log\n", exit_ok, "", "",
       {.log = "@/no/such/dir/Kelpie.Log"}},
      {"a semicolon word hides only itself",
       ";x INBOUND @/in\n;OUTBOUND @/missing\n;a comment naming MOVE @/mv here\n", exit_ok, "",
       "", {.inbound = {"@/in/"}, .move = "@/mv/"}},
      {"a keyword after a lone semicolon stops", "OUTBOUND @/out\n; OUTBOUND @/in\n",
       exit_read_error, "\a",
       config_error + place(2) + "OUTBOUND stands after a lone ';', which hides nothing but itself; "
                      "write ;OUTBOUND to turn the line off\n", {}},
      {"the same inbound twice is listed twice", "INBOUND @/in\nINBOUND @/in\n", exit_ok, "",
       "", {.inbound = {"@/in/", "@/in/"}}},
      {"CR LF line ends", "OUTBOUND @/out\r\nINBOUND @/in\r\nSMOVE @/arc .ARC\r\n", exit_ok, "",
       "", {.outbound = "@/out/", .inbound = {"@/in/"}, .submoves = {{"@/arc/", ".ARC"}}}},
      {"Ctrl-Z ends the file", "INBOUND @/in\r\n\x1aINBOUND @/missing\r\nLOGFILE", exit_ok, "",
       "", {.inbound = {"@/in/"}}},
      {"a second OUTBOUND and MOVE replace the first",
       "OUTBOUND @/out\nOUTBOUND @/in\nMOVE @/mv\nMOVE @/arc\n", exit_ok, "", "",
       {.outbound = "@/in/", .move = "@/arc/"}},
      {"the 101st INBOUND is skipped and its value read as a word",
       repeat("INBOUND @/in\n", 100) + "INBOUND BINKSTYLE no\n", exit_ok, "", "",
       full_inbound},
      {"the 151st SMOVE is skipped and both values read as words",
       repeat("SMOVE @/arc .ARC\n", 150) + "SMOVE OVERWRITE no\n", exit_ok, "", "",
       full_submoves},
#ifdef _WIN32
      // A backslash separates directories here.
      {"a path that ends in a backslash gets nothing behind it", "INBOUND @/in\\\n", exit_ok,
       "", "", {.inbound = {"@/in\\"}}},
      {"a backslash separates directories", "MOVE @\\mv\n", exit_ok, "", "",
       {.move = "@\\mv\\"}},
#else
      {"a path that ends in a backslash gets a slash behind it", "INBOUND @/bs\\\n", exit_ok,
       "", "", {.inbound = {"@/bs\\/"}}},
#endif
      {"an ordinary file passes the directory test", "MOVE @/plain.txt\n", exit_ok, "", "",
       {.move = "@/plain.txt/"}},
      {"a directory whose name begins with a dot passes", "OUTBOUND @/.fido\n", exit_ok, "", "",
       {.outbound = "@/.fido/"}},
      {"extensions are stored whole", "SMOVE @/arc .jpeg SMOVE @/arc .averylongextension\n",
       exit_ok, "", "", {.submoves = {{"@/arc/", ".jpeg"}, {"@/arc/", ".averylongextension"}}}},

      {"the file ends after a keyword", "INBOUND @/in\nLOGFILE\n", exit_read_error, "\a",
       config_error + value_missing(2, "LOGFILE"), {}},
      {"the file ends between the two values of SMOVE", "SMOVE @/arc\n", exit_read_error, "\a",
       config_error + value_missing(1, "SMOVE"), {}},
      {"a missing outbound", "OUTBOUND @/missing\nOUTBOUND @/out\n", exit_missing_directory,
       "\nError: Outbounddirectory does not exist: @/missing/ !\n" + place(1) + "OUTBOUND @/missing\n\a",
       "", {}},
      {"a missing inbound", "INBOUND @/in\nINBOUND @/missing/\n", exit_missing_directory,
       "\nError: Inbounddirectory does not exist: @/missing/ !\n" + place(2) + "INBOUND @/missing/\n\a",
       "", {}},
      {"a missing move directory", "MOVE @/missing\n", exit_missing_directory,
       "\nError: Movedirectory does not exist: @/missing/ !\n" + place(1) + "MOVE @/missing\n\a", "",
       {}},
      {"a missing sub-move directory", "SMOVE @/missing .ARC\n", exit_missing_directory,
       "\nError: Submovedirectory does not exist: @/missing/ !\n" + place(1) + "SMOVE @/missing\n\a",
       "", {}},
#ifndef _WIN32
      {"a backslash is no separator", "INBOUND @/in\\\n", exit_missing_directory,
       "\nError: Inbounddirectory does not exist: @/in\\/ !\n" + place(1) + "INBOUND @/in\\\n\a", "",
       {}},
#endif
      {"the first fault in file order stops", "MOVE @/missing\nLOGFILE", exit_missing_directory,
       "\nError: Movedirectory does not exist: @/missing/ !\n" + place(1) + "MOVE @/missing\n\a", "",
       {}},
      {"a C1 control byte in a path is shown, not sent", "MOVE @/bad\x9b" "2J\n",
       exit_missing_directory,
       "\nError: Movedirectory does not exist: @/bad\\x9b2J/ !\n" + place(1) + "MOVE @/bad\\x9b2J\n\a",
       "", {}},

      // What an editor or a habit from other programs puts in the file is
      // read as meant, or stops the run.
      {"a UTF-8 byte-order mark is passed over", "\xEF\xBB\xBFOUTBOUND @/out\n", exit_ok, "", "",
       {.outbound = "@/out/"}},
      {"UTF-16, little-endian", std::string("\xFF\xFEO\0U\0T\0", 8), exit_read_error, "\a",
       config_error + "@/KELPIE.CFG: the file is in UTF-16 (little-endian, byte-order mark FF "
                      "FE); save it as UTF-8 or plain ASCII\n", {}},
      {"UTF-16, big-endian", std::string("\xFE\xFF\0O\0U", 6), exit_read_error, "\a",
       config_error + "@/KELPIE.CFG: the file is in UTF-16 (big-endian, byte-order mark FE "
                      "FF); save it as UTF-8 or plain ASCII\n", {}},
      {"UTF-16 without a mark: NUL bytes", std::string("O\0U\0T\0", 6), exit_read_error, "\a",
       config_error + "@/KELPIE.CFG: the file holds NUL bytes, as UTF-16 text does; save it as "
                      "UTF-8 or plain ASCII\n", {}},
      {"a keyword with '='", "OUTBOUND @/out\nLOGONLY=yes\n", exit_read_error, "\a",
       config_error + place(2) + "LOGONLY=yes: write the keyword and its value apart, without '=' "
                      "or ':'\n", {}},
      {"a keyword with ':'", "outbound:@/out\n", exit_read_error, "\a",
       config_error + place(1) + "outbound:@/out: write the keyword and its value apart, without "
                      "'=' or ':'\n", {}},
      {"a keyword with ':' alone", "; comment\nLOGONLY: yes\n", exit_read_error, "\a",
       config_error + place(2) + "LOGONLY:: write the keyword and its value apart, without '=' or "
                      "':'\n", {}},
      {"a ';' word with a keyword and ':' is a comment", ";LOGONLY: ;LOGFILE=x\n", exit_ok, "", "",
       defaults},
      {"MINAGE in minutes", "MINAGE 60\n", exit_ok, "", "", {.min_age = 60}},
      {"MINAGE 0 is no limit", "minage 0\n", exit_ok, "", "", defaults},
      {"TICFILES no", "ticfiles No\n", exit_ok, "", "", {.tic_files = false}},
      {"TICFILES yes is the default", "TICFILES yes\n", exit_ok, "", "", defaults},
      {"MINAGE takes minutes only", "MINAGE 1h\n", exit_read_error, "\a",
       config_error + place(1) + "MINAGE takes a number of minutes, not: 1h\n", {}},
      {"MINAGE is no negative number", "MINAGE -5\n", exit_read_error, "\a",
       config_error + place(1) + "MINAGE takes a number of minutes, not: -5\n", {}},
      {"MINAGE beyond a hundred years", "MINAGE 99999999\n", exit_read_error, "\a",
       config_error + place(1) + "MINAGE takes a number of minutes, not: 99999999\n", {}},

      // A misspelt keyword that begins a line is no comment: it stops.
      {"MOVEDIR for MOVE", "MOVEDIR @/mv\n", exit_read_error, "\a",
       config_error + place(1) + "MOVEDIR" + meant("MOVE"), {}},
      {"a letter missing", "OUTBOUND @/out\nOUTBOND @/in\n", exit_read_error, "\a",
       config_error + place(2) + "OUTBOND" + meant("OUTBOUND"), {}},
      {"two letters swapped, in any case", "  inbuond @/in\n", exit_read_error, "\a",
       config_error + place(1) + "inbuond" + meant("INBOUND"), {}},
      {"a letter too many, glued to '='", "LOGONLYY=yes\n", exit_read_error, "\a",
       config_error + place(1) + "LOGONLYY=yes" + meant("LOGONLY"), {}},
      {"a near word inside a line is passed over", "node OUTBOND MOVEDIR\n", exit_ok, "", "",
       defaults},
      {"a '#' line without a keyword is passed over", "# Kelpie for node 2:250/1\n", exit_ok, "", "",
       defaults},
      {"a keyword on a '#' line stops", "MOVE @/mv\n# MOVE files to @/arc\n", exit_read_error, "\a",
       config_error + place(2) + "MOVE stands on a line that begins with '#', but '#' is no "
                                 "comment sign in this file (a word that begins with ';' is one); "
                                 "write ;MOVE to turn the line off\n", {}},
      {"a keyword glued to a '#' that begins a line stops", "#LOGONLY yes\n", exit_read_error, "\a",
       config_error + place(1) + "#LOGONLY is no keyword: did you mean LOGONLY? The line begins "
                                 "with '#', but '#' is no comment sign in this file (a word that "
                                 "begins with ';' is one); write ;LOGONLY to turn the line off\n", {}},
      {"'#' inside a line is a word", "MOVE @/mv ;x #MOVE\n", exit_ok, "", "", {.move = "@/mv/"}},

      // Paths with blanks are quoted; a path followed by a stray word was cut.
      {"a quoted path holds blanks", "OUTBOUND \"@/out dir\"\tINBOUND \"@/in\" MOVE @/mv\n", exit_ok,
       "", "", {.outbound = "@/out dir/", .inbound = {"@/in/"}, .move = "@/mv/"}},
      {"a quoted sub-move directory and log", "SMOVE \"@/out dir\" .ZIP\nLOGFILE \"@/out dir/k.log\"\n",
       exit_ok, "", "", {.submoves = {{"@/out dir/", ".ZIP"}}, .log = "@/out dir/k.log"}},
      {"a path cut at a blank stops", "OUTBOUND @/out dir\n", exit_read_error, "\a",
       config_error + place(1) + "OUTBOUND @/out dir" + cut("dir"), {}},
      {"a cut path stops before its directory is tested", "INBOUND @/in\nMOVE @/no such\n",
       exit_read_error, "\a", config_error + place(2) + "MOVE @/no such" + cut("such"), {}},
      {"a sub-move entry followed by a stray word", "SMOVE @/out dir .ZIP\n", exit_read_error, "\a",
       config_error + place(1) + "SMOVE @/out dir .ZIP" + cut(".ZIP"), {}},
      {"a path followed by a comment or a keyword", "OUTBOUND @/out ;main\nINBOUND @/in INBOUND @/in2\n",
       exit_ok, "", "", {.outbound = "@/out/", .inbound = {"@/in/", "@/in2/"}}},
      {"a word on the line after a path", "OUTBOUND\n@/out\nnode\n", exit_ok, "", "",
       {.outbound = "@/out/"}},
      {"a quote not closed on its line", "OUTBOUND \"@/out dir\nINBOUND @/in\n", exit_read_error, "\a",
       config_error + "@/KELPIE.CFG: line 1: OUTBOUND \"@/out dir: a path in double quotes ends at "
                      "its closing quote, on its line\n", {}},
      {"a word glued to the closing quote", "MOVE \"@/mv\"x\n", exit_read_error, "\a",
       config_error + "@/KELPIE.CFG: line 1: MOVE \"@/mv\"x: a path in double quotes ends at its "
                      "closing quote, on its line\n", {}},
      {"an empty quoted path", "MOVE \"\"\n", exit_read_error, "\a",
       config_error + "@/KELPIE.CFG: line 1: MOVE \"\": the path is empty\n", {}},
#ifdef _WIN32
      {"a drive without a directory", "MOVE Z:\n", exit_read_error, "\a",
       config_error + "@/KELPIE.CFG: line 1: MOVE Z:" + drive_relative_why, {}},
      {"a directory relative to a drive", "INBOUND Z:fido\\in\n", exit_read_error, "\a",
       config_error + "@/KELPIE.CFG: line 1: INBOUND Z:fido\\in" + drive_relative_why, {}},
      {"a rooted directory without its drive", "OUTBOUND \\fido\\out\n", exit_read_error, "\a",
       config_error + "@/KELPIE.CFG: line 1: OUTBOUND \\fido\\out" + drive_relative_why, {}},
      {"a device name on the way", "INBOUND @/in/COM\xC2\xB9/x\n", exit_missing_directory,
       "\nError: Inbounddirectory does not exist: @/in/COM\xC2\xB9/x/ !\n" + place(1) +
           "INBOUND @/in/COM\xC2\xB9/x: COM\xC2\xB9 is the name of a device\n\a", "", {}},
#endif
  };
}

// A small node on disk that the configuration cases name.
class ConfigTest : public ::testing::Test {
 protected:
  // Makes the directories that the cases expect to exist; "missing" and "no such" must stay
  // absent. "out" and "out dir" are both needed: OUTBOUND @/out dir cut at its blank names the
  // existing @/out, so the directory test would pass and nothing but the check for a stray word
  // can stop the run.
  void SetUp() override {
    for (const char* name : {"out", "in", "in2", "mv", "arc", ".fido", "out dir"}) make_dirs(dir / name);
#ifndef _WIN32
    // Lets "INBOUND @/bs\" pass and be stored as "@/bs\/", while "INBOUND @/in\" fails although
    // "in" exists. Together they show that the backslash is an ordinary character of the name
    // here.
    make_dirs(dir / "bs\\");  // a name that holds a backslash
#endif
    // The directory test is expected to accept an ordinary file too, and this is the file that the
    // cases and DirectoryExistsTestsThePathAsWritten use for it.
    write_file(dir / "plain.txt", "not a directory\n");
  }

  // Writes `text` as the configuration file and reads it; returns the code.
  int read(ScreenRun& context, const std::string& text) {
    // The text is written unchanged, so a caller that uses '@' must have expanded it already. The
    // same file is written again at each call, so a test can read one text after another.
    write_file(dir / "KELPIE.CFG", text);
    context.run.settings.config_path = dir / "KELPIE.CFG";
    // A stop arrives as a FatalStop, which stop_code turns into its code; without one the result
    // is exit_ok. The settings, the record and the terminal's output stay in `context` for the
    // caller to look at.
    return stop_code([&] { load_config(context.run); });
  }

  // Compares field by field, so that a failure names the setting that differs as well as the case.
  // Paths are expanded and put into the platform's form first; extensions, switches and the age
  // are compared as they stand.
  void expect_settings(const Settings& settings, const Expected& expected,
                       const std::string& title) {
    // The root is put in before the separators are changed, so that on Windows a '/' in the root
    // itself is turned as well.
    auto in = [&](const std::string& text) { return as_written(at_root(dir.path(), text)); };
    EXPECT_EQ(settings.outbound_dir, in(expected.outbound)) << title;
    std::vector<std::string> inbound;
    for (const std::string& path : expected.inbound) inbound.push_back(in(path));
    EXPECT_EQ(settings.inbound_dirs, inbound) << title;
    EXPECT_EQ(settings.move_dir, in(expected.move)) << title;
    // Both lists become plain pairs, which compare with == and keep their order, so entries in the
    // wrong order or listed once too often fail too.
    std::vector<std::pair<std::string, std::string>> submoves, want;
    for (const SubmoveEntry& entry : settings.submoves) submoves.emplace_back(entry.dir, entry.ext);
    // The extension is not passed through `in`: it is no path and must come back exactly as
    // written, ".arc" as ".arc" and ".ARC" as ".ARC".
    for (const auto& [path, ext] : expected.submoves) want.emplace_back(in(path), ext);
    EXPECT_EQ(submoves, want) << title;
    EXPECT_EQ(settings.log_path, in(expected.log)) << title;
    EXPECT_EQ(settings.moving, expected.moving) << title;
    EXPECT_EQ(settings.overwrite, expected.overwrite) << title;
    EXPECT_EQ(settings.binkley_style, expected.binkley) << title;
    EXPECT_EQ(settings.tic_files, expected.tic_files) << title;
    EXPECT_EQ(settings.min_age_minutes, expected.min_age) << title;
  }

  // GoogleTest builds a new fixture object for each test, so tests do not share this directory,
  // but all the rows of one table do.
  TempDir dir;
};

// Runs all the rows in one node directory. Both output streams are compared on success as well,
// where the rows expect them empty, so a reading that prints anything unasked fails here.
TEST_F(ConfigTest, Table) {
  for (const ConfigCase& c : config_cases()) {
    // Made inside the loop: a switch that was turned off stays off, and the terminal keeps what it
    // recorded, so a shared context would carry one row into the next.
    ScreenRun context;
    // as_written changes the configuration text too, so on Windows the program reads '\' where the
    // row shows '/', and the messages that quote the directive are expected in the same form.
    int code = read(context, as_written(at_root(dir.path(), c.text)));
    EXPECT_EQ(code, c.code) << c.title;
    EXPECT_EQ(context.terminal.out, as_written(at_root(dir.path(), c.out))) << c.title;
    EXPECT_EQ(context.terminal.err, as_written(at_root(dir.path(), c.err))) << c.title;
    // After a stop the settings hold whatever was read up to the fault, which the rows do not
    // describe.
    if (code == exit_ok) expect_settings(context.run.settings, c.settings, c.title);
  }
}

// A switch takes yes or no; any other value stops before anything else is
// read, since it would silently have meant the opposite.
TEST_F(ConfigTest, SwitchValuesOtherThanYesOrNoStop) {
  struct Case {
    std::string text, shown;
  };
  for (const Case& c : std::vector<Case>{{"LOGONLY ye", "LOGONLY takes yes or no, not: ye"},
                                         {"LOGONLY true", "LOGONLY takes yes or no, not: true"},
                                         {"logonly 1", "logonly takes yes or no, not: 1"},
                                         {"OVERWRITE off", "OVERWRITE takes yes, no or keep, not: off"},
                                         {"BINKSTYLE yes.", "BINKSTYLE takes yes or no, not: yes."},
                                         {"TICFILES off", "TICFILES takes yes or no, not: off"},
                                         {"BINKSTYLE \x1b[2J", "BINKSTYLE takes yes or no, not: \\x1b[2J"},
                                         {"LOGONLY ;yes", "LOGONLY takes yes or no, not: ;yes"}}) {
    ScreenRun context;
    EXPECT_EQ(read(context, c.text + "\nINBOUND " + dir / "missing\n"), exit_read_error) << c.text;
    EXPECT_EQ(context.terminal.err, config_error + dir / "KELPIE.CFG: line 1: " + c.shown + "\n") << c.text;
    EXPECT_EQ(context.terminal.out, "\a") << c.text;
  }
}

// A control byte inside a directory or log path is a read error naming its
// line: a NUL would cut the path at the system call, to a directory that
// exists, and the run would act on that one.
TEST_F(ConfigTest, ControlByteInAPathIsAReadError) {
  struct Case {
    std::string text, shown;
  };
  // This directory exists, so a path cut at the control byte would pass the directory test and the
  // reading would succeed.
  const std::string in = dir / "in";
  // The NUL is added as std::string(1, '\0'), since inside a literal it would end the text. For
  // SMOVE the message stops at the directory and leaves out .ZIP. The LOGFILE row expects its path
  // with the platform's separators, although the text gives it with '/'.
  for (const Case& c : std::vector<Case>{
           {"INBOUND " + in + std::string(1, '\0') + "x", "line 2: INBOUND " + in + "\\x00x"},
           {"OUTBOUND " + in + "\x1b[2J", "line 2: OUTBOUND " + in + "\\x1b[2J"},
           {"MOVE " + in + "\x7f", "line 2: MOVE " + in + "\\x7f"},
           {"SMOVE " + in + "\x01 .ZIP", "line 2: SMOVE " + in + "\\x01"},
           {"LOGFILE " + in + "/log\x08", "line 2: LOGFILE " + as_written(in + "/log") + "\\x08"}}) {
    ScreenRun context;
    EXPECT_EQ(read(context, "; first line\n" + c.text + "\n"), exit_read_error) << c.shown;
    EXPECT_EQ(context.terminal.err, config_error + dir / "KELPIE.CFG: " + c.shown +
                                        " holds a control character\n")
        << c.shown;
    EXPECT_EQ(context.terminal.out, "\a") << c.shown;
  }
}

// The reader records where each directive stands, every word it passed over
// and every keyword that follows a ';' word on its line.
TEST_F(ConfigTest, RecordOfWhatWasRead) {
  ScreenRun context;
  ASSERT_EQ(read(context, at_root(dir.path(), "; node setup\r\nthe OUTBOND @/out\r\n#x\r\n"
                                                  "\n  INBOUND @/in ;x MOVE @/mv\n"
                                                  "LOGONLY-yes\n;x LOGONLY yes\n")),
            exit_ok);
  // A reference into the run, so it is valid as long as `context` is.
  const ConfigRecord& record = context.run.config_record;
  std::vector<std::pair<int, std::string>> directives, passed, after;
  // Just the line and the word are compared here; the values of a directive are checked by
  // themselves at the end.
  for (const ConfigDirective& d : record.directives) directives.emplace_back(d.keyword.line, d.keyword.word);
  for (const ConfigWord& w : record.passed_over) passed.emplace_back(w.line, w.word);
  for (const ConfigWord& w : record.after_comment) after.emplace_back(w.line, w.word);
  using Lines = std::vector<std::pair<int, std::string>>;
  // MOVE and LOGONLY stand behind ";x" and are directives all the same, because a ';' word does
  // not hide the rest of its line.
  EXPECT_EQ(directives, (Lines{{5, "INBOUND"}, {5, "MOVE"}, {7, "LOGONLY"}}));
  // A ';' word hides only itself: the words after it are passed over.
  // The words as written, '/' and all.
  EXPECT_EQ(passed, (Lines{{1, "node"}, {1, "setup"}, {2, "the"}, {2, "OUTBOND"}, {2, dir.path() + "/out"},
                           {3, "#x"}, {6, "LOGONLY-yes"}}));
  // These two are also in `directives`: the list marks keywords that took effect although they
  // follow a ';' word, it does not take them out.
  EXPECT_EQ(after, (Lines{{5, "MOVE"}, {7, "LOGONLY"}}));
  EXPECT_EQ(record.hash_lines, std::vector<int>{3});
  // The record keeps the value as the user wrote it, without the separator that Settings gets
  // behind the same directory.
  EXPECT_EQ(record.directives[0].values, std::vector<std::string>{dir.path() + "/in"});
}

// INBOUND adds to a list where OUTBOUND and MOVE replace a value, so directories left from before
// would still be searched unless the reading emptied the list first.
TEST_F(ConfigTest, ReadingStartsWithNoInbound) {
  ScreenRun context;
  context.run.settings.inbound_dirs = {"left/over/"};
  ASSERT_EQ(read(context, "INBOUND " + dir / "in"), exit_ok);
  EXPECT_EQ(context.run.settings.inbound_dirs, std::vector<std::string>{as_written(dir / "in/")});
}

// A word is never cut: the prefix that a 149- or 499-character buffer would
// keep names an existing directory, the whole word does not.
TEST_F(ConfigTest, LongPathsAreTestedWhole) {
  // `cut` is the length of the prefix, and `whole` is five characters longer: 154 and 504. A
  // buffer of either size would keep exactly the prefix, which exists, and the fault would go
  // unseen.
  for (std::size_t cut : {std::size_t{149}, std::size_t{499}}) {
    std::string prefix = dir.path() + "/";
    while (prefix.size() < cut) {
      // Names are kept to 200 characters, below the usual limit of 255 for one name. With a root
      // of 6 characters and cut = 499 the prefix grows 7, 208, 409, 499: two names of 200 with
      // their '/', then one of 90 without.
      std::size_t part = std::min<std::size_t>(200, cut - prefix.size());
      prefix += std::string(part, 'p');
      if (prefix.size() < cut) prefix += '/';
    }
    // Fails when the temporary directory's own path is already longer than `cut`, in which case
    // the loop adds nothing and the test would prove nothing.
    ASSERT_EQ(prefix.size(), cut);
    make_dirs(prefix);
    // Lengthens the last name and does not add a new one, so `whole` is a sibling of the prefix
    // directory and is still missing when that has been made.
    std::string whole = prefix + "whole";

    ScreenRun missing;
    // Must fail while the prefix exists, and the message must quote the path to its last
    // character.
    EXPECT_EQ(read(missing, "INBOUND " + whole), exit_missing_directory) << cut;
    EXPECT_EQ(missing.terminal.out,
              as_written("\nError: Inbounddirectory does not exist: " + whole + "/ !\n" + dir.path() +
                         "/KELPIE.CFG: line 1: INBOUND " + whole + "\n\a"));

    // With the directory made, the same directive must pass. This rules out that the first reading
    // failed because of the length alone.
    make_dirs(whole);
    ScreenRun present;
    // The log path is longer still and is not tested on disk, so the comparison below is what
    // shows that it was kept whole.
    EXPECT_EQ(read(present, "INBOUND " + whole + " LOGFILE " + whole + "/log"), exit_ok) << cut;
    EXPECT_EQ(present.run.settings.inbound_dirs, std::vector<std::string>{as_written(whole + "/")});
    EXPECT_EQ(present.run.settings.log_path, as_written(whole + "/log"));
  }
}

// Calls load_config directly, because `read` would write the file first. The message is the
// heading, the path and the system's own reason, without a line number, as no line was read.
TEST_F(ConfigTest, MissingFileIsAReadError) {
  ScreenRun context;
  context.run.settings.config_path = dir / "KELPIE.CFG";
  EXPECT_EQ(stop_code([&] { load_config(context.run); }), exit_read_error);
  EXPECT_EQ(context.terminal.err,
            config_error + dir / "KELPIE.CFG" + ": " + no_such_file + "\n");
  EXPECT_EQ(context.terminal.out, "\a");
}

TEST_F(ConfigTest, ReadErrorAfterPartOfTheFile) {
  ScreenRun context;
  std::string text = "OUTBOUND " + dir / "out" + "\nINBOUND " + dir / "in" + "\nMOV";
  // The hook answers the opening of whatever name is asked for, so no configuration file has to be
  // on disk. The text given to FailingReader holds two complete directives and then part of a
  // word.
  context.fs.on_open_read = [&](const std::string&) {
    return std::make_unique<FailingReader>(text);
  };
  context.run.settings.config_path = dir / "KELPIE.CFG";
  EXPECT_EQ(stop_code([&] { load_config(context.run); }), exit_read_error);
  // rfind with position 0 tests whether the text begins this way. What follows the path is left
  // open.
  EXPECT_EQ(context.terminal.err.rfind(config_error + dir / "KELPIE.CFG: ", 0), 0u);
  // What was read before the error is in the run's settings even though load_config stopped:
  // OUTBOUND was complete, so it is stored with its separator.
  EXPECT_EQ(context.run.settings.outbound_dir, as_written(dir / "out/"));
}

// The reader itself tells nothing and stops nothing: its first error comes
// back as a value, beside the settings read before it, and the stop is the
// session's.
TEST_F(ConfigTest, ReaderReturnsItsErrorAndTellsNothing) {
  // `detailed` and `channel` tell the session how to show the error, as the reader does not show
  // it itself. In these rows `detailed` is true just for the file that cannot be opened, and the
  // standard output channel goes with the missing directory.
  struct Case {
    std::string text;  // the configuration file, or none when empty
    bool detailed;
    Channel channel;
    ExitCode code;
  };
  const std::vector<Case> cases = {
      {"", true, Channel::standard_error, exit_read_error},
      {"LOGONLY yes\nINBOUND " + dir / "missing" + "\n", false, Channel::standard_output,
       exit_missing_directory},
      {"LOGONLY yes\nMOVEDIR " + dir / "mv" + "\n", false, Channel::standard_error, exit_read_error},
  };
  int n = 0;
  for (const Case& c : cases) {
    ScreenRun context;
    Settings start;
    // A name of its own for each row, CASE1.CFG and so on. The first row writes no file, so its
    // name must not be one that an earlier row has made.
    start.config_path = dir / ("CASE" + std::to_string(++n) + ".CFG");
    if (!c.text.empty()) write_file(start.config_path, c.text);
    // read_config is used in place of load_config, so no FatalStop is thrown and nothing needs to
    // be caught.
    ConfigRead read = read_config(context.run.fs, start);
    // ASSERT and not EXPECT, because the lines below look into the error and must not run without
    // one.
    ASSERT_TRUE(read.error) << c.text;
    EXPECT_EQ(read.error->detailed, c.detailed) << c.text;
    EXPECT_EQ(read.error->channel, c.channel) << c.text;
    EXPECT_EQ(read.error->code, c.code) << c.text;
    // The message already holds its heading, so the session needs no knowledge of the kind of
    // error to write it.
    EXPECT_TRUE(read.error->message.starts_with(c.code == exit_read_error ? config_error : "\nError: "))
        << c.text;
    // Shows that the settings come back beside the error: both rows with a text begin with LOGONLY
    // yes, so `moving` must be false there, and it keeps its default of true where no file was
    // read.
    EXPECT_EQ(read.settings.moving, c.text.empty()) << c.text;
    // Not even the bell may sound, which load_config rings on a stop and which this terminal would
    // record as '\a'.
    EXPECT_EQ(context.terminal.out, "") << c.text;
    EXPECT_EQ(context.terminal.err, "") << c.text;
  }
}

// Checks the directory test without a configuration around it. The name must be taken literally
// and not as a search pattern, and case counts as the file system has it.
TEST_F(ConfigTest, DirectoryExistsTestsThePathAsWritten) {
  ScreenRun context;
  EXPECT_TRUE(directory_exists(context.run.fs, dir / "in"));
  EXPECT_TRUE(directory_exists(context.run.fs, dir / ".fido"));
  EXPECT_TRUE(directory_exists(context.run.fs, dir / "plain.txt"));
  // As a pattern "in*" would match both "in" and "in2"; as a name it does not exist.
  EXPECT_FALSE(directory_exists(context.run.fs, dir / "in*"));
  EXPECT_FALSE(directory_exists(context.run.fs, dir / "missing"));
#ifdef _WIN32
  // Names ignore case here.
  EXPECT_TRUE(directory_exists(context.run.fs, dir / "IN"));
#else
  // The links and the FIFO are made with ASSERT, since the "does not exist" expectations below
  // would pass just as well if making them had failed. A link counts as what it leads to, so
  // "linked" passes and "dangling" does not, and a FIFO is refused although an ordinary file is
  // accepted.
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(symlink((dir / "in").c_str(), (dir / "linked").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  EXPECT_TRUE(directory_exists(context.run.fs, dir / "linked"));
  EXPECT_FALSE(directory_exists(context.run.fs, dir / "IN"));
  EXPECT_FALSE(directory_exists(context.run.fs, dir / "dangling"));
  EXPECT_FALSE(directory_exists(context.run.fs, dir / "pipe"));
#endif
}

// The fatal stops of start-up as the user sees them, from the real binary.
class StartupStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"out", "in", "mv", "arc"}) make_dirs(dir / name);
  }

  // Four lines whose directories SetUp has made, so a test that adds one fault knows that the stop
  // comes from it and can work out its line.
  std::string valid_config() const {
    return at_root(dir.path(), "OUTBOUND @/out\nINBOUND @/in\nMOVE @/mv\nSMOVE @/arc .ARC\n");
  }

  // Runs the binary and checks that it wrote no log and left the node as it
  // found it.
  ProgramResult run_and_expect_untouched(const std::string& prefix = "") {
    // Takes the list before the run and compares it afterwards, so a file that was moved, deleted
    // or newly made shows up as a difference.
    std::vector<std::string> before = list_dir(dir.path());
    // run_kelpie is expected to leave the binary in the node's directory, so its name is added
    // unless an earlier run in the same test has put it there. The sort brings the longer list
    // back into the order that list_dir is expected to give.
    if (std::find(before.begin(), before.end(), binary_name) == before.end()) {
      before.push_back(binary_name);
      std::sort(before.begin(), before.end());
    }
    ProgramResult result = run_kelpie(dir.path(), prefix);
    EXPECT_EQ(list_dir(dir.path()), before);
    // Says more than the list does for a test that names node.log with LOGFILE, as
    // MissingDirectoryOfEachKind does: the stop must come before the log is opened.
    EXPECT_FALSE(exists(dir / "node.log"));
    return result;
  }

#ifndef _WIN32
  // Lets the unprivileged user reach and write the node, so that only the
  // file under test stands in its way.
  void open_node_to_everyone() { ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0); }

  // Put in front of the binary's command line. The superuser may read a file whatever its mode
  // bits say, so tests that take the permissions away need another user; --clear-groups drops the
  // supplementary groups, which could still grant access.
  const std::string drop_privileges = "setpriv --reuid=65534 --regid=65534 --clear-groups";
#endif
  TempDir dir;
};

// The faulty directive comes last, behind a valid one of the same keyword, so the reader has
// accepted four directories before it stops.
TEST_F(StartupStopTest, MissingDirectoryOfEachKind) {
  const std::pair<std::string, std::string> cases[] = {
      {"OUTBOUND", "Outbounddirectory"},
      {"INBOUND", "Inbounddirectory"},
      {"MOVE", "Movedirectory"},
      {"SMOVE", "Submovedirectory"},
  };
  for (const auto& [keyword, kind] : cases) {
    // SMOVE needs its extension to be a complete directive. The expected message names the
    // directory alone, without ".ARC".
    std::string value = keyword == "SMOVE" ? dir / "missing .ARC" : dir / "missing";
    write_file(dir / "KELPIE.CFG",
               "LOGFILE " + dir / "node.log\n" + valid_config() + keyword + " " + value + "\n");
    ProgramResult result = run_and_expect_untouched();
    EXPECT_EQ(result.exit_code, exit_missing_directory) << keyword;
    // The message, then the file, the line and the directive.
    EXPECT_EQ(result.out, as_written("\nError: " + kind + " does not exist: " + dir / "missing/ !\n" +
                                     dir / "KELPIE.CFG: line 6: " + keyword + " " + dir / "missing\n"));
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(StartupStopTest, MissingConfiguration) {
  // The path depends on the machine, so the helper has to supply it. An empty result leaves
  // nothing to compare with, and the test is skipped, not failed.
  std::string config = missing_config_path(dir.path());
  if (config.empty()) GTEST_SKIP() << "the system's configuration directory exists here";
  ProgramResult result = run_and_expect_untouched();
  EXPECT_EQ(result.exit_code, exit_read_error);
  EXPECT_EQ(result.out, "");
  // With none beside the binary, the path tried is the one in the system's
  // configuration directory; a missing file is looked up under its
  // upper-case name.
  EXPECT_EQ(result.err, config_error + config + ": " + no_such_file + "\n");
}

#ifndef _WIN32

// The file exists but has no permission bits left, so the reason in the message must be the
// refusal and not a missing file. The order matters: the file is written while its mode still
// allows it.
TEST_F(StartupStopTest, UnreadableConfiguration) {
  write_file(dir / "KELPIE.CFG", valid_config());
  ASSERT_EQ(chmod((dir / "KELPIE.CFG").c_str(), 0), 0);
  open_node_to_everyone();
  ProgramResult result = run_and_expect_untouched(drop_privileges);
  EXPECT_EQ(result.exit_code, exit_read_error);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, config_error + dir / "KELPIE.CFG: Permission denied\n");
}

// The configuration is valid here, so the run gets past it and stops at the exception list. This
// stop is told on standard output, where a fault in the configuration goes to standard error.
TEST_F(StartupStopTest, ExceptionFileThatCannotBeOpened) {
  write_file(dir / "KELPIE.CFG", valid_config());
  write_file(dir / "KELPIE.EXC", "*.pkt\n");
  ASSERT_EQ(chmod((dir / "KELPIE.EXC").c_str(), 0), 0);
  open_node_to_everyone();
  ProgramResult result = run_and_expect_untouched(drop_privileges);
  EXPECT_EQ(result.exit_code, exit_read_error);
  // Only the end of the output is compared word for word, because the settings are displayed
  // before it.
  const std::string tail = "\nReading the exceptionfile...\nError while reading the exception file\n" +
                           dir / "KELPIE.EXC: Permission denied\n";
  // Must stop the test when it fails: the subtraction below is unsigned, so a shorter output would
  // wrap round to a huge position and substr would throw.
  ASSERT_GE(result.out.size(), tail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  // Shows that the settings were displayed before the stop, and so that the configuration itself
  // had been read.
  EXPECT_NE(result.out.find("Outbounddirectory to use:  " + dir / "out/\n"), std::string::npos);
  EXPECT_EQ(result.err, "");
}
#endif

}  // namespace
}  // namespace kelpie::test

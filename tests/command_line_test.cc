// The command line, the check and the run's closing account, on the real
// binary and a real node tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/names.h"
#include "support.h"

namespace kelpie::test {
namespace {

using Args = std::vector<std::string>;

#ifdef _WIN32
// The system's own texts for a missing file, and for a file where a
// directory was expected: a file's name with a '\' behind it is an invalid
// name there (ERROR_INVALID_NAME).
const std::string no_such_file = error_text(2);
const std::string not_a_directory = error_text(123);
#else
const std::string no_such_file = "No such file or directory";
const std::string not_a_directory = "Not a directory";
#endif

// `path` with the separator behind it that the program puts behind a
// directory it was given.
std::string dir_of(const std::string& path) { return with_own_separators(path) + path_separator; }

// Every path below `root` (except the copied binary) with the content of
// each file, so that a run can be shown to have touched nothing.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string path = entry.path().string();
    if (entry.path() == std::filesystem::path(root) / binary_name) continue;
    tree[path] = entry.is_regular_file() ? read_file(path) : "<dir>";
  }
  return tree;
}

// A node whose run would move IN/A.PKT to MOVE and write a log.
class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"out", "in", "bad"}) make_dirs(node / name);
    write_file(node / "in/A.PKT", "packet\n");
    write_file(node / "KELPIE.CFG", "OUTBOUND " + node / "out\nINBOUND " + node / "in\n" +
                                        "MOVE " + node / "bad\n");
  }

  TempDir node;
};

std::string name_of(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

const std::string hint = "Try 'kelpie --help' for more information.\n";

// Options that end the program before the configuration is read: what is
// printed, the exit code, and that the node is as it was.
TEST_F(NodeTest, OptionsThatTouchNothing) {
  struct Case {
    Args args;
    int code;
    std::string out;  // a regular expression
    std::string err;
  };
  // The usage names every exit code.
  const std::string usage =
      "Usage: kelpie \\[OPTION\\]\\.\\.\\.\n[\\s\\S]*--dry-run[\\s\\S]*--check"
      "[\\s\\S]*\nExit codes:\n  0 [\\s\\S]*\n  1 [\\s\\S]*\n  2 [\\s\\S]*\n  3 "
      "[^\n]*\n(     [^\n]*\n)*";
  const std::string version = "kelpie 1\\.06 \\([^)\n]+\\)\n";
  std::vector<Case> cases = {
      {{"-h"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"--version", "--help"}, 0, usage, ""},
      {{"-V"}, 0, version, ""},
      {{"--version"}, 0, version, ""},
      {{"--check", "-V"}, 0, version, ""},
      {{"-x"}, 1, "", "kelpie: unknown option: -x\n" + hint},
      {{"--help", "--dryrun"}, 1, "", "kelpie: unknown option: --dryrun\n" + hint},
      {{"-"}, 1, "", "kelpie: unexpected argument: -\n" + hint},
      {{"-nx"}, 1, "", "kelpie: unknown option: -nx\n" + hint},
      {{"-nV"}, 0, version, ""},
      {{"-qvnh"}, 0, usage, ""},
      // The command line takes no operands: a forgotten pair of dashes, or
      // a configuration named without its option, touches nothing.
      {{"-c", "KELPIE.CFG", "dry-run"}, 1, "", "kelpie: unexpected argument: dry-run\n" + hint},
      {{"--check", "/etc/fido/KELPIE.CFG"}, 1, "",
       "kelpie: unexpected argument: /etc/fido/KELPIE.CFG\n" + hint},
      {{"word", "--help"}, 1, "", "kelpie: unexpected argument: word\n" + hint},
      {{"--", "-x"}, 1, "", "kelpie: unexpected argument: -x\n" + hint},
      {{"--check=yes"}, 1, "", "kelpie: unknown option: --check=yes\n" + hint},
      {{"--min-age"}, 1, "", "kelpie: option --min-age needs a number of minutes\n" + hint},
      {{"--min-age", "1h"}, 1, "",
       "kelpie: option --min-age takes a number of minutes, not: 1h\n" + hint},
      {{"--min-age=-5"}, 1, "",
       "kelpie: option --min-age takes a number of minutes, not: -5\n" + hint},
      {{"--\x1b[2J"}, 1, "", "kelpie: unknown option: --\\x1b[2J\n" + hint},
      {{"-c"}, 1, "", "kelpie: option -c needs a file name\n" + hint},
      {{"--help", "--config"}, 1, "", "kelpie: option --config needs a file name\n" + hint},
      {{"-c", "KELPIE.CFG", "-c"}, 1, "", "kelpie: option -c needs a file name\n" + hint},
      {{"-c", ""}, 1, "", "kelpie: option -c needs a file name\n" + hint},
      {{"--config="}, 1, "", "kelpie: option --config needs a file name\n" + hint},
  };
  auto before = snapshot(node.path());
  for (const Case& c : cases) {
    std::string title = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    ProgramResult result = run_kelpie_args(node.path(), c.args);
    EXPECT_EQ(result.exit_code, c.code) << title;
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << title << "\n" << result.out;
    EXPECT_EQ(result.err, c.err) << title;
    EXPECT_EQ(snapshot(node.path()), before) << title;
  }
}

// Options that let the run go ahead: whether the file was moved.
TEST_F(NodeTest, OptionsOfARun) {
  struct Case {
    Args args;
    bool moves;
  };
  for (const Case& c : std::vector<Case>{{{"-n"}, false},
                                         {{"--dry-run"}, false},
                                         {{"-nc", node / "KELPIE.CFG"}, false},
                                         {{"-qnc" + node / "KELPIE.CFG"}, false},
                                         {{"-c" + node / "KELPIE.CFG", "--"}, true},
                                         {{"--min-age", "0"}, true},
                                         {{"-q"}, true}}) {
    std::string title = c.args[0];
    ProgramResult result = run_kelpie_args(node.path(), c.args);
    EXPECT_EQ(result.exit_code, 0) << title << result.err;
    EXPECT_EQ(exists(node / "bad/A.PKT"), c.moves) << title;
    EXPECT_EQ(exists(node / "in/A.PKT"), !c.moves) << title;
    if (c.moves) {
      std::filesystem::rename(node / "bad/A.PKT", node / "in/A.PKT");
    } else {
      EXPECT_NE(read_file(node / "KELPIE.OUT").find("Moving is turned off !"), std::string::npos)
          << title;
    }
    std::filesystem::remove(node / "KELPIE.OUT");
  }
}

// --config names a configuration in another directory: the exception file
// and the default log are found there, in any case, and the directory of
// the binary is left alone.
TEST(ConfigOptionTest, ConfigurationInAnotherDirectory) {
  TempDir bin, node;
  for (const char* name : {"out", "in", "bad"}) make_dirs(node / name);
  write_file(node / "in/A.PKT", "packet\n");
  write_file(node / "in/KEEP.ME", "kept\n");
  write_file(node / "Kelpie.Exc", "KEEP.*\n");
  write_file(node / "kelpie.out", "old\n");
  write_file(node / "node.cfg", "OUTBOUND " + node / "out\nINBOUND " + node / "in\nMOVE " +
                                    node / "bad\n");
  write_file(bin / "KELPIE.CFG", "LOGONLY yes\n");  // must not be read
  for (const Args& args : {Args{"-c", node / "node.cfg"}, Args{"--config=" + node / "node.cfg"}}) {
    ProgramResult result = run_kelpie_args(bin.path(), args);
    EXPECT_EQ(result.exit_code, 0) << args[0] << result.err;
    EXPECT_TRUE(exists(node / "bad/A.PKT")) << args[0];
    EXPECT_TRUE(exists(node / "in/KEEP.ME")) << args[0];
    EXPECT_NE(read_file(node / "kelpie.out").find("File is declared as an exception!"),
              std::string::npos);
    EXPECT_EQ(list_dir(bin.path()), (std::vector<std::string>{"KELPIE.CFG", binary_name}));
    std::filesystem::rename(node / "bad/A.PKT", node / "in/A.PKT");
  }
  // A relative path is taken from the working directory.
  ProgramResult result = run_kelpie_args(bin.path(), {"-c", "../" + name_of(node.path()) + "/nope.cfg"});
  EXPECT_EQ(result.exit_code, 1);
  // Shown with the system's own separators.
  EXPECT_EQ(result.err, "Error while reading the Configfile\n" +
                            with_own_separators("../" + name_of(node.path()) + "/nope.cfg") + ": " +
                            no_such_file + "\n");
}

// A configuration with a typo, a keyword behind a ';' word and a risky
// layout: the check tells each, and touches nothing.
TEST(CheckTest, TellsWhatTheConfigurationMeans) {
  TempDir node;
  const std::string at = node.path();
  for (const char* name : {"out/sub", "out/in", "out.002", "OUT.01f", "in", "bad"}) {
    make_dirs(node / name);
  }
  write_file(node / "out.zip", "not a zone\n");
  write_file(node / "out/in/A.PKT", "a\n");
  write_file(node / "in/KEEP.ME", "kept\n");
  write_file(node / "in/B.PKT", "b\n");
  write_file(node / "out/sub/00010002.flo", "B.PKT\n");
  write_file(node / "out/00010003.hlo", "");
  write_file(node / "KELPIE.EXC", "KEEP.*\n");
  write_file(node / "KELPIE.CFG", "; Kelpie for 2:280/1\nthe OUTBOND /spool\nOUTBOUND " + at +
                                      "/out\nINBOUND " + at + "/out/in\nINBOUND " + at +
                                      "/in\nMOVE " + at + "/bad\n;was LOGONLY yes\nLOGFILE " + at +
                                      "/in/kelpie.log\n");
  auto before = snapshot(at);
  const std::string cfg = with_own_separators(at + "/KELPIE.CFG");
  ProgramResult result = run_kelpie_args(at, {"--check", "--verbose"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(snapshot(at), before);
  for (const std::string& line : std::vector<std::string>{
           "  line 3: OUTBOUND " + at + "/out\n",
           "  line 7: LOGONLY yes\n",
           "Moving is off, overwrite is on, Binkley-style log is on\n",
           "Files that a .TIC file in their inbound describes stay\n",
           "Log file: " + with_own_separators(at + "/in/kelpie.log") + "\n",
           "Journal: " + with_own_separators(at + "/in/KELPIE.JNL") + "\n",
           "Inbound " + dir_of(at + "/out/in") + ": 1 files, exceptions there now: none\n",
           "Inbound " + dir_of(at + "/in") + ": 2 files, exceptions there now: KEEP.ME\n",
           // The zone directories beside OUTBOUND are read with it.
           "Outbound " + dir_of(at + "/out") + ": 4 directories, 2 flow files\n",
           // A comment's own words pass clean.
           "Passed over: 3 words that are no keyword\n",
           "Passed over, line 2: the OUTBOND /spool\n",
           "Warning: " + cfg + ": line 2: OUTBOND is no keyword and is passed over; did you mean OUTBOUND?\n",
           "Warning: " + cfg + ": line 7: LOGONLY stands after a ';' word, but it is no comment: it acts\n",
           "Warning: " + cfg + ": line 4: INBOUND " + dir_of(at + "/out/in") +
               " lies inside the outbound tree of OUTBOUND " + dir_of(at + "/out") +
               " (line 3): the mail queued there would be moved (a run that moves files stops)\n",
           "Warning: " + cfg + ": line 8: LOGFILE " + with_own_separators(at + "/in/kelpie.log") +
               " lies in the tidied directory " + dir_of(at + "/in") + "\n",
           "Nothing was touched.\n",
       }) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  }
  EXPECT_EQ(result.out.find("out.zip"), std::string::npos);
  EXPECT_EQ(result.out.find("lies beside OUTBOUND"), std::string::npos);
  EXPECT_EQ(result.out.find("MOVE " + dir_of(at + "/bad") + " lies"), std::string::npos);
  // Without --verbose the passed-over words are only counted; quiet, only
  // the warnings are printed.
  ProgramResult plain = run_kelpie_args(at, {"--check"});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_NE(plain.out.find("Passed over: 3 words that are no keyword (--verbose lists them)\n"),
            std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("Passed over, line"), std::string::npos) << plain.out;
  ProgramResult quiet = run_kelpie_args(at, {"--check", "-q"});
  EXPECT_EQ(quiet.exit_code, 1);
  EXPECT_TRUE(quiet.out.starts_with("Warning: " + cfg + ": line 2: OUTBOND")) << quiet.out;
  EXPECT_EQ(quiet.out.find("Nothing was touched."), std::string::npos) << quiet.out;
}

// A missing exception file is allowed for a run, but the check warns,
// naming the path it looked for: a run would move every packet.
TEST(CheckTest, WarnsOfAMissingExceptionFile) {
  TempDir node;
  for (const char* name : {"out", "in", "bad"}) make_dirs(node / name);
  write_file(node / "KELPIE.CFG", "OUTBOUND " + node / "out\nINBOUND " + node / "in\nMOVE " + node / "bad\n");
  write_file(node / "KELPIE.EXC.txt", "*.pkt\n");
  ProgramResult missing = run_kelpie_args(node.path(), {"--check"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("Exception file: " + node / "KELPIE.EXC" + " (none there)\n"
                             "Warning: no exception file at " + node / "KELPIE.EXC" +
                             ": a run declares no exception, and every packet and bundle that no "
                             "flow file names would be moved\n"),
            std::string::npos) << missing.out;
  std::filesystem::rename(node / "KELPIE.EXC.txt", node / "KELPIE.EXC");
  ProgramResult found = run_kelpie_args(node.path(), {"--check"});
  EXPECT_EQ(found.exit_code, 0) << found.out;
  EXPECT_EQ(found.out.find("Warning"), std::string::npos) << found.out;
}

// The check stops where a run would stop, with the same message and code;
// a configuration without OUTBOUND is warned of.
TEST(CheckTest, StopsAndWarnsAsARunWould) {
  struct Case {
    std::string config;
    int code;
    std::string out;  // found in standard output
    std::string err;
    std::string prefix = "";  // put ahead of the program's command
  };
  TempDir node;
  make_dirs(node / "in");
  std::vector<Case> cases = {
      {"INBOUND " + node / "in\nLOGONLY yes\n", 1,
       "Warning: " + node / "KELPIE.CFG" + ": no OUTBOUND: no flow file is read, and every file that is no exception is "
       "reported as one to move (a run that moves files stops)\n",
       ""},
      {"INBOUND " + node / "in\n", 1, "",
       "Error while reading the Configfile\nOUTBOUND is missing: without it no flow file is "
       "read, and every file would be moved\n" +
           node / "KELPIE.CFG" + ": no line sets OUTBOUND\n"},
      {"INBOUND " + node / "missing\n", 2,
       "\nError: Inbounddirectory does not exist: " + dir_of(node / "missing") + " !\n", ""},
      {"OVERWRITE nein\n", 1, "",
       "Error while reading the Configfile\n" + node / "KELPIE.CFG" +
           ": line 1: OVERWRITE takes yes, no or keep, not: nein\n"},
      // A run stops on these after it opened its log; the check says why on
      // standard error and writes no log.
      {"INBOUND " + node / "plain\nLOGONLY yes\n", 1, "",
       "ERROR!!:Error while reading the Inbound!\n" + dir_of(node / "plain") + ": " +
           not_a_directory + "\n"},
#ifndef _WIN32
      {"OUTBOUND " + node / "out\nINBOUND " + node / "in\nLOGONLY yes\n", 1, "",
       "ERROR!!:Error while reading the ?.LO-File!\n" + node / "out/sub/a.flo: Permission denied\n",
       "setpriv --reuid=65534 --regid=65534 --clear-groups"},
      // The directory above OUTBOUND may be passed through but not listed:
      // whether zone directories lie beside OUTBOUND cannot be told.
      {"OUTBOUND " + node / "hub/out\nINBOUND " + node / "in\nLOGONLY yes\n", 1,
       "Warning: " + node / "hub/" +
           " cannot be listed, so zone directories beside OUTBOUND cannot be looked for: "
           "Permission denied\n",
       "", "setpriv --reuid=65534 --regid=65534 --clear-groups"},
#endif
  };
  write_file(node / "plain", "a file, not a directory\n");
#ifndef _WIN32
  make_dirs(node / "out/sub");
  write_file(node / "out/sub/a.flo", "");
  make_dirs(node / "hub/out");
  ASSERT_EQ(shell("chmod -R a+rX '" + node.path() + "' && chmod 000 '" + node / "out/sub/a.flo' " +
                  "&& chmod 711 '" + node / "hub'"),
            0);
#endif
  for (const Case& c : cases) {
    write_file(node / "KELPIE.CFG", c.config);
    auto before = snapshot(node.path());
    ProgramResult result = run_kelpie_args(node.path(), {"--check"}, c.prefix);
    EXPECT_EQ(result.exit_code, c.code) << c.config;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << c.config << result.out;
    EXPECT_EQ(result.err, c.err) << c.config;
    EXPECT_EQ(snapshot(node.path()), before) << c.config;
  }
}

// The closing line of a headless run counts every fate a file can have.
TEST(AccountTest, LastLineCountsEveryFate) {
  TempDir node;
  for (const char* name : {"out/sub", "in", "arc"}) make_dirs(node / name);
  for (const char* name : {"KEEP.ME", "NAMED.PKT", "A.ZIP", "B.ZIP", "NOWHERE.TXT"}) {
    write_file(node / ("in/" + std::string(name)), "data\n");
  }
  write_file(node / "out/sub/00010002.flo", "^" + node / "in/NAMED.PKT\n");
  write_file(node / "KELPIE.EXC", "KEEP.ME\n");
  // A file of its name waits in MOVE, and overwriting is off: the file
  // that no sub-move directory takes cannot be moved and stays.
  make_dirs(node / "bad");
  write_file(node / "bad/NOWHERE.TXT", "older\n");
  std::string config = "OUTBOUND " + node / "out\nINBOUND " + node / "in\nMOVE " + node / "bad\nSMOVE " +
                       node / "arc .ZIP\nOVERWRITE no\n";
  write_file(node / "KELPIE.CFG", config + "LOGONLY yes\n");
  ProgramResult dry = run_kelpie(node.path());
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_TRUE(dry.out.ends_with("\nKelpie finished: 5 files seen, 1 exceptions, 1 named in flow "
                                "files, 0 moved, 0 failed, 3 not moved (moving is off)\n"))
      << dry.out;

  write_file(node / "KELPIE.CFG", config);
  ProgramResult run = run_kelpie(node.path());
  EXPECT_EQ(run.exit_code, 0);
  // A run that moved files ends with its id, for --undo.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\nKelpie finished: 5 files seen, 1 exceptions, "
                                                    "1 named in flow files, 2 moved, 1 failed, "
                                                    "run id [0-9]{8}T[0-9]{6}\\.[0-9]{3}Z-[0-9]+\n$")))
      << run.out;
  EXPECT_EQ(list_dir(node / "arc"), (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
  EXPECT_EQ(list_dir(node / "in"), (std::vector<std::string>{"KEEP.ME", "NAMED.PKT", "NOWHERE.TXT"}));
}

#ifndef _WIN32
// A run stopped part of the way says so in its last line.
TEST(AccountTest, StoppedRunSaysSo) {
  TempDir node;
  make_dirs(node / "in");
  write_file(node / "in/a.pkt", "a");
  write_file(node / "out/a.flo", "");
  make_dirs(node / "bad");
  write_file(node / "KELPIE.CFG", "OUTBOUND " + node / "out\nINBOUND " + node / "in\nMOVE " + node / "bad\n");
  // A flow file the run's user cannot open stops the run at the first file.
  shell("chmod -R a+rwX '" + node.path() + "' && chmod 000 '" + node / "out/a.flo" + "'");
  ProgramResult result =
      run_kelpie(node.path(), "setpriv --reuid=65534 --regid=65534 --clear-groups");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.out.ends_with("Kelpie stopped: 1 files seen, 0 exceptions, 0 named in flow "
                                   "files, 0 moved, 0 failed\n"))
      << result.out;
}
#endif

}  // namespace
}  // namespace kelpie::test

namespace kelpie::test {
namespace {

// Ordinary mistakes in the configuration, the exception file and the
// command line: each stops the run or is read as meant, and the file that
// a flow file or the exception file protects is never moved.
TEST_F(NodeTest, MistakesMoveNothing) {
  struct Case {
    std::string title;
    std::string config;      // '@' stands for the node's directory
    std::string exceptions;  // KELPIE.EXC, none when empty
    int code;
    std::string err;  // found in standard error
  };
  const std::string dirs = "INBOUND @/in\nMOVE @/bad\n";
  const std::string utf16 = std::string("\xFF\xFEO\0U\0T\0", 8);
  std::vector<Case> cases = {
      {"a misspelt OUTBOUND", "OUTBOND @/out\n" + dirs, "", 1, "line 1: OUTBOND is no keyword: did you mean OUTBOUND?"},
      {"MOVEDIR for MOVE", "OUTBOUND @/out\nINBOUND @/in\nMOVEDIR @/bad\n", "", 1,
       "line 3: MOVEDIR is no keyword: did you mean MOVE?"},
      {"no MOVE", "OUTBOUND @/out\nINBOUND @/in\nSMOVE @/bad .ZIP\n", "", 1,
       "KELPIE.CFG: MOVE is missing: a file to move would have no directory to go to\nA run that "
       "moves files stops here, before it touches any file\n"},
      {"an inbound that is the outbound", "OUTBOUND @/in\n" + dirs, "", 1,
       "line 2: INBOUND @/in/ lies inside the outbound tree of OUTBOUND @/in/ (line 1): the mail "
       "queued there would be moved\n"},
      {"an inbound inside a zone beside the outbound", "OUTBOUND @/out\nINBOUND @/out.002/in\n" + dirs,
       "", 1, "line 2: INBOUND @/out.002/in/ lies inside the outbound tree"},
      {"the outbound inside an inbound", "OUTBOUND @/out\nINBOUND @\n" + dirs, "", 1,
       "line 1: OUTBOUND @/out/ lies inside INBOUND @/ (line 2)"},
      {"a path cut at a blank", "OUTBOUND @/out\n" + dirs + "MOVE @/bad files\n", "", 1,
       "line 4: MOVE @/bad files: the path is cut at a blank"},
      {"a keyword on a '#' line", "OUTBOUND @/out\n" + dirs + "# MOVE @/in\n", "", 1,
       "line 4: MOVE stands on a line that begins with '#'"},
      {"a byte-order mark before OUTBOUND", "\xEF\xBB\xBFOUTBOUND @/out\n" + dirs, "", 0, ""},
      {"a configuration in UTF-16", utf16, "", 1, "UTF-16"},
      {"a line turned off with a lone ';'", "OUTBOUND @/out\n" + dirs + "; OUTBOUND @/bad\n", "",
       1, "stands after a lone ';'"},
      {"LOGONLY=yes", "OUTBOUND @/bad\n" + dirs + "LOGONLY=yes\n", "", 1, "line 4: LOGONLY=yes"},
      {"LOGONLY: yes", "OUTBOUND @/bad\n" + dirs + "LOGONLY: yes\n", "", 1, "line 4: LOGONLY:"},
      {"an exception file with a byte-order mark", "OUTBOUND @/bad\n" + dirs, "\xEF\xBB\xBF" "A.PKT\n",
       0, ""},
      {"an exception file in UTF-16", "OUTBOUND @/bad\n" + dirs, utf16, 1, "UTF-16"},
  };
  // The flow file names A.PKT; an outbound without it names nothing.
  write_file(node / "out/00010002.flo", "^" + node / "in/A.PKT\n");
  make_dirs(node / "out.002/in");
  for (const Case& c : cases) {
    write_file(node / "KELPIE.CFG", std::regex_replace(c.config, std::regex("@"), node.path()));
    if (!c.exceptions.empty()) write_file(node / "KELPIE.EXC", c.exceptions);
    ProgramResult result = run_kelpie(node.path());
    EXPECT_EQ(result.exit_code, c.code) << c.title << "\n" << result.err;
    std::string err = with_own_separators(std::regex_replace(c.err, std::regex("@"), node.path()));
    EXPECT_NE(result.err.find(err), std::string::npos) << c.title << "\n" << result.err;
    // The check says the same and fails where the run stops.
    if (c.code != 0) {
      ProgramResult check = run_kelpie_args(node.path(), {"--check"});
      EXPECT_EQ(check.exit_code, 1) << c.title;
      EXPECT_NE(check.err.find(err), std::string::npos) << c.title << "\n" << check.err;
    }
    EXPECT_EQ(list_dir(node / "in"), std::vector<std::string>{"A.PKT"}) << c.title;
    EXPECT_EQ(list_dir(node / "bad"), std::vector<std::string>{}) << c.title;
    std::filesystem::remove(node / "KELPIE.EXC");
    std::filesystem::remove(node / "KELPIE.OUT");
  }
}

// --check exits 1 when it prints a warning: a clean configuration passes,
// each mistake that a run would not take as meant fails.
TEST_F(NodeTest, CheckExitsOneOnEveryWarning) {
  struct Case {
    std::string config;  // added to the node's configuration; '@' its directory
    std::string exceptions;
    std::string warning;  // the warning's text; empty: none, exit 0
  };
  make_dirs(node / "arc");
  std::vector<Case> cases = {
      {"", "", "no exception file at " + node / "KELPIE.EXC"},
      {"LOGFILE @/kelpie.log\nMINAGE 60\nSMOVE @/arc .ZIP\n", "*.pkt\n", ""},
      {"the OUTBOND @/out\n", "", "KELPIE.CFG: line 4: OUTBOND is no keyword and is passed over; did you mean OUTBOUND?"},
      {"node LOGONYY yes\n", "", "LOGONYY is no keyword and is passed over; did you mean LOGONLY?"},
      {"# partial transfers\n", "", "KELPIE.CFG: line 4: # begins a line that reads as a comment, "
                                     "but '#' is no comment sign in this file"},
      {";old OUTBOUND @/out\n", "", "OUTBOUND stands after a ';' word, but it is no comment"},
      {"SMOVE @/arc ZIP\n", "", "the SMOVE extension ZIP has no leading dot"},
      {"INBOUND @/in/\n", "", "is the same directory as INBOUND"},
      {"MOVE @/in\n", "", "MOVE " + dir_of(node / "in") + " is the tidied directory"},
      {"SMOVE @/in .ZIP\n", "", "SMOVE " + dir_of(node / "in") + " is the tidied directory"},
      {"LOGFILE @/nowhere/kelpie.log\n", "", "cannot be made in " + node / "nowhere/"},
#ifdef _WIN32
      {"LOGFILE kelpie.log\n", "", "line 4: LOGFILE kelpie.log is a relative path: from here it is "},
#else
      {"LOGFILE kelpie.log\n", "",
       "line 4: LOGFILE kelpie.log is a relative path: from here it is " + node / "kelpie.log" +
           ", but a timer starts Kelpie in /, where it is /kelpie.log"},
#endif
      {"", ".pkt\n", "KELPIE.EXC: line 1: the exception pattern .pkt holds no wildcard and matches no file now; "
                     "*.pkt was meant?"},
      {"", "*.dt\n# partial transfers\n", "KELPIE.EXC: line 2: the exception pattern # looks like a comment"},
      {"", "// *.hr\n", "KELPIE.EXC: line 1: the exception pattern // looks like a comment"},
  };
  const std::string base = read_file(node / "KELPIE.CFG");
  for (const Case& c : cases) {
    write_file(node / "KELPIE.CFG",
               base + std::regex_replace(c.config, std::regex("@"), node.path()));
    if (!c.exceptions.empty()) write_file(node / "KELPIE.EXC", c.exceptions);
    auto before = snapshot(node.path());
    ProgramResult result = run_kelpie_args(node.path(), {"--check"});
    std::string title = c.config + c.exceptions;
    EXPECT_EQ(result.exit_code, c.warning.empty() ? 0 : 1) << title << result.out << result.err;
    if (c.warning.empty()) {
      EXPECT_EQ(result.out.find("Warning"), std::string::npos) << title << result.out;
    } else {
      EXPECT_NE(result.out.find("Warning: "), std::string::npos) << title << result.out;
      EXPECT_NE(result.out.find(c.warning), std::string::npos) << title << result.out;
    }
    EXPECT_EQ(snapshot(node.path()), before) << title;
    std::filesystem::remove(node / "KELPIE.EXC");
  }
}

// The check counts the words it passed over in their number, and prints
// each warning once, however many directives lead to it.
TEST_F(NodeTest, CheckCountsWordsAndWarnsOnce) {
  struct Case {
    std::string config;  // added to the node's configuration; '@' its directory
    std::string line;    // found exactly once in the output
  };
  std::vector<Case> cases = {
      {"node\n", "Passed over: 1 word that is no keyword (--verbose lists them)\n"},
      {"node 2:250/1\n", "Passed over: 2 words that are no keyword (--verbose lists them)\n"},
      {"INBOUND @/in\nLOGFILE @/in/kelpie.log\nJOURNAL @/KELPIE.JNL\n",
       "LOGFILE " + with_own_separators(node / "in/kelpie.log") + " lies in the tidied directory " +
           dir_of(node / "in") + "\n"},
  };
  const std::string base = read_file(node / "KELPIE.CFG");
  for (const Case& c : cases) {
    write_file(node / "KELPIE.CFG", base + std::regex_replace(c.config, std::regex("@"), node.path()));
    ProgramResult result = run_kelpie_args(node.path(), {"--check"});
    std::size_t at = result.out.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.config << result.out << result.err;
    EXPECT_EQ(result.out.find(c.line, at + 1), std::string::npos) << c.config << result.out;
  }
}

#ifndef _WIN32
// A configuration that root can use but the mailer's user cannot: the
// check, run as that user, says what a run as that user would fail on.
TEST_F(NodeTest, CheckTestsAsTheUserItRunsAs) {
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  write_file(node / "KELPIE.OUT", "a log made by a trial run as root\n");
  write_file(node / "KELPIE.CFG", read_file(node / "KELPIE.CFG") + "MINAGE 1\n");
  write_file(node / "KELPIE.EXC", "*.pkt\n");
  ASSERT_EQ(shell("chmod 755 '" + node.path() + "' '" + node / "in" + "' '" + node / "bad" +
                  "' && chmod 644 '" + node / "KELPIE.OUT" + "' '" + node / "KELPIE.EXC" + "'"),
            0);
  ProgramResult root = run_kelpie_args(node.path(), {"--check"});
  EXPECT_EQ(root.exit_code, 0) << root.out;
  ProgramResult nobody = run_kelpie_args(node.path(), {"--check"}, as_nobody);
  EXPECT_EQ(nobody.exit_code, 1) << nobody.out << nobody.err;
  for (const std::string& warning : {
           "Warning: the log file " + node / "KELPIE.OUT" + " cannot be written: Permission denied\n",
           "Warning: " + node / "KELPIE.CFG" + ": line 2: INBOUND " + dir_of(node / "in") +
               " cannot be listed and written: Permission denied\n",
           "Warning: " + node / "KELPIE.CFG" + ": line 3: MOVE " + dir_of(node / "bad") +
               " cannot be listed and written: Permission denied\n",
       }) {
    EXPECT_NE(nobody.out.find(warning), std::string::npos) << warning << nobody.out;
  }
}

// MINAGE leaves a file younger than the limit for the next run, with its
// own log line and count; --min-age wins over MINAGE.
TEST_F(NodeTest, MinimumAgeOnBothSidesOfTheLimit) {
  struct Case {
    Args args;
    std::vector<std::string> stays;
    std::string account;
  };
  write_file(node / "KELPIE.CFG", read_file(node / "KELPIE.CFG") + "MINAGE 60\nBINKSTYLE no\n");
  std::vector<Case> cases = {
      {{}, {"YOUNG.PKT"}, "1 moved, 0 failed, 1 too young"},
      {{"--min-age", "0"}, {}, "2 moved, 0 failed, run id "},
      {{"--min-age=180"}, {"A.PKT", "YOUNG.PKT"}, "0 moved, 0 failed, 2 too young"},
  };
  for (const Case& c : cases) {
    write_file(node / "in/YOUNG.PKT", "young\n");
    ASSERT_EQ(shell("touch -d '61 minutes ago' '" + node / "in/A.PKT" + "' && touch -d '59 minutes "
                    "ago' '" + node / "in/YOUNG.PKT" + "'"),
              0);
    ProgramResult result = run_kelpie_args(node.path(), c.args);
    std::string title = c.args.empty() ? "MINAGE 60" : c.args[0];
    EXPECT_EQ(result.exit_code, 0) << title << result.err;
    EXPECT_EQ(list_dir(node / "in"), c.stays) << title;
    EXPECT_NE(result.out.find(c.account), std::string::npos) << title << result.out;
    std::string log = read_file(node / "KELPIE.OUT");
    std::size_t young = c.stays.size();
    std::string line = "File NOT found in .?LO File!\nFile is younger than ";
    EXPECT_EQ(young == 0, log.find(line) == std::string::npos) << title << log;
    for (const std::string& name : list_dir(node / "bad")) {
      std::filesystem::rename(node / ("bad/" + name), node / ("in/" + name));
    }
    std::filesystem::remove(node / "KELPIE.OUT");
  }
}
#endif

// -q: nothing on standard output when every file was kept or moved; the
// closing account when a file failed or the run stopped; a stop's own
// message goes where it always goes.
TEST_F(NodeTest, QuietSaysOnlyWhatWentWrong) {
  struct Case {
    std::string title;
    std::string extra;  // added to the configuration
    bool clash;         // a file of A.PKT's name waits in MOVE
    int code;
    std::string out;    // a regular expression for the whole standard output
  };
  const std::string account = "Kelpie finished: 1 files seen, 0 exceptions, 0 named in flow "
                              "files, 0 moved, 1 failed\n";
  std::vector<Case> cases = {
      {"every file moved", "", false, 0, ""},
      {"a move failed", "OVERWRITE no\n", true, 0, account},
      {"a directory is missing", "INBOUND " + node / "gone\n", false, 2,
       "\nError: Inbounddirectory does not exist: " + dir_of(node / "gone") + " !\n" + node / "KELPIE.CFG" +
           ": line 4: INBOUND " + node / "gone\n"},
  };
  const std::string base = read_file(node / "KELPIE.CFG");
  for (const Case& c : cases) {
    write_file(node / "KELPIE.CFG", base + c.extra);
    if (c.clash) write_file(node / "bad/A.PKT", "older\n");
    ProgramResult quiet = run_kelpie_args(node.path(), {"-q"});
    EXPECT_EQ(quiet.exit_code, c.code) << c.title;
    EXPECT_EQ(quiet.out, c.out) << c.title;
    std::filesystem::remove(node / "bad/A.PKT");
    write_file(node / "in/A.PKT", "packet\n");
    ProgramResult loud = run_kelpie(node.path());
    EXPECT_FALSE(loud.out.empty()) << c.title;
    if (!exists(node / "in/A.PKT")) write_file(node / "in/A.PKT", "packet\n");
    std::filesystem::remove(node / "bad/A.PKT");
  }
}

}  // namespace
}  // namespace kelpie::test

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
std::string dir_of(const std::string& path) { return path + path_separator; }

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
  const std::string usage = "Usage: kelpie \\[OPTION\\]\\.\\.\\.\n[\\s\\S]*--dry-run[\\s\\S]*--check[\\s\\S]*";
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
      {{"-"}, 1, "", "kelpie: unknown option: -\n" + hint},
      {{"-nV"}, 1, "", "kelpie: unknown option: -nV\n" + hint},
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
                                         {{"word", "-n"}, false},
                                         {{"--", "-x", "--help"}, true},
                                         {{"word"}, true}}) {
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
  EXPECT_EQ(result.err, "Error while reading the Configfile\n../" + name_of(node.path()) +
                            "/nope.cfg: " + no_such_file + "\n");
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
  write_file(node / "KELPIE.CFG", "; Kelpie for 2:280/1\nOUTBOND /spool\nOUTBOUND " + at +
                                      "/out\nINBOUND " + at + "/out/in\nINBOUND " + at +
                                      "/in\nMOVE " + at + "/bad\n; LOGONLY yes\nLOGFILE " + at +
                                      "/in/kelpie.log\n");
  auto before = snapshot(at);
  ProgramResult result = run_kelpie_args(at, {"--check"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(snapshot(at), before);
  for (const std::string& line : std::vector<std::string>{
           "  line 3: OUTBOUND " + at + "/out\n",
           "  line 7: LOGONLY yes\n",
           "Moving is off, overwrite is on, Binkley-style log is on\n",
           "Log file: " + at + "/in/kelpie.log\n",
           "Inbound " + dir_of(at + "/out/in") + ": 1 files, exceptions there now: none\n",
           "Inbound " + dir_of(at + "/in") + ": 2 files, exceptions there now: KEEP.ME\n",
           "Outbound " + dir_of(at + "/out") + ": 2 directories, 2 flow files\n",
           "Passed over, line 1: Kelpie for 2:280/1\n",
           "Passed over, line 2: OUTBOND /spool\n",
           "Acts, line 7: LOGONLY stands after a ';' word, but it is no comment\n",
           "Warning: the zone directory " + at + "/out.002 lies beside OUTBOUND",
           "Warning: the zone directory " + at + "/OUT.01f lies beside OUTBOUND",
           "Warning: INBOUND " + dir_of(at + "/out/in") + " lies inside the outbound tree\n",
           "Warning: the log file " + at + "/in/kelpie.log lies in the tidied directory " +
               dir_of(at + "/in") + "\n",
           "Nothing was touched.\n",
       }) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  }
  EXPECT_EQ(result.out.find("out.zip"), std::string::npos);
  EXPECT_EQ(result.out.find("MOVE " + dir_of(at + "/bad") + " lies"), std::string::npos);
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
      {"INBOUND " + node / "in\n", 0,
       "Warning: no OUTBOUND: no flow file is read, and every file that is no exception will be "
       "moved\n",
       ""},
      {"INBOUND " + node / "missing\n", 2,
       "\nError: Inbounddirectory does not exist: " + dir_of(node / "missing") + " !\n", ""},
      {"OVERWRITE nein\n", 1, "",
       "Error while reading the Configfile\nOVERWRITE takes yes or no, not: nein\n"},
      // A run stops on these after it opened its log; the check says why on
      // standard error and writes no log.
      {"INBOUND " + node / "plain\n", 1, "",
       "ERROR!!:Error while reading the Inbound!\n" + dir_of(node / "plain") + ": " +
           not_a_directory + "\n"},
#ifndef _WIN32
      {"OUTBOUND " + node / "out\nINBOUND " + node / "in\n", 1, "",
       "ERROR!!:Error while reading the ?.LO-File!\n" + node / "out/sub/a.flo: Permission denied\n",
       "setpriv --reuid=65534 --regid=65534 --clear-groups"},
      // The directory above OUTBOUND may be passed through but not listed:
      // whether zone directories lie beside OUTBOUND cannot be told.
      {"OUTBOUND " + node / "hub/out\nINBOUND " + node / "in\n", 0,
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
  // No MOVE: a file without a sub-move directory cannot be moved and stays.
  std::string config = "OUTBOUND " + node / "out\nINBOUND " + node / "in\nSMOVE " +
                       node / "arc .ZIP\n";
  write_file(node / "KELPIE.CFG", config + "LOGONLY yes\n");
  ProgramResult dry = run_kelpie(node.path());
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_TRUE(dry.out.ends_with("\nKelpie finished: 5 files seen, 1 exceptions, 1 named in flow "
                                "files, 0 moved, 0 failed, 3 not moved (moving is off)\n"))
      << dry.out;

  write_file(node / "KELPIE.CFG", config);
  ProgramResult run = run_kelpie(node.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.out.ends_with("\nKelpie finished: 5 files seen, 1 exceptions, 1 named in flow "
                                "files, 2 moved, 1 failed\n"))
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
  write_file(node / "KELPIE.CFG", "OUTBOUND " + node / "out\nINBOUND " + node / "in\n");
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

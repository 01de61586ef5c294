// The whole job end to end: the real binary on a node tree on disk, one table
// of cases, each checked by the log's message sequence and by where every
// file ended up.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "log_messages.h"
#include "platform/names.h"
#include "support.h"

namespace kelpie::test {
namespace {

// In a case's text '@' stands for the node's directory and '$' for a
// directory on another file system, each followed by '/'. On Windows every
// '/' is the system's '\'.
struct Case {
  std::string name{};    ///< the test's name
  std::string config{};  ///< each word that begins with '@' or '$' is a directory made first
  Lines files{};         ///< data files, each holding "data of " and its path as written
  Pairs flows{};         ///< flow files and their text
  Lines read_only{};     ///< files made read-only before the run
  std::string exceptions{};  ///< KELPIE.EXC, none when empty
  Lines log{};           ///< the plain log lines between the start line and the end message
  Pairs moves{};         ///< where a file went; an empty target means it is gone
  std::string other_base{};  ///< where '$' is made, when the case uses it
};

const std::string node_dirs = "OUTBOUND @out INBOUND @in MOVE @move\n";
// A flow file that names none of the inbound files: every name is searched
// for in it, and a moved file keeps its own name all the same.
const Pairs other_flow = {{"@out/00640001.flo", "^@in/elsewhere.pkt\n"}};
const std::string long_name = std::string(96, 'l') + ".pkt";
#ifdef _WIN32
const std::string name_exists = "DosMove error: return code = 183";
#else
const std::string name_exists = "DosMove error: return code = 17";
#endif

const Case cases[] = {
    {.name = "Exception",
     .config = node_dirs,
     .files = {"@in/keep.pkt"},
     .exceptions = "KEEP.PKT\n",
     .log = exception("keep.pkt")},
    {.name = "NamedInANestedFlowFile",
     .config = node_dirs,
     .files = {"@in/0000FE12.MO0", "@in/4b2c1a00.pkt"},
     .flows = {{"@out/out.001/0064012c.pnt/00000001.flo",
                "^@in/4B2C1A00.PKT\r\n#@in/0000fe12.mo0\r\n"}},
     .log = join({named("0000FE12.MO0"), named("4b2c1a00.pkt")})},
    {.name = "NotNamedKeepsItsName",
     .config = node_dirs,
     .files = {"@in/Setup.EXE", "@in/stray.zip"},
     .flows = other_flow,
     .log = join({unnamed("Setup.EXE", "@move/"), unnamed("stray.zip", "@move/")}),
     .moves = {{"@in/Setup.EXE", "@move/Setup.EXE"}, {"@in/stray.zip", "@move/stray.zip"}}},
    {.name = "NoFlowFileKeepsTheCase",
     .config = node_dirs,
     .files = {"@in/stray.zip", "@out/00640001.pkt"},
     .log = unnamed("stray.zip", "@move/"),
     .moves = {{"@in/stray.zip", "@move/stray.zip"}}},
    {.name = "MovingOffMovesAndOverwritesNothing",
     .config = node_dirs + "LOGONLY yes\n",
     .files = {"@in/stray.zip", "@move/STRAY.ZIP"},
     .flows = other_flow,
     .log = join({unnamed("stray.zip", "@move/"), {"Moving is turned off !"}})},
    {.name = "SubMoveByExtension",
     .config = node_dirs + "SMOVE @zip1 .ZIP SMOVE @zip2 .zip SMOVE @tar .tar SMOVE @gz .GZ\n"
                           "SMOVE @nodot pkt\n",
     .files = {"@in/a.tar.gz", "@in/b.Zip", "@in/c.pkt", "@in/d.tar", "@in/pkt"},
     .log = join({unnamed("a.tar.gz", "@gz/"), unnamed("b.Zip", "@zip2/"),
                  unnamed("c.pkt", "@move/"), unnamed("d.tar", "@tar/"),
                  unnamed("pkt", "@move/")}),
     .moves = {{"@in/a.tar.gz", "@gz/a.tar.gz"},
               {"@in/b.Zip", "@zip2/b.Zip"},
               {"@in/c.pkt", "@move/c.pkt"},
               {"@in/d.tar", "@tar/d.tar"},
               {"@in/pkt", "@move/pkt"}}},
    {.name = "TargetExistsOverwriteOn",
     .config = node_dirs,
     .files = {"@in/dup.pkt", "@move/dup.pkt"},
     .flows = other_flow,
     .log = join({unnamed("dup.pkt", "@move/"), {overwriting}}),
#ifdef _WIN32
     // The new file replaces the old in one step; wine keeps the spelling
     // of the name it replaces.
     .moves = {{"@move/dup.pkt", ""}, {"@in/dup.pkt", "@move/dup.pkt"}}},
#else
     .moves = {{"@move/dup.pkt", ""}, {"@in/dup.pkt", "@move/dup.pkt"}}},
#endif
    {.name = "TargetExistsOverwriteOffKeepsBothAndGoesOn",
     .config = node_dirs + "OVERWRITE no\n",
     .files = {"@in/dup.pkt", "@in/next.pkt", "@move/dup.pkt"},
     .flows = other_flow,
     .log = join({unnamed("dup.pkt", "@move/"),
                  {name_exists, hint, move_failed},
                  unnamed("next.pkt", "@move/")}),
     .moves = {{"@in/next.pkt", "@move/next.pkt"}}},
#ifndef _WIN32
    // Two names that differ only in case cannot both exist on Windows.
    {.name = "NamesTwinInCaseOverwriteOff",
     .config = node_dirs + "OVERWRITE no\n",
     .files = {"@in/A.PKT", "@in/a.pkt"},
     .log = join({unnamed("A.PKT", "@move/"), unnamed("a.pkt", "@move/"),
                  {"DosMove error: return code = 17", hint, move_failed}}),
     .moves = {{"@in/A.PKT", "@move/A.PKT"}}},
#endif
    {.name = "HiddenFilesAndSubdirectoriesStayReadOnlyFilesMove",
     .config = node_dirs,
     .files = {"@in/.hidden.pkt", "@in/sub/inner.pkt", "@in/.dir/inner.pkt", "@in/ro.pkt"},
     .read_only = {"@in/ro.pkt"},
     .log = unnamed("ro.pkt", "@move/"),
     .moves = {{"@in/ro.pkt", "@move/ro.pkt"}}},
    {.name = "InboundsInConfigurationOrder",
     .config = "OUTBOUND @out INBOUND @in2 INBOUND @empty INBOUND @in1 MOVE @move\n",
     .files = {"@in1/a.pkt", "@in2/b.pkt"},
     .flows = {{"@out/00640001.flo", "@in1/a.pkt\n"}},
     .log = join({unnamed("b.pkt", "@move/"), named("a.pkt")}),
     .moves = {{"@in2/b.pkt", "@move/b.pkt"}}},
    {.name = "EmptyInbound", .config = node_dirs, .flows = other_flow},
#ifndef _WIN32
    // Across drives on Windows: the Windows end-to-end table, which maps a
    // second drive.
    {.name = "AcrossFileSystems",
     .config = "OUTBOUND @out INBOUND $in MOVE @move\n",
     .files = {"$in/far.pkt"},
     .flows = other_flow,
     .read_only = {"$in/far.pkt"},
     .log = unnamed("far.pkt", "@move/"),
     .moves = {{"$in/far.pkt", "@move/far.pkt"}},
     .other_base = "/dev/shm"},
    {.name = "AcrossFileSystemsOverwriteOn",
     .config = "OUTBOUND @out INBOUND $in MOVE @move\n",
     .files = {"$in/dup.pkt", "@move/dup.pkt"},
     .flows = other_flow,
     .log = join({unnamed("dup.pkt", "@move/"), {overwriting}}),
     .moves = {{"@move/dup.pkt", ""}, {"$in/dup.pkt", "@move/dup.pkt"}},
     .other_base = "/dev/shm"},
    {.name = "AcrossFileSystemsOverwriteOff",
     .config = "OUTBOUND @out INBOUND $in MOVE @move OVERWRITE no\n",
     .files = {"$in/dup.pkt", "@move/dup.pkt"},
     .flows = other_flow,
     .log = join({unnamed("dup.pkt", "@move/"),
                  {"DosCopy error: return code = 17", hint, move_failed}}),
     .other_base = "/dev/shm"},
#endif
    {.name = "LongNameMovedWhole",
     .config = node_dirs,
     .files = {"@in/" + long_name},
     .flows = other_flow,
     .log = unnamed(long_name, "@move/"),
     .moves = {{"@in/" + long_name, "@move/" + long_name}}},
    {.name = "PercentSignsInAName",
     .config = node_dirs,
     .files = {"@in/100%s%n.pkt"},
     .log = unnamed("100%s%n.pkt", "@move/"),
     .moves = {{"@in/100%s%n.pkt", "@move/100%s%n.pkt"}}},
#ifndef _WIN32
    // Windows names hold no control characters.
    {.name = "LineEndInANameNeverSplitsTheLog",
     .config = node_dirs,
     .files = {"@in/two\nlines.pkt"},
     .log = unnamed("two\\x0alines.pkt", "@move/"),
     .moves = {{"@in/two\nlines.pkt", "@move/two\nlines.pkt"}}},
#endif
    {.name = "MoveDirectoryIsTheInbound",
     .config = "OUTBOUND @out INBOUND @in MOVE @in\n",
     .files = {"@in/stray.zip"},
     .flows = other_flow,
     .log = join({unnamed("stray.zip", "@in/"),
                  {overwriting, name_exists, hint, move_failed}})},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string substitute(std::string text, const std::string& node, const std::string& other) {
  std::string out;
  for (char c : text) {
    if (c == '@') {
      out += node + path_separator;
    } else if (c == '$') {
      out += other + path_separator;
    } else {
      out += c == '/' ? path_separator : c;
    }
  }
  return out;
}

Lines split_lines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every regular file below `root` and its content, but the program's own
// files beside the binary.
void snapshot(const std::string& root, std::map<std::string, std::string>& files) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string path = entry.path().string();
    if (entry.path().parent_path() == fs::path(root)) {
      std::string name = entry.path().filename().string();
      if (name == binary_name || name.rfind("KELPIE.", 0) == 0) continue;
    }
    files[path] = read_file(path);
  }
}

#ifndef _WIN32
dev_t device_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}
#endif

class ScanCase : public testing::TestWithParam<Case> {};

// Builds the case's node and runs kelpie on it. The log must hold exactly
// the case's messages, and every file below the node (and below '$') must be
// where the case says, with its content: the moved ones at their targets,
// every other one where it was, nothing added.
TEST_P(ScanCase, KeepsMovesOrReportsEveryFile) {
  const Case& c = GetParam();
  TempDir node;
  std::unique_ptr<TempDir> other;
  if (!c.other_base.empty()) {
    other = std::make_unique<TempDir>(c.other_base);
#ifndef _WIN32
    if (device_of(other->path()) == device_of(node.path())) {
      GTEST_SKIP() << c.other_base << " and " << node.path() << " share a device";
    }
#endif
  }
  std::string other_path = other ? other->path() : std::string("/nonexistent");
  auto sub = [&](const std::string& text) { return substitute(text, node.path(), other_path); };

  std::istringstream words(c.config);
  for (std::string word; words >> word;) {
    if (word[0] == '@' || word[0] == '$') make_dirs(sub(word));
  }
  write_file(node / "KELPIE.CFG", sub(c.config) + "BINKSTYLE no\n");
  if (!c.exceptions.empty()) write_file(node / "KELPIE.EXC", c.exceptions);
  for (const std::string& file : c.files) {
    write_file(sub(file), "data of " + file);
    ASSERT_TRUE(hide_dot_names(sub(file)));
  }
  for (const auto& [flow, text] : c.flows) write_file(sub(flow), sub(text));
  for (const std::string& file : c.read_only) ASSERT_TRUE(make_read_only(sub(file)));

  std::map<std::string, std::string> expected;
  snapshot(node.path(), expected);
  if (other) snapshot(other->path(), expected);
  for (const auto& [from, to] : c.moves) {
    auto source = expected.find(sub(from));
    ASSERT_NE(source, expected.end()) << from;
    std::string content = source->second;
    expected.erase(source);
    if (!to.empty()) expected[sub(to)] = content;
  }

  ProgramResult result = run_kelpie(node.path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");

  Lines log = split_lines(read_file(node / "KELPIE.OUT"));
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0].rfind("KELPIE V1.06 OS/2 started on ", 0), 0u) << log[0];
  EXPECT_EQ(log[1], "");
  EXPECT_EQ(log[log.size() - 3], "NO MORE FILES IN INBOUNDDIRECTORY!");
  EXPECT_EQ(log[log.size() - 2].rfind("--- KELPIE SESSION FINISHED ", 0), 0u);
  EXPECT_EQ(log.back(), "");
  Lines messages(log.begin() + 2, log.end() - 3);
  Lines expected_messages;
  for (const std::string& line : c.log) expected_messages.push_back(sub(line));
  EXPECT_EQ(messages, expected_messages);

  std::map<std::string, std::string> after;
  snapshot(node.path(), after);
  if (other) snapshot(other->path(), after);
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ScanCase, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& c) { return c.param.name; });

// A node of the usual three directories, inbound files of the given names
// (each holding its name) and the configuration with `extra` added.
void make_small_node(const TempDir& node, const std::string& extra, const Lines& names) {
  make_dirs(node / "out");
  make_dirs(node / "move");
  for (const std::string& name : names) write_file(node / ("in/" + name), name);
  write_file(node / "KELPIE.CFG", substitute(node_dirs, node.path(), "") + extra);
}

// The complete log of a run in Binkley style: the start line without a
// stamp and an empty line, every message with the run's one stamp and the
// tag, the end message, the closing line and an empty line.
TEST(ScanLog, BinkleyStyleRunReadsWhole) {
  TempDir node;
  make_small_node(node, "", {"named.pkt", "stray.zip"});
  write_file(node / "out/00640001.flo", "^" + node / "in/named.pkt\n");
  ProgramResult result = run_kelpie(node.path());
  EXPECT_EQ(result.exit_code, 0);

  const std::string stamp = R"([A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4})";
  Lines log = split_lines(read_file(node / "KELPIE.OUT"));
  Lines texts = join({named("named.pkt"), unnamed("stray.zip", substitute("@move/", node.path(), "")),
                      {"NO MORE FILES IN INBOUNDDIRECTORY!"}});
  ASSERT_EQ(log.size(), texts.size() + 4) << read_file(node / "KELPIE.OUT");
  EXPECT_TRUE(std::regex_match(log[0], std::regex("KELPIE V1\\.06 OS/2 started on " + stamp)))
      << log[0];
  EXPECT_EQ(log[1], "");
  std::string run_stamp = log[2].substr(0, 24);
  EXPECT_TRUE(std::regex_match(run_stamp, std::regex(stamp))) << run_stamp;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(log[2 + i], run_stamp + " KELPIE " + texts[i]);
  }
  EXPECT_EQ(log[log.size() - 2].rfind("--- KELPIE SESSION FINISHED ", 0), 0u);
  EXPECT_EQ(log.back(), "");
  EXPECT_EQ(read_file(node / "move/stray.zip"), "stray.zip");
  EXPECT_EQ(read_file(node / "in/named.pkt"), "named.pkt");
}

#ifndef _WIN32
// A flow file that fails in mid-read stops the run at once: the log keeps the
// start line and what was reported so far, without the session's end, and
// no file is touched. Reading the process's own memory at offset 0 fails on
// any Linux system, so a link to it is a real read error.
TEST(ScanLog, FlowFileReadErrorStopsTheRun) {
  TempDir node;
  make_small_node(node, "BINKSTYLE no\n", {"a.pkt", "b.pkt"});
  ASSERT_EQ(symlink("/proc/self/mem", (node / "out/00640001.flo").c_str()), 0);
  write_file(node / "KELPIE.EXC", "a.pkt\n");
  ProgramResult result = run_kelpie(node.path());
  EXPECT_EQ(result.exit_code, 1);

  Lines log = split_lines(read_file(node / "KELPIE.OUT"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].rfind("KELPIE V1.06 OS/2 started on ", 0), 0u) << log[0];
  Lines messages(log.begin() + 1, log.end());
  EXPECT_EQ(messages, join({{""}, exception("a.pkt"), scanned("b.pkt"),
                            {"ERROR!!:Error while reading the ?.LO-File!", "",
                             node / "out/00640001.flo: Input/output error"}}));
  EXPECT_EQ(list_dir(node / "in"), (Lines{"a.pkt", "b.pkt"}));
  EXPECT_EQ(list_dir(node / "move"), Lines{});
}
#endif

}  // namespace
}  // namespace kelpie::test

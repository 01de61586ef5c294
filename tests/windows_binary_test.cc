// kelpie.exe, the Windows build, doing the whole job under wine on nodes laid
// out the Windows way: drive letters and '\' in the configuration and the
// flow files, names in another case than on the disk, hidden and read-only
// entries, a second drive, names Windows reserves, paths over 260
// characters. Each case is checked by the log's messages and by where every
// file ended up.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "log_messages.h"
#include "support.h"
#include "wine_support.h"

namespace kelpie::test {
namespace {

// In a case's paths '@' stands for the node's directory and '$' for the root
// of drive K:, which the test maps to a directory of its own; in the
// configuration, the flow files and the log they are written as Windows
// sees them ("Z:\tmp\kelpie-test-...\", "K:\"), with every '/' a '\'.
struct WindowsCase {
  std::string name{};
  Lines dirs{};           ///< directories made first
  std::string config{};   ///< KELPIE.CFG, with "BINKSTYLE no" added
  Lines files{};          ///< data files, each holding "data of " and its path
  Pairs flows{};          ///< flow files and their text
  Lines read_only{};      ///< files and directories that lose their write bits
  Lines log{};            ///< the log's messages between the start and the end
  Pairs moves{};          ///< where a file went; an empty target means it is gone
  Pairs copies{};         ///< a file that is now in both places
  bool forward_slashes = false;  ///< the configuration's paths written with '/' (the log shows '\')
};

const std::string node_dirs = "OUTBOUND @Spool\r\nINBOUND @Inbound\r\nMOVE @Move\r\n";
const Lines usual_dirs = {"@Spool/Out", "@Inbound", "@Move"};
// Names none of the inbound files; a moved file keeps its own name all the same.
const Pairs other_flow = {{"@Spool/Out/00640001.flo", "^@Inbound/elsewhere.pkt\r\n"}};
const std::string long_name = std::string(251, 'l') + ".pkt";  // 255 characters, the most a name holds
const std::string deep = "@Inbound/" + std::string(90, 'a') + "/" + std::string(90, 'b') + "/" +
                         std::string(90, 'c');

const WindowsCase cases[] = {
    {.name = "SampleNodeInMixedCase",
     .dirs = {"@Spool/Out", "@Spool/out.001/0064012c.pnt", "@Inbound/tmp", "@Move/Zip"},
     .config = "OUTBOUND @SPOOL\r\nINBOUND @inbound\r\nMOVE @move\r\nSMOVE @MOVE/zip .ZIP\r\n",
     .files = {"@Inbound/keep.pkt", "@Inbound/pnt.pkt", "@Inbound/stray.zip", "@Inbound/junk.txt",
               "@Inbound/.hidden.pkt", "@Inbound/tmp/half.pkt"},
     .flows = {{"@Spool/Out/00010002.flo", "^@Inbound/KEEP.PKT\r\n"},
               {"@Spool/out.001/0064012c.pnt/00000001.hlo", "@INBOUND/Pnt.Pkt\r\n"}},
     .log = join({unnamed("junk.txt", "@move/"), named("keep.pkt"), named("pnt.pkt"),
                  unnamed("stray.zip", "@MOVE/zip/")}),
     .moves = {{"@Inbound/junk.txt", "@Move/junk.txt"},
               {"@Inbound/stray.zip", "@Move/Zip/stray.zip"}}},
    {.name = "HiddenAndReadOnlyOutboundDirectoriesAreNotWalked",
     .dirs = {"@Spool/Out/.hid", "@Spool/Out/ro", "@Spool/Out/open", "@Inbound", "@Move"},
     .config = node_dirs,
     .files = {"@Inbound/a.pkt", "@Inbound/b.pkt", "@Inbound/c.pkt"},
     .flows = {{"@Spool/Out/.hid/1.flo", "@Inbound/a.pkt\r\n"},
               {"@Spool/Out/ro/2.flo", "@Inbound/b.pkt\r\n"},
               {"@Spool/Out/open/3.flo", "@Inbound/c.pkt\r\n"}},
     .read_only = {"@Spool/Out/ro"},
     .log = join({unnamed("a.pkt", "@Move/"), unnamed("b.pkt", "@Move/"), named("c.pkt")}),
     .moves = {{"@Inbound/a.pkt", "@Move/a.pkt"}, {"@Inbound/b.pkt", "@Move/b.pkt"}}},
    {.name = "ReadOnlyFileOnOneDriveIsRenamed",
     .dirs = usual_dirs,
     .config = node_dirs,
     .files = {"@Inbound/ro.pkt"},
     .flows = other_flow,
     .read_only = {"@Inbound/ro.pkt"},
     .log = unnamed("ro.pkt", "@Move/"),
     .moves = {{"@Inbound/ro.pkt", "@Move/ro.pkt"}}},
    {.name = "SecondDriveCopiesAndKeepsAReadOnlyFile",
     .dirs = {"@Spool/Out", "@Inbound", "$Move"},
     .config = "OUTBOUND @Spool\r\nINBOUND @Inbound\r\nMOVE $Move\r\n",
     .files = {"@Inbound/far.pkt", "@Inbound/ro.pkt"},
     .flows = other_flow,
     .read_only = {"@Inbound/ro.pkt"},
     .log = join({unnamed("far.pkt", "$Move/"), unnamed("ro.pkt", "$Move/"),
                  {"DosDelete error: return code = 5", move_failed}}),
     .moves = {{"@Inbound/far.pkt", "$Move/far.pkt"}},
     .copies = {{"@Inbound/ro.pkt", "$Move/ro.pkt"}}},
    {.name = "SecondDriveOverwriteOn",
     .dirs = {"@Spool/Out", "@Inbound", "$Move"},
     .config = "OUTBOUND @Spool\r\nINBOUND @Inbound\r\nMOVE $Move\r\n",
     .files = {"@Inbound/dup.pkt", "$Move/dup.pkt"},
     .flows = other_flow,
     .log = join({unnamed("dup.pkt", "$Move/"), {overwriting}}),
     .moves = {{"$Move/dup.pkt", ""}, {"@Inbound/dup.pkt", "$Move/dup.pkt"}}},
    {.name = "SecondDriveOverwriteOff",
     .dirs = {"@Spool/Out", "@Inbound", "$Move"},
     .config = "OUTBOUND @Spool\r\nINBOUND @Inbound\r\nMOVE $Move\r\nOVERWRITE no\r\n",
     .files = {"@Inbound/dup.pkt", "$Move/dup.pkt"},
     .flows = other_flow,
     .log = join({unnamed("dup.pkt", "$Move/"), {"DosCopy error: return code = 80", hint, move_failed}})},
    {.name = "NameInAnotherCaseOverwriteOff",
     .dirs = usual_dirs,
     .config = node_dirs + "OVERWRITE no\r\n",
     .files = {"@Inbound/dup.pkt", "@Move/Dup.Pkt"},
     .flows = other_flow,
     .log = join({unnamed("dup.pkt", "@Move/"), {"DosMove error: return code = 183", hint, move_failed}})},
    {.name = "NameInAnotherCaseOverwriteOn",
     .dirs = usual_dirs,
     .config = node_dirs,
     .files = {"@Inbound/dup.pkt", "@Move/Dup.Pkt"},
     .flows = other_flow,
     .log = join({unnamed("dup.pkt", "@Move/"), {overwriting}}),
     // The new file replaces the old in one step. Wine keeps the case of the
     // name it replaces; on Windows both spellings are the one name.
     .moves = {{"@Move/Dup.Pkt", ""}, {"@Inbound/dup.pkt", "@Move/Dup.Pkt"}}},
    {.name = "ReservedNamesAndATrailingDotOrBlankAreOrdinaryFiles",
     .dirs = usual_dirs,
     .config = node_dirs,
     .files = {"@Inbound/NUL", "@Inbound/con.txt", "@Inbound/trail.", "@Inbound/blank "},
     .flows = other_flow,
     .log = join({unnamed("blank ", "@Move/"), unnamed("con.txt", "@Move/"), unnamed("NUL", "@Move/"),
                  unnamed("trail.", "@Move/")}),
     .moves = {{"@Inbound/blank ", "@Move/blank "},
               {"@Inbound/con.txt", "@Move/con.txt"},
               {"@Inbound/NUL", "@Move/NUL"},
               {"@Inbound/trail.", "@Move/trail."}}},
    // Names from remote systems that Windows can hold, decided as on Linux:
    // the flow file names "-rf", which stays; the others are moved whole,
    // under their own names, and a name with blanks is never found in a flow file.
    {.name = "NamesWithBlanksDashesAndPercentSigns",
     .dirs = usual_dirs,
     .config = node_dirs,
     .files = {"@Inbound/-rf", "@Inbound/--help", "@Inbound/with blank.pkt",
               "@Inbound/ lead and trail", "@Inbound/%s%n%x%p.pkt", "@Inbound/" + long_name},
     .flows = {{"@Spool/Out/00010002.flo", "^@Inbound/-rf\r\n"}},
     .log = join({unnamed(" lead and trail", "@Move/"), unnamed("%s%n%x%p.pkt", "@Move/"),
                  unnamed("--help", "@Move/"), named("-rf"), unnamed(long_name, "@Move/"),
                  unnamed("with blank.pkt", "@Move/")}),
     .moves = {{"@Inbound/ lead and trail", "@Move/ lead and trail"},
               {"@Inbound/%s%n%x%p.pkt", "@Move/%s%n%x%p.pkt"},
               {"@Inbound/--help", "@Move/--help"},
               {"@Inbound/" + long_name, "@Move/" + long_name},
               {"@Inbound/with blank.pkt", "@Move/with blank.pkt"}}},
    {.name = "AccentedNamesReadAsUtf8",
     .dirs = {"@Spool/Out", "@Boîte", "@Move"},
     .config = "OUTBOUND @Spool\r\nINBOUND @Boîte\r\nMOVE @Move\r\n",
     .files = {"@Boîte/café.zip", "@Boîte/naïve.txt"},
     .flows = {{"@Spool/Out/00010002.flo", "^@Boîte/CAFé.ZIP\r\n"}},
     .log = join({named("café.zip"), unnamed("naïve.txt", "@Move/")}),
     .moves = {{"@Boîte/naïve.txt", "@Move/naïve.txt"}}},
    // A mailer reads a flow file whatever its attributes (wine reads a
    // name beginning with '.' as hidden).
    {.name = "HiddenFlowFilesAreRead",
     .dirs = {"@Spool/Out/0064012c.pnt", "@Inbound", "@Move"},
     .config = node_dirs,
     .files = {"@Inbound/hid.pkt", "@Inbound/pnt.pkt", "@Inbound/stray.pkt"},
     .flows = {{"@Spool/Out/.00050001.flo", "^@Inbound/hid.pkt\r\n"},
               {"@Spool/Out/0064012c.pnt/.00000001.hlo", "@Inbound/PNT.PKT\r\n"}},
     .log = join({named("hid.pkt"), named("pnt.pkt"), unnamed("stray.pkt", "@Move/")}),
     .moves = {{"@Inbound/stray.pkt", "@Move/stray.pkt"}}},
    // Names that differ in the case of letters beyond ASCII are one name, as
    // the system compares them: a flow file keeps the file in any case, and
    // the older file of the name is replaced on one drive and across two.
    {.name = "CaseBeyondAsciiIsFoldedAsTheSystemDoes",
     .dirs = {"@Spool/Out", "@Inbound", "@Move", "$Move"},
     .config = node_dirs + "SMOVE $Move .ZIP\r\n",
     .files = {"@Inbound/привет.pkt", "@Inbound/файл2.txt", "@Move/ФАЙЛ2.TXT", "@Inbound/архив.zip",
               "$Move/АРХИВ.ZIP"},
     .flows = {{"@Spool/Out/00010002.flo", "~@Inbound/ПРИВЕТ.PKT\r\n"}},
     .log = join({unnamed("архив.zip", "$Move/"), {overwriting}, named("привет.pkt"),
                  unnamed("файл2.txt", "@Move/"), {overwriting}}),
     // Wine keeps the case of the name a move replaces.
     .moves = {{"@Move/ФАЙЛ2.TXT", ""}, {"@Inbound/файл2.txt", "@Move/ФАЙЛ2.TXT"},
               {"$Move/АРХИВ.ZIP", ""}, {"@Inbound/архив.zip", "$Move/АРХИВ.ZIP"}}},
    // A temporary copy that a killed run left is removed before the scan,
    // hidden or not.
    {.name = "UnfinishedCopiesAreRemoved",
     .dirs = {"@Spool/Out", "@Inbound", "@Move", "$Move"},
     .config = node_dirs + "SMOVE $Move .ZIP\r\n",
     .files = {"@Inbound/far.zip", "$Move/.kelpie-copy-77-0", "@Move/.kelpie-copy-78-1"},
     .flows = other_flow,
     .log = join({{"Removed an unfinished copy : @Move/.kelpie-copy-78-1",
                   "Removed an unfinished copy : $Move/.kelpie-copy-77-0"},
                  unnamed("far.zip", "$Move/")}),
     .moves = {{"$Move/.kelpie-copy-77-0", ""}, {"@Move/.kelpie-copy-78-1", ""},
               {"@Inbound/far.zip", "$Move/far.zip"}}},
    // Paths written with '/' are shown with '\\' only, "//?/" as "\\?\\".
    {.name = "ForwardSlashesAndTheLongPathPrefix",
     .dirs = usual_dirs,
     .config = "OUTBOUND @Spool\r\nINBOUND @Inbound\r\nMOVE //?/@Move\r\n",
     .files = {"@Inbound/a.pkt"},
     .flows = other_flow,
     .log = unnamed("a.pkt", "\\\\?\\@Move/"),
     .moves = {{"@Inbound/a.pkt", "@Move/a.pkt"}},
     .forward_slashes = true},
    {.name = "PathsOver260Characters",
     .dirs = {"@Spool/Out", deep, "@Move"},
     .config = "OUTBOUND @Spool\r\nINBOUND " + deep + "\r\nMOVE @Move\r\n",
     .files = {deep + "/x.pkt"},
     .flows = other_flow,
     .log = unnamed("x.pkt", "@Move/"),
     .moves = {{deep + "/x.pkt", "@Move/x.pkt"}}},
};

void PrintTo(const WindowsCase& c, std::ostream* out) { *out << c.name; }

// The case's text with '@' and '$' as the host sees them.
std::string on_host(const std::string& text, const std::string& node, const std::string& drive) {
  std::string out;
  for (char c : text) out += c == '@' ? node + "/" : c == '$' ? drive + "/" : std::string(1, c);
  return out;
}

// The case's text as the Windows program sees it.
std::string on_windows(const std::string& text, const std::string& node) {
  std::string out;
  for (char c : text) {
    out += c == '@' ? windows_path(node) + "\\" : c == '$' ? std::string("K:\\") : std::string(1, c);
  }
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// Every regular file below `root` and its content, but the program's own.
void snapshot(const std::string& root, std::map<std::string, std::string>& files) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (entry.path().parent_path() == fs::path(root) && name.rfind("KELPIE.", 0) == 0) continue;
    files[entry.path().string()] = read_file(entry.path().string());
  }
}

// Drive K: of the wine prefix, mapped to a directory for as long as it lives.
class MappedDrive {
 public:
  explicit MappedDrive(const std::string& target) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix) return;
    link_ = std::string(prefix) + "/dosdevices/k:";
    unlink(link_.c_str());
    if (symlink(target.c_str(), link_.c_str()) != 0) link_.clear();
  }
  ~MappedDrive() {
    if (!link_.empty()) unlink(link_.c_str());
  }
  MappedDrive(const MappedDrive&) = delete;
  MappedDrive& operator=(const MappedDrive&) = delete;
  bool mapped() const { return !link_.empty(); }

 private:
  std::string link_;
};

class WindowsBinary : public testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsBinary, KeepsMovesOrReportsEveryFile) {
  KELPIE_SKIP_WITHOUT_WINDOWS_BINARY();
  const WindowsCase& c = GetParam();
  TempDir node;
  TempDir drive("/dev/shm");
  MappedDrive k(drive.path());
  if (!k.mapped()) GTEST_SKIP() << "no WINEPREFIX whose drive K: could be mapped";
  auto host = [&](const std::string& text) { return on_host(text, node.path(), drive.path()); };
  auto windows = [&](const std::string& text) { return on_windows(text, node.path()); };

  for (const std::string& dir : c.dirs) make_dirs(host(dir));
  std::string config = windows(c.config);
  if (c.forward_slashes) std::replace(config.begin(), config.end(), '\\', '/');
  write_file(node / "KELPIE.CFG", config + "BINKSTYLE no\r\n");
  for (const std::string& file : c.files) write_file(host(file), "data of " + file);
  for (const auto& [flow, text] : c.flows) write_file(host(flow), windows(text));

  std::map<std::string, std::string> expected;
  snapshot(node.path(), expected);
  snapshot(drive.path(), expected);
  for (const auto& [from, to] : c.moves) {
    auto source = expected.find(host(from));
    ASSERT_NE(source, expected.end()) << from;
    std::string content = source->second;
    expected.erase(source);
    if (!to.empty()) expected[host(to)] = content;
  }
  for (const auto& [from, to] : c.copies) expected[host(to)] = expected[host(from)];
  for (const std::string& path : c.read_only) {
    struct stat st {};
    ASSERT_EQ(stat(host(path).c_str(), &st), 0);
    ASSERT_EQ(chmod(host(path).c_str(), st.st_mode & ~0222u), 0);
  }

  ProgramResult result = run_windows_kelpie(node.path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");

  // read_file keeps the log's "\r\n" on Linux: every line must have one.
  std::string log_text = read_file(node / "KELPIE.OUT");
  Lines log;
  std::istringstream in(log_text);
  for (std::string line; std::getline(in, line);) {
    ASSERT_TRUE(!line.empty() && line.back() == '\r') << "a log line without CR LF: " << line;
    line.pop_back();
    log.push_back(line);
  }
  ASSERT_GE(log.size(), 5u) << log_text;
  EXPECT_EQ(log[0].rfind("KELPIE V1.06 OS/2 started on ", 0), 0u) << log[0];
  EXPECT_EQ(log[log.size() - 3], "NO MORE FILES IN INBOUNDDIRECTORY!");
  Lines messages(log.begin() + 2, log.end() - 3);
  Lines expected_messages;
  for (const std::string& line : c.log) expected_messages.push_back(windows(line));
  EXPECT_EQ(messages, expected_messages);

  for (const std::string& path : c.read_only) chmod(host(path).c_str(), 0755);
  std::map<std::string, std::string> after;
  snapshot(node.path(), after);
  snapshot(drive.path(), after);
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, WindowsBinary, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<WindowsCase>& c) { return c.param.name; });

// The command line of kelpie.exe on a node laid out the Windows way: the
// check, and a configuration named with --config.
class WindowsBinaryOptions : public testing::Test {
 protected:
  void SetUp() override {
    KELPIE_SKIP_WITHOUT_WINDOWS_BINARY();
    for (const char* dir : {"Spool/Out/In", "Inbound", "Move"}) make_dirs(node / dir);
    write_file(node / "Inbound/A.PKT", "packet\n");
    write_file(node / "Inbound/KEEP.ME", "kept\n");
  }

  // `text` as kelpie.exe sees it, '@' standing for the node.
  std::string windows(const std::string& text) const { return on_windows(text, node.path()); }

  // Every file of the node and its content, but the program's own.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> tree;
    snapshot(node.path(), tree);
    return tree;
  }

  TempDir node;
};

// The check reads everything a run would read, says what it found, warns of
// an inbound inside the outbound tree and of a keyword behind a ';' word (and
// of nothing else), exits 1 for those warnings, and touches nothing.
TEST_F(WindowsBinaryOptions, CheckTellsWhatTheConfigurationMeans) {
  write_file(node / "KELPIE.CFG",
             windows(node_dirs + "INBOUND @Spool/Out/In\r\n;was LOGONLY yes\r\n"));
  write_file(node / "KELPIE.EXC", "KEEP.*\r\n");
  auto before = files();
  ProgramResult result = run_windows_kelpie(node.path(), {"--check"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(exists(node / "KELPIE.OUT"));
  for (const std::string& line : Lines{
           "Moving is off, overwrite is on, Binkley-style log is on\n",
           "Inbound " + windows("@Inbound/") + ": 2 files, exceptions there now: KEEP.ME\n",
           "Warning: " + windows("@KELPIE.CFG") +
               ": line 5: LOGONLY stands after a ';' word, but it is no comment: it acts\n",
           "Warning: " + windows("@KELPIE.CFG") + ": line 4: INBOUND " + windows("@Spool/Out/In/") +
               " lies inside the outbound tree of OUTBOUND " + windows("@Spool/") + " (line 1)",
           "Nothing was touched.\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  }
  EXPECT_EQ(result.out.find("line 2: INBOUND " + windows("@Inbound/") + " lies"), std::string::npos)
      << result.out;
}

// The check stops where a run would stop, with the same message and code.
TEST_F(WindowsBinaryOptions, CheckStopsAsARunWould) {
  struct Case {
    std::string config;
    int code;
    std::string out;  // found in standard output
    std::string err;
  };
  const Case stops[] = {
      {"INBOUND @Missing\r\n", 2,
       "\nError: Inbounddirectory does not exist: " + windows("@Missing/") + " !\n", ""},
      {"OVERWRITE nein\r\n", 1, "",
       "Error while reading the Configfile\n" + windows("@KELPIE.CFG") +
           ": line 1: OVERWRITE takes yes, no or keep, not: nein\n"},
  };
  for (const Case& c : stops) {
    write_file(node / "KELPIE.CFG", windows(c.config));
    auto before = files();
    ProgramResult result = run_windows_kelpie(node.path(), {"--check"});
    EXPECT_EQ(result.exit_code, c.code) << c.config;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << c.config << result.out;
    EXPECT_EQ(result.err, c.err) << c.config;
    EXPECT_EQ(files(), before) << c.config;
    EXPECT_FALSE(exists(node / "KELPIE.OUT")) << c.config;
  }
}

// --config names a configuration in another directory: the exception file
// and the default log are found there, in any case, and the directory of
// the binary is left alone.
TEST_F(WindowsBinaryOptions, ConfigurationInAnotherDirectory) {
  TempDir bin;
  write_file(node / "Kelpie.Exc", "KEEP.*\r\n");
  write_file(node / "kelpie.out", "old\r\n");
  write_file(node / "node.cfg", windows(node_dirs));
  write_file(bin / "KELPIE.CFG", "LOGONLY yes\r\n");  // must not be read
  const std::string config = windows_path(node / "node.cfg");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-c", config},
                                               std::vector<std::string>{"--config=" + config}}) {
    ProgramResult result = run_windows_kelpie(bin.path(), args);
    EXPECT_EQ(result.exit_code, 0) << args[0] << result.err;
    EXPECT_EQ(read_file(node / "Move/A.PKT"), "packet\n") << args[0];
    EXPECT_EQ(read_file(node / "Inbound/KEEP.ME"), "kept\n") << args[0];
    EXPECT_NE(read_file(node / "kelpie.out").find("File is declared as an exception!"),
              std::string::npos);
    EXPECT_EQ(list_dir(bin.path()), (Lines{"KELPIE.CFG", "KELPIE.EXE"}));
    std::filesystem::rename(node / "Move/A.PKT", node / "Inbound/A.PKT");
  }
  // A relative path is taken from the working directory.
  const std::string relative = "..\\" + std::filesystem::path(node.path()).filename().string() + "\\nope.cfg";
  ProgramResult result = run_windows_kelpie(bin.path(), {"-c", relative});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err.rfind("Error while reading the Configfile\n" + relative + ": ", 0), 0u)
      << result.err;
}

// The command line is read in UTF-16: a configuration in a directory whose
// name is beyond the ANSI code page is read, and so is one named by an
// accented path that the code page could hold.
TEST_F(WindowsBinaryOptions, ConfigurationByANameBeyondAscii) {
  for (const std::string dir : {"Папка", "café"}) {
    const std::string config = node / (dir + "/KELPIE.CFG");
    write_file(config, windows(node_dirs));
    ProgramResult result = run_windows_kelpie(node.path(), {"--config", windows_path(config)});
    EXPECT_EQ(result.exit_code, 0) << dir << result.err;
    EXPECT_EQ(result.err, "") << dir;
    EXPECT_EQ(read_file(node / "Move/A.PKT"), "packet\n") << dir;
    EXPECT_TRUE(exists(node / (dir + "/KELPIE.OUT"))) << dir;
    std::filesystem::rename(node / "Move/A.PKT", node / "Inbound/A.PKT");
  }
}

// A log path or a directory that names a device (in any case, with or
// without an extension) stops the run as a device file does on Linux, and
// makes no file of that name.
TEST_F(WindowsBinaryOptions, DevicesAreRefused) {
  struct Case {
    std::string config;  // after the node's directories
    int code;
    std::string out;
  };
  const std::string log_error = "Error while writing the Kelpielogfile\n";
  const Case stops[] = {
      {"LOGFILE NUL\r\n", 1, log_error + "NUL: it is no regular file\n"},
      {"LOGFILE @con.txt\r\n", 1, log_error + windows("@con.txt") + ": it is no regular file\n"},
      {"LOGFILE @Com1 \r\n", 1, log_error + windows("@Com1") + ": it is no regular file\n"},
      {"INBOUND @lpt1\r\n", 2,
       "\nError: Inbounddirectory does not exist: " + windows("@lpt1/") + " !\n" + windows("@KELPIE.CFG") +
           ": line 4: INBOUND " + windows("@lpt1") + ": lpt1 is the name of a device\n"},
      {"MOVE aux.dir\r\n", 2,
       "\nError: Movedirectory does not exist: aux.dir\\ !\n" + windows("@KELPIE.CFG") +
           ": line 4: MOVE aux.dir: aux.dir is the name of a device\n"},
  };
  for (const Case& c : stops) {
    write_file(node / "KELPIE.CFG", windows(node_dirs + c.config));
    auto before = files();
    ProgramResult result = run_windows_kelpie(node.path());
    EXPECT_EQ(result.exit_code, c.code) << c.config << result.err;
    EXPECT_EQ(result.out, c.out) << c.config;
    EXPECT_EQ(files(), before) << c.config;
    EXPECT_EQ(list_dir(node.path()), (Lines{"Inbound", "KELPIE.CFG", "KELPIE.EXE", "Move", "Spool"}))
        << c.config;
  }
}

}  // namespace
}  // namespace kelpie::test

namespace kelpie::test {
namespace {

TEST(WindowsBinaryVersion, NamesTheSystem) {
  KELPIE_SKIP_WITHOUT_WINDOWS_BINARY();
  TempDir dir;
  std::filesystem::copy_file(windows_binary(), dir / "KELPIE.EXE");
  TempDir capture;
  int code = shell("cd '" + dir.path() + "' && " + wine_command() + " KELPIE.EXE --version </dev/null >'" +
                   capture.path() + "/out' 2>/dev/null");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(capture / "out"), "kelpie 1.06 (Windows x86_64)\r\n");
}

}  // namespace
}  // namespace kelpie::test

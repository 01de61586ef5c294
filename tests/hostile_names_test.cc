// Names that arrive from remote systems, end to end through the real binary:
// every file is moved or kept whole under its own bytes, no name splits or
// forges a log line, and no name reaches the terminal as a control sequence.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mover_support.h"
#include "support.h"

namespace kelpie::test {
namespace {

using Lines = std::vector<std::string>;

struct HostileName {
  std::string name;   // the bytes of the name in the inbound
  std::string shown;  // the name as the log shows it
};

const std::string long_name = std::string(251, 'l') + ".pkt";  // 255 bytes, the most a name holds

// Windows names hold no control characters and no bytes that are not UTF-8,
// lose a trailing blank when they are made, and two names that differ only
// in case are one: those stay POSIX-only.
const HostileName hostile_names[] = {
#ifndef _WIN32
    {"new\nline.pkt", "new\\x0aline.pkt"},
    {"forged\nNO MORE FILES IN INBOUNDDIRECTORY!", "forged\\x0aNO MORE FILES IN INBOUNDDIRECTORY!"},
    {"esc\x1b[2Jcls.pkt", "esc\\x1b[2Jcls.pkt"},
    {"ctl\x01\x07\x08\t\r\x0e\x7f.pkt", "ctl\\x01\\x07\\x08\\x09\\x0d\\x0e\\x7f.pkt"},
#endif
    {"%s%n%x%p.pkt", "%s%n%x%p.pkt"},
    {long_name, long_name},
#ifndef _WIN32
    {"\xff\xfe\xc3(\x9b" "1m.pkt", "\\xff\\xfe\\xc3(\\x9b1m.pkt"},
#endif
    {"-rf", "-rf"},
    {"--help", "--help"},
#ifndef _WIN32
    {" lead and trail ", " lead and trail "},
    {"Twin.pkt", "Twin.pkt"},
    {"twin.PKT", "twin.PKT"},
#endif
};

std::string content_of(std::size_t index) { return "content of file " + std::to_string(index) + "\n"; }

// A node whose inbound holds every hostile name; with `flow_file` the
// outbound holds a flow file that names "-rf", so that names are
// upper-cased and that one is kept.
struct Node {
  explicit Node(bool flow_file) {
    make_dirs(dir / "in");
    make_dirs(dir / "move");
    make_dirs(dir / "out");
    write_file(dir / "KELPIE.CFG", "OUTBOUND " + dir / "out" + "\nINBOUND " + dir / "in" +
                                       "\nMOVE " + dir / "move" + "\nBINKSTYLE no\n");
    if (flow_file) write_file(dir / "out/00010002.flo", "^/fido/in/-rf\r\n");
    for (std::size_t i = 0; i < std::size(hostile_names); ++i) {
      write_file(dir / "in/" + hostile_names[i].name, content_of(i));
    }
  }
  TempDir dir;
};

// Every entry of `dir` with its content.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> result;
  for (const std::string& name : list_dir(dir)) result[name] = read_file(dir + "/" + name);
  return result;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The first words of every line a run may write: anything else in the log
// would be a line forged by a name.
const std::string line_starts[] = {"KELPIE V1.06 OS/2 started on ",
                                   "##File in Inbound : ",
                                   "File is NOT declared as an exception!",
                                   "Scanning .?lo files for : ",
                                   "File NOT found in .?LO File!",
                                   "File found in .?LO File!",
                                   "Moving file to ",
                                   "Filename already exists in movedir.OVERWRITING",
                                   "DosMove error: return code = 17",
                                   "Perhaps file with same name exists!",
                                   "!!ERROR: ERROR WHILE MOVING FILES!",
                                   "NO MORE FILES IN INBOUNDDIRECTORY!",
                                   "--- KELPIE SESSION FINISHED "};

Lines split_lines(const std::string& text) {
  Lines lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

void expect_clean_log(const std::string& log) {
  for (unsigned char c : log) {
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "raw control byte " << int(c) << " in the log";
  }
  Lines lines = split_lines(log);
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    bool known = std::any_of(std::begin(line_starts), std::end(line_starts),
                             [&](const std::string& start) { return starts_with(line, start); });
    EXPECT_TRUE(known) << "a line the program never writes: " << line;
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "NO MORE FILES IN INBOUNDDIRECTORY!"), 1);
  std::vector<std::string> reported;
  for (const std::string& line : lines) {
    if (starts_with(line, "##File in Inbound : ")) reported.push_back(line.substr(20));
  }
  std::vector<std::string> expected;
  for (const HostileName& h : hostile_names) expected.push_back(h.shown);
  std::sort(reported.begin(), reported.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reported, expected) << "each name reported once, in one line, control bytes as \\xNN";
}

TEST(HostileNames, MovedOrKeptWholeUnderTheirOwnBytes) {
  for (bool flow_file : {false, true}) {
    SCOPED_TRACE(flow_file ? "a flow file is opened" : "no flow file");
    Node node(flow_file);

    ProgramResult result = run_kelpie(node.dir.path());

    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "headless output carries no escape";
    std::map<std::string, std::string> in, move;
    for (std::size_t i = 0; i < std::size(hostile_names); ++i) {
      const std::string& name = hostile_names[i].name;
      // "-rf" is named by the flow file; "twin.PKT" comes after "Twin.pkt"
      // and must not replace the file that now holds its name.
      bool stays = (flow_file && name == "-rf") || name == "twin.PKT";
      if (stays) in[name] = content_of(i);
      else move[name] = content_of(i);
    }
    EXPECT_EQ(contents(node.dir / "in"), in);
    EXPECT_EQ(contents(node.dir / "move"), move);
    std::string log = read_file(node.dir / "KELPIE.OUT");
    expect_clean_log(log);
#ifndef _WIN32
    EXPECT_NE(log.find("Moving file to " + node.dir / "move/\n"
                       "Filename already exists in movedir.OVERWRITING\n"
                       "DosMove error: return code = 17\n"
                       "Perhaps file with same name exists!\n"
                       "!!ERROR: ERROR WHILE MOVING FILES!\n"),
              std::string::npos)
        << log;
#endif
  }
}

// A name holding blanks is queued as a mailer reads its flow file: the whole
// line after its prefix is the path (binkd sends "my file.zip" from
// "^/var/spool/fido/in/my file.zip"). Such a file stays; a name that only
// shares words with a queued one does not.
TEST(HostileNames, NamesWithBlanksAreQueuedByWholeLines) {
  TempDir dir;
  for (const char* name : {"my file.zip", "your file.pkt", "file.zip", "my other file.zip"}) {
    write_file(dir / "in/" + name, name);
  }
  make_dirs(dir / "move");
  write_file(dir / "out/00010002.hlo", "^/var/spool/fido/in/my file.zip\n");
  write_file(dir / "out/00010003.flo", "#/var/spool/fido/in/your file.pkt\r\n");
  write_file(dir / "KELPIE.CFG", "OUTBOUND " + dir / "out" + "\nINBOUND " + dir / "in" + "\nMOVE " +
                                     dir / "move" + "\nBINKSTYLE no\n");

  ProgramResult result = run_kelpie(dir.path());

  EXPECT_EQ(result.exit_code, 0) << result.err;
  // "file.zip" lies inside the first line, as it lay inside its word before.
  EXPECT_EQ(list_dir(dir / "in"), (Lines{"file.zip", "my file.zip", "your file.pkt"}));
  EXPECT_EQ(list_dir(dir / "move"), (Lines{"my other file.zip"}));
}

#ifndef _WIN32

// ---------------------------------------------------------------------------
// The program in a real terminal: tmux, 80 by 25, the program's output
// captured raw by script(1).

struct TerminalRun {
  int exit_code = -1;
  std::string raw;     // every byte the program sent to its terminal
  std::string screen;  // the terminal's text at the end
};

// script(1) puts a line of its own ahead of the output and one behind it.
std::string strip_script_lines(const std::string& typescript) {
  std::size_t begin = typescript.find('\n');
  std::size_t end = typescript.rfind("\nScript done");
  if (begin == std::string::npos) return std::string();
  if (end == std::string::npos || end < begin) end = typescript.size();
  return typescript.substr(begin + 1, end - begin - 1);
}

TerminalRun run_with_raw_capture(const std::string& dir) {
  static int sessions = 0;
  std::string socket = "kelpie-hostile-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
  std::string tmux = "tmux -L " + socket + " -f /dev/null ";
  shell("cp '" + std::string(KELPIE_BINARY) + "' '" + dir + "/kelpie'");
  std::string inner = "cd " + dir + " && script -q -e -c ./kelpie " + dir + "/typescript; echo $? > " +
                      dir + "/rc; sleep 600";
  TerminalRun run;
  if (shell(tmux + "new-session -d -x 80 -y 25 -e LANG=C.UTF-8 \"" + inner + "\"") != 0) return run;
  // A guard against a hung program, not a measure of speed.
  for (int i = 0; i < 1200 && read_file(dir + "/rc").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  shell(tmux + "capture-pane -p > " + dir + "/screen");
  shell(tmux + "kill-server");
  std::string rc = read_file(dir + "/rc");
  if (!rc.empty()) run.exit_code = std::stoi(rc);
  run.raw = strip_script_lines(read_file(dir + "/typescript"));
  run.screen = read_file(dir + "/screen");
  return run;
}

// True when `bytes` is well-formed UTF-8 without C1 control characters
// (U+0080 to U+009F, which some terminals take as controls).
bool clean_utf8(const std::string& bytes, std::string& why) {
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > bytes.size()) {
      why = "malformed UTF-8 at byte " + std::to_string(i);
      return false;
    }
    for (int k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) {
        why = "malformed UTF-8 at byte " + std::to_string(i);
        return false;
      }
    }
    if (c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
      why = "C1 control at byte " + std::to_string(i);
      return false;
    }
    i += static_cast<std::size_t>(length);
  }
  return true;
}

TEST(HostileNames, NeverReachTheTerminalAsControls) {
  if (shell("command -v tmux >/dev/null && command -v script >/dev/null") != 0) {
    GTEST_SKIP() << "tmux or script is not installed";
  }
  TempDir node;
  for (const char* sub : {"in", "move", "out"}) make_dirs(node / sub);
  write_file(node / "KELPIE.CFG", "OUTBOUND " + node / "out" + "\nINBOUND " + node / "in" +
                                      "\nMOVE " + node / "move" + "\n");
  // Two short names, so that every message of the run stays in the window.
  write_file(node / "in/e\x1b[2J\x07.pkt", "1");
  write_file(node / "in/\x08\x0e\x9b\x7f.pkt", "2");

  TerminalRun run = run_with_raw_capture(node.path());

  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(list_dir(node / "move"), (Lines{"\x08\x0e\x9b\x7f.pkt", "e\x1b[2J\x07.pkt"}));
  for (unsigned char c : run.raw) {
    bool allowed = c >= 0x20 ? c != 0x7F : (c == 0x1b || c == '\r' || c == '\n');
    ASSERT_TRUE(allowed) << "control byte " << int(c) << " sent to the terminal";
  }
  EXPECT_EQ(run.raw.find("\x1b[2J\x07"), std::string::npos) << "the name's own sequence";
  std::string why;
  EXPECT_TRUE(clean_utf8(run.raw, why)) << why;
  // The display stands whole after the run, its title row included.
  EXPECT_NE(run.screen.find("KELPIE OS/2"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("e\\x1b[2J\\x07.pkt"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("\\x08\\x0e"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("\\x7f.pkt"), std::string::npos) << run.screen;
}
#endif

}  // namespace
}  // namespace kelpie::test

// The journal, --undo and OVERWRITE keep, through the real binary on real
// directories.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "run/journal.h"
#include "run/json_lines.h"
#include "scan/target_names.h"
#include "support.h"

namespace kelpie::test {
namespace {

using Names = std::vector<std::string>;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The last line of `text` (the closing account), with its line end.
std::string last_line(const std::string& text) {
  std::size_t end = text.size() > 1 ? text.rfind('\n', text.size() - 2) : std::string::npos;
  return end == std::string::npos ? text : text.substr(end + 1);
}

// The run id that the account ends with, or empty.
std::string run_id_of(const ProgramResult& result) {
  std::smatch match;
  static const std::regex line(", run id ([^\n]+)\n$");
  return std::regex_search(result.out, match, line) ? match[1].str() : std::string();
}

// A node with two inbounds and a move directory (on `move_base`, for a
// move across file systems), the log and the journal beside the program.
struct UndoNode {
  explicit UndoNode(const std::string& move_base = "") : move_root(move_base) {
    for (const char* dir : {"out", "in1", "in2"}) make_dirs(program / dir);
    configure("");
  }
  void configure(const std::string& extra) {
    write_file(program / "KELPIE.CFG", "OUTBOUND " + program / "out\nINBOUND " + in1() +
                                           "\nINBOUND " + in2() + "\nMOVE " + move() +
                                           "\nBINKSTYLE no\n" + extra);
  }
  std::string in1() const { return program / "in1"; }
  std::string in2() const { return program / "in2"; }
  std::string move() const { return move_root.path(); }
  std::string log() const { return read_file(program / "KELPIE.OUT"); }
  std::string journal() const { return read_file(program / "KELPIE.JNL"); }
  ProgramResult run(const std::vector<std::string>& args = {}) const {
    return run_kelpie_args(program.path(), args);
  }

  TempDir program, move_root;
};

#ifndef _WIN32  // /dev/shm, open(2) and st_mtim
// A run moves files from every inbound; between the run and --undo the
// case's action changes something; --undo puts back exactly the files that
// are still as the run left them, and says why each other one stays.
TEST(Undo, PutsBackWhatTheRunMovedUnlessItChanged) {
  struct Case {
    std::string title;
    std::string move_base;
    std::function<int(UndoNode&)> between;  // returns a descriptor to close after the undo, or -1
    Names in1, in2, move;                   // after the undo
    std::string reason;                     // of the file left, or empty
    std::string account;
  };
  const std::vector<Case> cases = {
      {"back in every inbound", "", [](UndoNode&) { return -1; }, {"Mixed.Pkt"}, {"b.ZIP"}, {},
       "", "2 restored, 0 left"},
      {"a copy across file systems", "/dev/shm", [](UndoNode&) { return -1; }, {"Mixed.Pkt"},
       {"b.ZIP"}, {}, "", "2 restored, 0 left"},
      {"changed in the move directory since", "",
       [](UndoNode& node) {
         int fd = open((node.move() + "/b.ZIP").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         EXPECT_EQ(write(fd, "more", 4), 4);
         close(fd);
         return -1;
       },
       {"Mixed.Pkt"}, {}, {"b.ZIP"}, "b.ZIP, it changed since it was moved", "1 restored, 1 left"},
      {"the name taken again in the inbound, in another case", "",
       [](UndoNode& node) {
         write_file(node.in2() + "/B.zip", "new\n");
         return -1;
       },
       {"Mixed.Pkt"}, {"B.zip"}, {"b.ZIP"}, "b.ZIP, its name is taken in the inbound: ",
       "1 restored, 1 left"},
      {"held open for writing", "",
       [](UndoNode& node) { return open((node.move() + "/b.ZIP").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); },
       {"Mixed.Pkt"}, {}, {"b.ZIP"}, "b.ZIP, it could not be moved back", "1 restored, 1 left"},
  };
  for (const Case& c : cases) {
    UndoNode node(c.move_base);
    write_file(node.in1() + "/Mixed.Pkt", "one\n");
    write_file(node.in2() + "/b.ZIP", "two\n");
    struct stat before;
    ASSERT_EQ(stat((node.in1() + "/Mixed.Pkt").c_str(), &before), 0);
    ProgramResult moved = node.run();
    ASSERT_EQ(moved.exit_code, 0) << c.title << moved.out;
    ASSERT_EQ(list_dir(node.move()), (Names{"Mixed.Pkt", "b.ZIP"})) << c.title;
    std::string id = run_id_of(moved);
    ASSERT_FALSE(id.empty()) << c.title << moved.out;
    int held = c.between(node);
    ProgramResult undone = node.run({"--undo"});
    if (held >= 0) close(held);
    EXPECT_EQ(undone.exit_code, 0) << c.title << undone.out;
    EXPECT_EQ(last_line(undone.out), "Kelpie undo finished: " + c.account + ", of run id " + id + "\n") << c.title;
    EXPECT_EQ(list_dir(node.in1()), c.in1) << c.title;
    EXPECT_EQ(list_dir(node.in2()), c.in2) << c.title;
    EXPECT_EQ(list_dir(node.move()), c.move) << c.title;
    EXPECT_EQ(read_file(node.in1() + "/Mixed.Pkt"), "one\n") << c.title;
    struct stat after;
    ASSERT_EQ(stat((node.in1() + "/Mixed.Pkt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.title;
    std::string log = node.log();
    EXPECT_NE(log.find("Undoing run " + id + "\n"), std::string::npos) << c.title << log;
    EXPECT_NE(log.find("Restored: " + node.move() + "/Mixed.Pkt to " + node.in1() + "/Mixed.Pkt\n"),
              std::string::npos)
        << c.title << log;
    if (!c.reason.empty()) {
      EXPECT_NE(log.find("Left in the move directory: " + node.move() + "/" + c.reason),
                std::string::npos)
          << c.title << log;
    }
  }
}
#endif

// --undo --dry-run lists and touches nothing; --undo takes the last run that
// moved files, then the one before it, and --undo ID an earlier run; a run
// the journal does not know stops with exit 1.
TEST(Undo, ChoosesTheRunAndADryRunTouchesNothing) {
  UndoNode node;
  write_file(node.in1() + "/first.pkt", "1\n");
  std::string first = run_id_of(node.run());
  write_file(node.in1() + "/second.pkt", "2\n");
  std::string second = run_id_of(node.run());
  ProgramResult idle = node.run();  // moves nothing: no id to tell
  EXPECT_EQ(run_id_of(idle), "") << idle.out;
  ASSERT_FALSE(first.empty());
  ASSERT_LT(first, second);

  std::string journal = node.journal();
  ProgramResult dry = node.run({"--undo", "--dry-run"});
  EXPECT_EQ(last_line(dry.out), "Kelpie undo finished: 1 would be restored, 0 left, of run id " + second + "\n");
  EXPECT_EQ(list_dir(node.move()), (Names{"first.pkt", "second.pkt"}));
  EXPECT_EQ(node.journal(), journal);
  // Each file is told on standard output too, unless quiet; the log keeps it.
  const std::string would = "Would restore: " + with_own_separators(node.move() + "/second.pkt to " +
                                                                    node.in1() + "/second.pkt\n");
  EXPECT_NE(dry.out.find(would), std::string::npos) << dry.out;
  EXPECT_NE(node.log().find(would), std::string::npos);
  EXPECT_EQ(node.run({"--undo", "--dry-run", "-q"}).out, "");

  ProgramResult unknown = node.run({"--undo=20000101T000000.000Z-1"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.out.find("the journal records no run 20000101T000000.000Z-1"), std::string::npos)
      << unknown.out;

  EXPECT_EQ(last_line(node.run({"--undo"}).out), "Kelpie undo finished: 1 restored, 0 left, of run id " + second + "\n");
  EXPECT_EQ(list_dir(node.in1()), (Names{"second.pkt"}));
  // The undone run is done with: the next --undo takes the one before.
  EXPECT_EQ(last_line(node.run({"--undo"}).out), "Kelpie undo finished: 1 restored, 0 left, of run id " + first + "\n");
  EXPECT_EQ(list_dir(node.in1()), (Names{"first.pkt", "second.pkt"}));
  EXPECT_EQ(node.run({"--undo"}).out, "Kelpie undo finished: nothing to undo, every run's moves are undone already\n");
  // An explicit id of a run undone already says so.
  EXPECT_EQ(node.run({"--undo", first}).out,
            "Kelpie undo finished: nothing to undo, run id " + first + " was undone already (1 restored then)\n");
}

// The log's closing line of a run that moved files names its id; --undo
// --list shows each run with its start, files moved and restored; --undo ID
// NAME... puts back only the named files (by either name or path), and a
// name the run did not move stops before anything goes back; --undo --file
// NAME takes the last run that moved NAME and has not put it back.
TEST(Undo, OneFileOfARunAndTheListOfRuns) {
  UndoNode node;
  for (const char* name : {"a.pkt", "b.zip", "c.txt"}) write_file(node.in1() + "/" + name, name);
  std::string first = run_id_of(node.run());
  write_file(node.in2() + "/d.pkt", "d");
  std::string second = run_id_of(node.run());
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  std::vector<std::string> log = lines_of(node.log());
  EXPECT_EQ(std::count(log.begin(), log.end(), "--- KELPIE SESSION FINISHED by the Kelpie developers, run id " + first),
            1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "--- KELPIE SESSION FINISHED by the Kelpie developers, run id " + second),
            1);

  std::regex listed("  (\\S+) +\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d +(\\d+) +(\\d+)");
  auto runs = [&] {
    ProgramResult list = node.run({"--undo", "--list"});
    EXPECT_EQ(list.exit_code, 0) << list.out;
    std::vector<std::string> rows;
    for (const std::string& line : lines_of(list.out)) {
      std::smatch m;
      if (std::regex_match(line, m, listed)) rows.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
    }
    return rows;
  };
  EXPECT_EQ(runs(), (Names{first + " 3 0", second + " 1 0"}));

  ProgramResult wrong = node.run({"--undo", first, "c.txt", "nope.pkt"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.out.find("Error: run " + first + " moved no file nope.pkt !"), std::string::npos) << wrong.out;
  EXPECT_EQ(list_dir(node.move()), (Names{"a.pkt", "b.zip", "c.txt", "d.pkt"}));

  ProgramResult some = node.run({"--undo", first, "c.txt", with_own_separators(node.move() + "/b.zip")});
  EXPECT_EQ(last_line(some.out), "Kelpie undo finished: 2 restored, 0 left, of run id " + first + "\n") << some.out;
  EXPECT_EQ(list_dir(node.in1()), (Names{"b.zip", "c.txt"}));
  EXPECT_EQ(list_dir(node.move()), (Names{"a.pkt", "d.pkt"}));
  EXPECT_EQ(node.run({"--undo", first, "c.txt"}).out,
            "Kelpie undo finished: nothing to undo, the named files of run id " + first +
                " were undone already (1 restored then)\n");

  // The last run that moved a.pkt, not the last run.
  ProgramResult by_name = node.run({"--undo", "--file", "a.pkt"});
  EXPECT_EQ(last_line(by_name.out), "Kelpie undo finished: 1 restored, 0 left, of run id " + first + "\n") << by_name.out;
  EXPECT_EQ(list_dir(node.in1()), (Names{"a.pkt", "b.zip", "c.txt"}));
  EXPECT_EQ(node.run({"--undo", "--file=a.pkt"}).out,
            "Kelpie undo finished: nothing to undo, no run has a move of the named files that is not undone\n");
  EXPECT_EQ(runs(), (Names{first + " 3 3", second + " 1 0"}));
}

// A run that moves nothing leaves the journal as it was; --undo reads the
// journals a rotation renamed (KELPIE.JNL.1 the newest; KELPIE.JNL.2.gz as
// gzip compressed it) with the current one, oldest first, and also when the
// current one is not there yet.
TEST(Undo, ReadsRotatedJournalsAsOne) {
  UndoNode node;
  EXPECT_EQ(node.run().exit_code, 0);  // moves nothing
  EXPECT_FALSE(exists(node.program / "KELPIE.JNL"));
  write_file(node.in1() + "/first.pkt", "1\n");
  std::string first = run_id_of(node.run());
  std::string journal = node.journal();
  EXPECT_EQ(node.run().exit_code, 0);
  EXPECT_EQ(node.journal(), journal);
  ASSERT_EQ(rename((node.program / "KELPIE.JNL").c_str(), (node.program / "KELPIE.JNL.2").c_str()), 0);
#ifndef _WIN32  // Windows reads no compressed journal: KELPIE.JNL.2 stays plain there
  // Written by gzip as logrotate runs it, in two members: what a sysop's
  // cat a.gz b.gz makes is read whole too.
  ASSERT_EQ(shell("cd " + shell_quote(node.program.path()) +
                  " && head -n 1 KELPIE.JNL.2 | gzip -9 >KELPIE.JNL.2.gz && tail -n +2 KELPIE.JNL.2 | gzip "
                  ">>KELPIE.JNL.2.gz && rm KELPIE.JNL.2"),
            0);
#endif
  write_file(node.in1() + "/second.pkt", "2\n");
  std::string second = run_id_of(node.run());
  ASSERT_EQ(rename((node.program / "KELPIE.JNL").c_str(), (node.program / "KELPIE.JNL.1").c_str()), 0);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  EXPECT_EQ(last_line(node.run({"--undo"}).out), "Kelpie undo finished: 1 restored, 0 left, of run id " + second + "\n");
  EXPECT_EQ(last_line(node.run({"--undo", first}).out),
            "Kelpie undo finished: 1 restored, 0 left, of run id " + first + "\n");
  EXPECT_EQ(list_dir(node.in1()), (Names{"first.pkt", "second.pkt"}));
  // The undos' records went to a new current journal, read with the rest.
  EXPECT_EQ(node.run({"--undo"}).out, "Kelpie undo finished: nothing to undo, every run's moves are undone already\n");
}

#ifndef _WIN32  // gzip, and no .gz is read on Windows
// A compressed journal that cannot be read whole (cut short, failing its
// check, no gzip at all) stops the undo before it puts anything back.
TEST(Undo, DamagedCompressedJournalStops) {
  struct Case {
    const char* title;
    const char* damage;  // a shell command run in the journal's directory on KELPIE.JNL.1.gz
  };
  const Case cases[] = {
      {"cut short", "head -c -12 KELPIE.JNL.1.gz >cut && mv cut KELPIE.JNL.1.gz"},
      {"a byte of its data changed",
       "printf '\\377' | dd of=KELPIE.JNL.1.gz bs=1 seek=30 conv=notrunc status=none"},
      {"not gzip", "gzip -d KELPIE.JNL.1.gz && mv KELPIE.JNL.1 KELPIE.JNL.1.gz"},
      {"empty", ": >KELPIE.JNL.1.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    UndoNode node;
    write_file(node.in1() + "/first.pkt", "1\n");
    ASSERT_FALSE(run_id_of(node.run()).empty());
    ASSERT_EQ(shell("cd " + shell_quote(node.program.path()) +
                    " && mv KELPIE.JNL KELPIE.JNL.1 && gzip -9 KELPIE.JNL.1 && " + c.damage),
              0);
    ProgramResult undo = node.run({"--undo"});
    EXPECT_EQ(undo.exit_code, 1);
    EXPECT_NE(undo.out.find("Error while reading the Kelpie journal\n"), std::string::npos) << undo.out;
    EXPECT_NE(undo.out.find("KELPIE.JNL.1.gz: it is no gzip file, or one cut short or damaged"), std::string::npos)
        << undo.out;
    EXPECT_EQ(list_dir(node.in1()), Names{});
  }
}

#endif

#ifndef _WIN32  // st_ino
// The journal's records: a run record, and for each move a begin before its
// done, with the names as the directory held them (bytes that are no UTF-8
// in a "_hex" field), size, time and identity. A dry run writes none.
TEST(Journal, RecordsEveryMoveBeforeAndAfter) {
  UndoNode node;
  const std::string odd = "odd\xff\"name\x01.pkt";
  write_file(node.in1() + "/" + odd, "12345");
  node.configure("LOGONLY yes\n");
  node.run();
  EXPECT_FALSE(exists(node.program / "KELPIE.JNL"));
  node.configure("");
  ProgramResult moved = node.run();
  std::vector<std::string> lines = lines_of(node.journal());
  ASSERT_EQ(lines.size(), 3u) << node.journal();
  JournalFields run, begin, done;
  ASSERT_TRUE(parse_record(lines[0], run));
  ASSERT_TRUE(parse_record(lines[1], begin));
  ASSERT_TRUE(parse_record(lines[2], done));
  EXPECT_EQ(run["record"], "run");
  EXPECT_EQ(run["run"], run_id_of(moved));
  EXPECT_EQ(begin["record"], "begin");
  EXPECT_EQ(begin["name"], odd);
  EXPECT_EQ(begin["target_name"], odd);
  EXPECT_EQ(begin["inbound"], node.in1() + "/");
  EXPECT_EQ(begin["size"], "5");
  EXPECT_NE(lines[1].find("\"name_hex\":\"6f6464ff226e616d65012e706b74\""), std::string::npos) << lines[1];
  EXPECT_EQ(done["record"], "done");
  EXPECT_EQ(done["move"], begin["move"]);
  struct stat st;
  ASSERT_EQ(stat((node.move() + "/" + odd).c_str(), &st), 0);
  EXPECT_EQ(done["ino"], std::to_string(st.st_ino));
}
#endif

// Text fields read back byte for byte, whatever they hold; a line cut short
// is no record.
TEST(Journal, TextsReadBackExactly) {
  for (const std::string& text : {std::string("plain.pkt"), std::string("quote\" back\\ tab\t nl\n"),
                                 std::string("\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xa6"),
                                 std::string("bad\xc3(\x80\xff"), std::string("nul\0in", 6)}) {
    std::string fields;
    put_text(fields, "name", text);
    put_number(fields, "size", -5);
    JournalFields read;
    ASSERT_TRUE(parse_record("{" + fields + "}", read)) << fields;
    EXPECT_EQ(read["name"], text) << fields;
    EXPECT_EQ(read["size"], "-5");
    EXPECT_FALSE(parse_record("{" + fields.substr(0, fields.size() / 2), read)) << fields;
  }
  JournalFields read;
  ASSERT_TRUE(parse_record(R"({"name":"\u00e9\ud83d\udce6\/"})", read));
  EXPECT_EQ(read["name"], "\xc3\xa9\xf0\x9f\x93\xa6/");
}

// The run --undo takes when none is named, in journals whose runs wrote
// their records at once (two runs over one journal) or were undone in
// part: the last by its first move's record whose moves (of the named
// files) are not all failed or put back, however the runs' records
// interleave. Each journal is a list of records: kind, run, move and, for
// a begin, the file's name.
TEST(Undo, ChoosesTheRunWhoseRecordsInterleaveWithOthers) {
  struct Record {
    const char* kind;
    const char* run;
    long move;
    const char* name = "x.pkt";
  };
  struct Case {
    const char* what;
    std::vector<Record> journal;
    std::vector<std::string> args;  // after --undo --dry-run
    std::string chosen;             // the run id the account names, or empty
  };
  const std::vector<Case> cases = {
      {"the later run's move failed after the earlier run's last record",
       {{"begin", "A", 1}, {"begin", "B", 1}, {"done", "A", 1}, {"failed", "B", 1}},
       {},
       "A"},
      {"the earlier run moved again after the later run's records",
       {{"begin", "A", 1}, {"begin", "B", 1}, {"done", "B", 1}, {"begin", "A", 2}, {"done", "A", 1}, {"done", "A", 2}},
       {},
       "B"},
      {"the later run, whose records surround the earlier's, was undone",
       {{"begin", "B", 1}, {"begin", "A", 1}, {"done", "B", 1}, {"begin", "B", 2}, {"done", "A", 1}, {"done", "B", 2}, {"restored", "B", 1}, {"restored", "B", 2}},
       {},
       "A"},
      {"a run undone in part keeps its place",
       {{"begin", "A", 1}, {"begin", "B", 1}, {"begin", "A", 2}, {"failed", "B", 1}, {"done", "A", 1}, {"done", "A", 2}, {"restored", "A", 1}},
       {},
       "A"},
      {"every move failed or put back",
       {{"begin", "A", 1}, {"begin", "B", 1}, {"failed", "A", 1}, {"done", "B", 1}, {"restored", "B", 1}},
       {},
       ""},
      {"a named file: its last run, not the last run",
       {{"begin", "A", 1, "a.pkt"}, {"begin", "B", 1, "b.pkt"}, {"done", "B", 1}, {"begin", "A", 2, "c.pkt"}, {"done", "A", 1}, {"done", "A", 2}},
       {"--file", "a.pkt"},
       "A"},
      {"a named file whose later move failed",
       {{"begin", "B", 1, "a.pkt"}, {"begin", "A", 1, "a.pkt"}, {"done", "B", 1}, {"failed", "A", 1}},
       {"--file", "a.pkt"},
       "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UndoNode node;
    std::string journal;
    for (const Record& r : c.journal) {
      std::string fields;
      put_text(fields, "record", r.kind);
      put_text(fields, "run", r.run);
      put_number(fields, "move", r.move);
      if (std::string(r.kind) == "begin") {
        put_text(fields, "inbound", node.in1() + "/");
        put_text(fields, "name", r.name);
        put_text(fields, "target", node.move() + "/");
        put_text(fields, "target_name", r.name);
      }
      journal += "{" + fields + "}\n";
    }
    write_file(node.program / "KELPIE.JNL", journal);
    std::vector<std::string> args = {"--undo", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult result = node.run(args);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    std::string account = last_line(result.out);
    if (c.chosen.empty()) {
      EXPECT_EQ(account, "Kelpie undo finished: nothing to undo, every run's moves are undone already\n");
    } else {
      EXPECT_EQ(account.substr(account.rfind(',') + 1), " of run id " + c.chosen + "\n") << result.out;
    }
  }
}

#ifndef _WIN32  // stat(2)'s fields in the records, processes killed by signals
// A begin record of the run "killed", move `move`, for the file that stands
// at `target`/`target_name` now (or, when none does, of no size).
std::string begin_record(long move, const std::string& inbound, const std::string& name,
                         const std::string& target, const std::string& target_name) {
  struct stat st {};
  stat((target + "/" + target_name).c_str(), &st);
  std::string fields;
  put_text(fields, "record", "begin");
  put_text(fields, "run", "killed");
  put_number(fields, "move", move);
  put_text(fields, "inbound", inbound + "/");
  put_text(fields, "name", name);
  put_text(fields, "target", target + "/");
  put_text(fields, "target_name", target_name);
  put_number(fields, "size", st.st_size);
  put_number(fields, "mtime_ns", st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  put_number(fields, "dev", static_cast<std::int64_t>(st.st_dev));
  put_number(fields, "ino", static_cast<std::int64_t>(st.st_ino));
  put_number(fields, "target_dev", static_cast<std::int64_t>(st.st_dev));
  return "{" + fields + "}\n";
}

// A run killed between a move's begin and its end leaves a half record:
// --undo tells so, and puts the file back when it stands in the move
// directory as the begin describes it (a rename keeps its identity). An end
// record whose moved file's status was unknown is checked the same way.
TEST(Undo, HalfRecordOfAKilledRun) {
  UndoNode node;
  write_file(node.move() + "/half.pkt", "moved\n");
  write_file(node.move() + "/unknown.pkt", "moved too\n");
  write_file(node.program / "KELPIE.JNL",
             "{\"record\":\"run\",\"run\":\"killed\"}\n" +
                 begin_record(3, node.in2(), "Unknown.pkt", node.move(), "unknown.pkt") +
                 "{\"record\":\"done\",\"run\":\"killed\",\"move\":3,\"status\":\"unknown\"}\n" +
                 begin_record(1, node.in2(), "Half.pkt", node.move(), "half.pkt") +
                 begin_record(2, node.in2(), "gone.pkt", node.move(), "gone.pkt") + "{\"record\":\"do");
  ProgramResult undone = node.run({"--undo"});
  EXPECT_EQ(last_line(undone.out), "Kelpie undo finished: 2 restored, 1 left, of run id killed\n");
  EXPECT_EQ(list_dir(node.in2()), (Names{"Half.pkt", "Unknown.pkt"}));
  std::string log = node.log();
  EXPECT_NE(log.find("The run stopped during this move: " + node.move() + "/half.pkt\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Left in the move directory: " + node.move() + "/gone.pkt, it is not in the move directory\n"),
            std::string::npos)
      << log;
}

// A move by copy to another file system killed before its end record: the
// copy in the move directory is a new file that no record describes, so it
// never goes back by itself. The file itself may still stand in the
// inbound (the copy was named, the source not yet claimed), under its
// hidden claim name (claimed, not yet deleted: it goes back under its
// name, and the copy stays), or be gone (left, and said why).
TEST(Undo, CopyKilledBeforeItsEndIsKnownByItsSource) {
  struct Case {
    const char* title;
    std::string source_as;  // where the file itself stands in the inbound, or empty
    Names in2;
    std::string account, said;
  };
  const std::string claim = ".kelpie-claim-4711-1-copied.pkt";
  const Case cases[] = {
      {"the source still under its name", "copied.pkt", {"copied.pkt"}, "0 restored, 1 left",
       "copied.pkt, it is a copy, and the file itself still stands in the inbound: "},
      {"the source under its claim name", claim, {"copied.pkt"}, "1 restored, 0 left",
       "The copy the move made stays in the move directory: "},
      {"the source gone", "", {}, "0 restored, 1 left",
       "copied.pkt, it was copied to another file system, and its record does not tell which file the copy is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    UndoNode node("/dev/shm");
    write_file(node.in2() + "/copied.pkt", "both\n");
    write_file(node.move() + "/copied.pkt", "both\n");
    // The begin describes the source: its identity is the inbound file's.
    std::string begin = begin_record(1, node.in2(), "copied.pkt", node.in2(), "copied.pkt");
    std::string from = "\"target\":\"" + node.in2() + "/\"";
    begin.replace(begin.find(from), from.size(), "\"target\":\"" + node.move() + "/\"");
    from = "\"target_dev\":";
    struct stat shm {};
    ASSERT_EQ(stat(node.move().c_str(), &shm), 0);
    std::size_t at = begin.find(from) + from.size();
    begin.replace(at, begin.find_first_of(",}", at) - at, std::to_string(shm.st_dev));
    if (c.source_as.empty()) {
      std::filesystem::remove(node.in2() + "/copied.pkt");
    } else {
      std::filesystem::rename(node.in2() + "/copied.pkt", node.in2() + "/" + c.source_as);
    }
    write_file(node.program / "KELPIE.JNL", "{\"record\":\"run\",\"run\":\"killed\"}\n" + begin);
    ProgramResult undone = node.run({"--undo"});
    EXPECT_EQ(last_line(undone.out), "Kelpie undo finished: " + c.account + ", of run id killed\n");
    EXPECT_EQ(list_dir(node.in2()), c.in2);
    EXPECT_EQ(list_dir(node.move()), Names{"copied.pkt"});
    std::string log = node.log();
    EXPECT_NE(log.find("The run stopped during this move: " + node.move() + "/copied.pkt\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    if (!c.in2.empty()) {
      EXPECT_EQ(read_file(node.in2() + "/copied.pkt"), "both\n");
    }
  }
}

// A run that moves several files writes their begin records ahead, synced
// together. Here the run waits for a busy node right before its first move
// (a flag beside a flow file written just now), with every begin on the
// disk; the case then acts. Killed there, the run leaves begins of moves
// that never began: --undo touches nothing and says nothing of them. Let go
// once the second file's name is taken in the move directory (OVERWRITE
// keep), that move does not go as its record planned: the planned record
// ends as failed, the move takes a record of its own, and --undo puts both
// files back.
TEST(Undo, BeginsWrittenAheadOfTheirMoves) {
  struct Case {
    const char* name;
    bool kill;
  };
  for (const Case& c : {Case{"killed while it waits", true}, Case{"a name taken while it waits", false}}) {
    SCOPED_TRACE(c.name);
    UndoNode node;
    node.configure("OVERWRITE keep\n");
    const Names files{"a.pkt", "b.pkt", "c.pkt"};
    for (const std::string& file : files) write_file(node.in1() + "/" + file, file);
    const std::string flag = node.program / "out/00010002.bsy";
    write_file(flag, "tosser\n");
    write_file(node.program / "out/00010002.flo", "^/elsewhere/OTHER.ZIP\r\n");
    std::filesystem::copy_file(KELPIE_BINARY, node.program / "kelpie",
                               std::filesystem::copy_options::overwrite_existing);
    pid_t kelpie = start_kelpie(node.program.path());
    bool planned = false;
    for (int i = 0; i < 600 && !planned; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      planned = exists(node.program / "KELPIE.JNL") && lines_of(node.journal()).size() == 4;
    }
    EXPECT_TRUE(planned) << (exists(node.program / "KELPIE.JNL") ? node.journal() : "no journal");
    if (c.kill) {
      kill(kelpie, SIGKILL);
    } else {
      write_file(node.move() + "/B.PKT", "older\n");
      std::filesystem::remove(flag);
    }
    int status = 0;
    ASSERT_EQ(waitpid(kelpie, &status, 0), kelpie);
    if (!c.kill) {
      EXPECT_EQ(list_dir(node.in1()), Names{});
      EXPECT_EQ(list_dir(node.move()), (Names{"B.PKT", "a.pkt", "b-1.pkt", "c.pkt"}));
    }
    ProgramResult undone = node.run({"--undo"});
    EXPECT_EQ(list_dir(node.in1()), files);
    std::string log = node.log();
    EXPECT_EQ(log.find("Left in the move directory"), std::string::npos) << log;
    EXPECT_EQ(log.find("The run stopped during this move"), std::string::npos) << log;
    if (c.kill) {
      EXPECT_EQ(list_dir(node.move()), Names{});
      EXPECT_NE(undone.out.find(": 0 restored, 0 left, of run id "), std::string::npos) << undone.out;
      continue;
    }
    EXPECT_EQ(list_dir(node.move()), Names{"B.PKT"});
    EXPECT_NE(undone.out.find(": 3 restored, 0 left, of run id "), std::string::npos) << undone.out;
    // The records: the run, three begins planned, then b's planned begin
    // ended as failed before its own begin under the numbered name.
    std::vector<std::string> lines = lines_of(node.journal());
    ASSERT_GE(lines.size(), 9u) << node.journal();
    std::vector<std::string> kinds;
    JournalFields fields;
    for (std::size_t i = 1; i < 9; ++i) {
      ASSERT_TRUE(parse_record(lines[i], fields)) << lines[i];
      kinds.push_back(fields["record"] + " " + fields["move"] + " " + fields["target_name"]);
    }
    EXPECT_EQ(kinds, (Names{"begin 1 a.pkt", "begin 2 b.pkt", "begin 3 c.pkt", "done 1 ", "failed 2 ",
                            "begin 4 b-1.pkt", "done 4 ", "done 3 "}))
        << node.journal();
  }
}

// Records that lead outside the configured directories (a forged or a
// stale journal) move nothing: a directory that is no inbound or move
// directory of the configuration, a name that is a path.
TEST(Undo, RecordsLeadingElsewhereMoveNothing) {
  UndoNode node;
  TempDir elsewhere;
  write_file(elsewhere / "x.pkt", "x\n");
  write_file(node.move() + "/y.pkt", "y\n");
  write_file(node.move() + "/z.pkt", "z\n");
  write_file(node.program / "KELPIE.JNL", begin_record(1, node.in1(), "x.pkt", elsewhere.path(), "x.pkt") +
                                               begin_record(2, elsewhere.path(), "y.pkt", node.move(), "y.pkt") +
                                               begin_record(3, node.in1(), "../z.pkt", node.move(), "z.pkt"));
  ProgramResult undone = node.run({"--undo"});
  EXPECT_EQ(last_line(undone.out), "Kelpie undo finished: 0 restored, 3 left, of run id killed\n");
  EXPECT_EQ(list_dir(elsewhere.path()), (Names{"x.pkt"}));
  EXPECT_EQ(list_dir(node.move()), (Names{"y.pkt", "z.pkt"}));
  EXPECT_EQ(list_dir(node.in1()), Names{});
  EXPECT_FALSE(exists(node.program / "z.pkt"));
  std::string log = node.log();
  std::size_t count = 0;
  for (std::size_t at = log.find("its record leads outside the configured directories"); at != std::string::npos;
       at = log.find("its record leads outside", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << log;
}
#endif

// The configuration names the same directories in other words after the
// run (through a link, as a Windows sysop writes a drive letter small or a
// short name): --undo knows them by identity and puts the files back, in
// the directories the configuration names.
TEST(Undo, DirectoriesSpeltOtherwiseAreTheSameDirectories) {
  UndoNode node;
  write_file(node.in1() + "/a.pkt", "a\n");
  write_file(node.in2() + "/b.pkt", "b\n");
  ProgramResult moved = node.run();
  ASSERT_NE(moved.out.find("2 moved, 0 failed"), std::string::npos) << moved.out;
#ifdef _WIN32
  // Windows: the same directories in another case (names there are the
  // same name in any case).
  std::string inbound_one = node.program / "IN1";
  std::string unclaimed = node.move();
  for (char& c : unclaimed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
#else
  std::string inbound_one = node.program / "inbound-one";
  std::string unclaimed = node.program / "unclaimed";
  std::filesystem::create_directory_symlink(node.in1(), inbound_one);
  std::filesystem::create_directory_symlink(node.move(), unclaimed);
#endif
  write_file(node.program / "KELPIE.CFG", "OUTBOUND " + node.program / "out\nINBOUND " + inbound_one +
                                              "\nINBOUND " + node.in2() + "/\nMOVE " + unclaimed +
                                              "\nBINKSTYLE no\n");
  ProgramResult undone = node.run({"--undo"});
  EXPECT_NE(undone.out.find(": 2 restored, 0 left, of run id "), std::string::npos) << undone.out << node.log();
  EXPECT_EQ(list_dir(node.in1()), Names{"a.pkt"});
  EXPECT_EQ(list_dir(node.in2()), Names{"b.pkt"});
  EXPECT_EQ(list_dir(node.move()), Names{});
}

// OVERWRITE keep: a name taken in the move directory (in any case) gives
// way to the first free numbered name, the extension kept last; nothing
// there is replaced, and --undo puts each file back under its own name.
TEST(Undo, KeepTwiceOntoOneName) {
  UndoNode node;
  node.configure("OVERWRITE keep\n");
  write_file(node.move() + "/NODE.PKT", "older\n");
  write_file(node.in1() + "/node.pkt", "first\n");
  write_file(node.in2() + "/Node.Pkt", "second\n");
  std::string first = run_id_of(node.run());
  write_file(node.in1() + "/node.pkt", "third\n");
  std::string second = run_id_of(node.run());
  EXPECT_EQ(list_dir(node.move()), (Names{"NODE.PKT", "Node-2.Pkt", "node-1.pkt", "node-3.pkt"}));
  EXPECT_EQ(read_file(node.move() + "/NODE.PKT"), "older\n");
  EXPECT_EQ(read_file(node.move() + "/node-3.pkt"), "third\n");
  EXPECT_NE(node.log().find("Filename already exists in movedir, kept as: node-3.pkt\n"), std::string::npos)
      << node.log();
  EXPECT_EQ(last_line(node.run({"--undo"}).out), "Kelpie undo finished: 1 restored, 0 left, of run id " + second + "\n");
  EXPECT_EQ(read_file(node.in1() + "/node.pkt"), "third\n");
  std::filesystem::remove(node.in1() + "/node.pkt");
  EXPECT_EQ(last_line(node.run({"--undo"}).out), "Kelpie undo finished: 2 restored, 0 left, of run id " + first + "\n");
  EXPECT_EQ(read_file(node.in1() + "/node.pkt"), "first\n");
  EXPECT_EQ(read_file(node.in2() + "/Node.Pkt"), "second\n");
  EXPECT_EQ(list_dir(node.move()), (Names{"NODE.PKT"}));
}

// An older file replaced by a move (OVERWRITE yes) cannot come back: the
// undo says so and puts back the newer one when its name is free.
TEST(Undo, TellsThatAReplacedFileCannotComeBack) {
  UndoNode node;
  write_file(node.move() + "/x.pkt", "older, longer\n");
  write_file(node.in1() + "/x.pkt", "new\n");
  node.run();
  EXPECT_EQ(node.run({"--undo"}).exit_code, 0);
  EXPECT_EQ(read_file(node.in1() + "/x.pkt"), "new\n");
  EXPECT_NE(node.log().find("The older file this move replaced cannot come back: " +
                            with_own_separators(node.move() + "/x.pkt") + " (14 bytes)\n"),
            std::string::npos)
      << node.log();
}

#ifndef _WIN32  // a symbolic link
// A link in the journal's place stops a run that moves files before it
// moves any.
TEST(Journal, ALinkInItsPlaceStopsTheRun) {
  UndoNode node;
  write_file(node.in1() + "/a.pkt", "a\n");
  write_file(node.program / "elsewhere", "");
  std::filesystem::create_symlink(node.program / "elsewhere", node.program / "KELPIE.JNL");
  ProgramResult result = node.run();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find("Error while writing the Kelpie journal\n"), std::string::npos) << result.out;
  EXPECT_EQ(list_dir(node.in1()), (Names{"a.pkt"}));
  EXPECT_EQ(read_file(node.program / "elsewhere"), "");
}
#endif

// --check tells where the journal is and that a taken name gets a number.
TEST(Journal, CheckTellsWhereItIs) {
  UndoNode node;
  node.configure("OVERWRITE keep\nJOURNAL " + node.program / "moves.jnl\n");
  write_file(node.program / "KELPIE.EXC", "*.xyz\n");  // without one the check warns
  ProgramResult check = node.run({"--check"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  for (const std::string& line :
       {std::string("overwrite is keep (a taken name gets a number)"), "Journal: " + node.program / "moves.jnl\n"}) {
    EXPECT_NE(check.out.find(line), std::string::npos) << line << "\n" << check.out;
  }
}

// The journal never lies where files come and go that are not Kelpie's: in
// an inbound, the move or a sub-move directory (named by JOURNAL, or beside
// a log kept there). A run that moves, --check and --undo stop before they
// touch anything; a run with moving off writes no journal and goes on.
TEST(Journal, NeverInATidiedDirectory) {
  struct Case {
    const char* title;
    std::function<std::string(UndoNode&)> extra;  // configuration lines
    std::string kind, dir;                         // as the stop names them
  };
  const Case cases[] = {
      {"JOURNAL in an inbound", [](UndoNode& n) { return "JOURNAL " + n.in2() + "/moves.jnl\n"; },
       "Inbounddirectory", "in2"},
      {"beside a log kept in an inbound", [](UndoNode& n) { return "LOGFILE " + n.in1() + "/kelpie.log\n"; },
       "Inbounddirectory", "in1"},
      {"JOURNAL in the move directory", [](UndoNode& n) { return "JOURNAL " + n.move() + "/KELPIE.JNL\n"; },
       "Movedirectory", ""},
      {"JOURNAL in a sub-move directory",
       [](UndoNode& n) { return "SMOVE " + n.program / "zips .ZIP\nJOURNAL " + n.program / "zips/j\n"; },
       "Submovedirectory", "zips"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    UndoNode node;
    make_dirs(node.program / "zips");
    node.configure(c.extra(node));
    write_file(node.in1() + "/a.pkt", "a\n");
    std::string dir = c.dir.empty() ? node.move() : node.program / c.dir;
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--check"}, {"--undo"}, {"--undo", "-n"}}) {
      ProgramResult result = node.run(args);
      EXPECT_EQ(result.exit_code, 1) << args.size();
      EXPECT_NE(result.err.find("Error while reading the Configfile\nThe journal "), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(" lies in the " + c.kind + " " + with_own_separators(dir + "/") + ", "),
                std::string::npos)
          << result.err;
    }
    EXPECT_EQ(list_dir(node.in1()), (Names{"a.pkt"}));
    EXPECT_EQ(list_dir(node.move()), Names{});
    node.configure(c.extra(node) + "LOGONLY yes\n");
    EXPECT_EQ(node.run().exit_code, 0);
  }
}

#ifndef _WIN32  // root, other users, modes and ACLs
// The journal is the run's own file. Root runs while uid 65534 has power
// over the journal (owns it, may write it by its mode or by an ACL entry)
// and has forged a record in it that would move root's file from the move
// directory into the inbound: the run stops before it moves anything, and
// --undo before it touches anything. A file named like the journal in
// another case is no journal: the run writes its own, and --undo reads only
// that one.
TEST(Journal, OnlyTheRunsOwnFileIsTheJournal) {
  if (geteuid() != 0) GTEST_SKIP() << "the attack needs root running Kelpie and uid 65534 planting the journal";
  struct Case {
    const char* title;
    const char* plant;  // a shell command run in the program's directory
  };
  const Case cases[] = {
      {"owned by uid 65534", "chown 65534:65534 KELPIE.JNL"},
      {"writable by others", "chmod 0666 KELPIE.JNL"},
      {"writable by the group", "chown 0:65534 KELPIE.JNL && chmod 0664 KELPIE.JNL"},
      {"an ACL entry lets uid 65534 write", "setfacl -m u:65534:rw KELPIE.JNL"},
      {"an ACL entry lets a group write", "setfacl -m g:65534:rw KELPIE.JNL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    UndoNode node;
    write_file(node.move() + "/sysop.txt", "root's own\n");
    write_file(node.in1() + "/a.pkt", "a\n");
    write_file(node.program / "KELPIE.JNL", begin_record(1, node.in1(), "pulled.txt", node.move(), "sysop.txt"));
    ASSERT_EQ(chmod((node.program / "KELPIE.JNL").c_str(), 0644), 0);
    ASSERT_EQ(shell("cd " + shell_quote(node.program.path()) + " && " + c.plant), 0);
    std::string journal = node.journal();
    ProgramResult run = node.run();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("Error while writing the Kelpie journal\n" + node.program / "KELPIE.JNL"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("it must be this user's own file, and no other user may write it"), std::string::npos)
        << run.out;
    EXPECT_EQ(list_dir(node.in1()), (Names{"a.pkt"}));
    ProgramResult undo = node.run({"--undo"});
    EXPECT_EQ(undo.exit_code, 1);
    EXPECT_NE(undo.out.find("Error while reading the Kelpie journal\n"), std::string::npos) << undo.out;
    EXPECT_EQ(list_dir(node.move()), (Names{"sysop.txt"}));
    EXPECT_EQ(node.journal(), journal);
  }

  UndoNode node;
  write_file(node.move() + "/sysop.txt", "root's own\n");
  write_file(node.in1() + "/a.pkt", "a\n");
  const std::string forged = begin_record(1, node.in1(), "pulled.txt", node.move(), "sysop.txt");
  write_file(node.program / "kelpie.jnl", forged);
  ProgramResult run = node.run();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(read_file(node.program / "kelpie.jnl"), forged);
  EXPECT_EQ(last_line(node.run({"--undo"}).out), "Kelpie undo finished: 1 restored, 0 left, of run id " + run_id_of(run) + "\n");
  EXPECT_EQ(list_dir(node.in1()), (Names{"a.pkt"}));
  EXPECT_EQ(list_dir(node.move()), (Names{"sysop.txt"}));
  // A journal the run makes is writable by its owner alone.
  struct stat st;
  ASSERT_EQ(stat((node.program / "KELPIE.JNL").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);
}
#endif

// A journal whose last line was cut short (a full disk, a crash) gets that
// line ended before the next record: every record starts on a line of its
// own, and the cut line stays as it was, no record.
TEST(Journal, ACutLastLineIsEndedBeforeTheNextRecord) {
  UndoNode node;
  const std::string cut = "{\"record\":\"run\",\"run\":\"cut\"}\n{\"record\":\"begin\",\"ru";
  write_file(node.program / "KELPIE.JNL", cut);
  write_file(node.in1() + "/a.pkt", "a\n");
  ProgramResult moved = node.run();
  ASSERT_EQ(moved.exit_code, 0) << moved.out;
  std::string journal = node.journal();
  ASSERT_EQ(journal.substr(0, cut.size() + 1), cut + "\n");
  std::vector<std::string> lines = lines_of(journal.substr(cut.size() + 1));
  ASSERT_EQ(lines.size(), 3u) << journal;
  JournalFields fields;
  for (const std::string& line : lines) EXPECT_TRUE(parse_record(line, fields)) << line;
  EXPECT_EQ(last_line(node.run({"--undo"}).out), "Kelpie undo finished: 1 restored, 0 left, of run id " + run_id_of(moved) + "\n");
}

#ifndef _WIN32  // a symbolic link
// A file that a flow file names where the run moved it is being sent from
// there: --undo leaves it, and says which flow file names it. A dangling
// link under its name in the inbound takes the name: the file stays too.
TEST(Undo, LeavesAFileQueuedFromTheMoveDirectoryOrWhoseNameIsTaken) {
  UndoNode node;
  for (const char* name : {"queued.zip", "linked.zip", "free.zip"}) write_file(node.in1() + "/" + name, name);
  ProgramResult moved = node.run();
  ASSERT_EQ(list_dir(node.move()), (Names{"free.zip", "linked.zip", "queued.zip"}));
  write_file(node.program / "out/00010002.flo", "^" + node.move() + "/QUEUED.ZIP\r\n");
  std::filesystem::create_symlink(node.program / "nowhere", node.in1() + "/LINKED.ZIP");
  ProgramResult undone = node.run({"--undo"});
  EXPECT_EQ(last_line(undone.out), "Kelpie undo finished: 1 restored, 2 left, of run id " + run_id_of(moved) + "\n");
  EXPECT_EQ(list_dir(node.move()), (Names{"linked.zip", "queued.zip"}));
  EXPECT_FALSE(exists(node.program / "nowhere"));
  std::string log = node.log();
  EXPECT_NE(log.find("Left in the move directory: " + node.move() + "/queued.zip, a flow file names it there: " +
                     node.program / "out/00010002.flo\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Left in the move directory: " + node.move() + "/linked.zip, its name is taken in the inbound: " +
                     node.in1() + "/LINKED.ZIP\n"),
            std::string::npos)
      << log;
}
#endif

TEST(Undo, NumberedNamesKeepTheExtensionLast) {
  const std::pair<std::string, std::string> cases[] = {
      {"0000ffff.su0", "0000ffff-7.su0"}, {"a.b.pkt", "a.b-7.pkt"}, {"NAME", "NAME-7"}, {".hidden", ".hidden-7"}};
  for (const auto& [name, numbered] : cases) EXPECT_EQ(numbered_name(name, 7), numbered);
}

TEST(Undo, CommandLineTakesAnOptionalRunId) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--undo"}, ""}, {{"--undo", "ID"}, "ID"}, {{"--undo=ID"}, "ID"}, {{"--undo", "-n"}, ""}};
  for (const auto& [words, id] : cases) {
    Options options;
    EXPECT_EQ(parse_command_line(words, options), "");
    EXPECT_EQ(options.action, Action::undo);
    EXPECT_EQ(options.undo_run, id);
  }
  // Files after the id or by --file; --list alone.
  const std::pair<std::vector<std::string>, Names> named[] = {
      {{"--undo", "ID", "a.pkt", "b.zip"}, {"a.pkt", "b.zip"}},
      {{"--undo", "ID", "-n", "--", "-odd.pkt"}, {"-odd.pkt"}},
      {{"--undo", "--file", "a.pkt", "--file=b.zip"}, {"a.pkt", "b.zip"}},
  };
  for (const auto& [words, files] : named) {
    Options options;
    EXPECT_EQ(parse_command_line(words, options), "");
    EXPECT_EQ(options.undo_files, files);
  }
  Options list;
  EXPECT_EQ(parse_command_line({"--undo", "--list"}, list), "");
  EXPECT_TRUE(list.undo_list);
  const std::pair<std::vector<std::string>, std::string> wrong[] = {
      {{"--undo", "a.pkt"}, ""},  // the word after --undo is its id
      {{"--undo", "-n", "a.pkt"}, "unexpected argument: a.pkt"},
      {{"--file", "a.pkt"}, "--file goes with --undo only"},
      {{"--list"}, "--list goes with --undo only"},
      {{"--undo", "--file"}, "option --file needs a file name"},
      {{"--undo", "ID", "--list"}, "--undo --list lists the journal's runs: it takes no run id and no file"},
  };
  for (const auto& [words, error] : wrong) {
    Options options;
    EXPECT_EQ(parse_command_line(words, options), error) << words.back();
  }
}

}  // namespace
}  // namespace kelpie::test

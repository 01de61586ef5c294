// Files that a .tic describes, and mail that arrives while a run works, on
// the real binary: a file a .tic in its inbound names stays, a .tic that
// cannot be read keeps what it may describe, and exceptions and .tic files
// are judged as the inbound stands when each file is decided.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "log_messages.h"
#include "mover_support.h"
#include "scan/tic_file.h"
#include "support.h"

namespace kelpie::test {
namespace {

namespace fs = std::filesystem;

// A node with two inbound directories, in1 and in2, an empty outbound and a
// move directory; the exception file keeps packets, bundles and .tic files.
struct Node {
  explicit Node(const std::string& extra_config = "") {
    make_dirs(dir / "in1");
    make_dirs(dir / "in2");
    make_dirs(dir / "out");
    make_dirs(dir / "move");
    write_file(dir / "KELPIE.CFG", "OUTBOUND " + (dir / "out") + "\nINBOUND " + (dir / "in1") +
                                       "\nINBOUND " + (dir / "in2") + "\nMOVE " + (dir / "move") +
                                       "\nLOGFILE " + (dir / "kelpie.log") + "\nBINKSTYLE no\n" +
                                       extra_config);
    write_file(dir / "KELPIE.EXC", "*.pkt *.fr? *.tic\n");
    fs::copy_file(KELPIE_BINARY, dir / "kelpie");
  }
  Lines log() const { return log_lines(dir / "kelpie.log"); }
  // Whether the log holds `lines` one right after the other.
  bool logged(const Lines& lines) const {
    Lines all = log();
    return std::search(all.begin(), all.end(), lines.begin(), lines.end()) != all.end();
  }
  std::string move() const { return dir / "move/"; }
#ifndef _WIN32
  // Starts the run in the background, `prefix` ahead of the binary; its
  // process id goes to kelpie.pid.
  pid_t start(const std::string& prefix) const {
    return start_shell("cd " + shell_quote(dir.path()) + " && exec " + prefix +
                       " sh -c 'echo $$ > kelpie.pid; exec ./kelpie' </dev/null >stdout.txt 2>&1");
  }
#endif

  TempDir dir;
};

// The lines of a file that the .tic `tic` describes.
Lines described(const std::string& name, const std::string& tic) {
  return join({scanned(name), {"File NOT found in .?LO File!", "File is described by a .TIC file: " + tic}});
}

TEST(TicFiles, FileThatATicDescribesStaysInItsInboundOnly) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "TICFILES on (the default)" : "TICFILES no");
    // OVERWRITE keep: the names moved from in1 and in2 may meet in the
    // move directory.
    Node node(on ? "OVERWRITE keep\n" : "OVERWRITE keep\nTICFILES no\n");
    // File, Lfile in another case, CR LF line ends; a value that is a path
    // names nothing, not even a file of its last part's name.
    write_file(node.dir / "in1/abcd0002.tic",
               "Area NEWS\r\nFile NEWS2.ZIP\r\nLfile news of the week.zip\r\nDesc news\r\n");
    write_file(node.dir / "in1/evil.tic", "File ../in2/OTHER.ZIP\nFile sub/passwd\n");
    // The first file decided reads the .tic files: the refused values are
    // logged in its lines.
    for (const char* name : {"in1/aaa.txt", "in1/NEWS2.ZIP", "in1/News Of The Week.ZIP", "in1/passwd",
                             "in1/stray.zip", "in2/news2.zip", "in2/OTHER.ZIP"}) {
      write_file(node.dir / name, name);
    }
    ProgramResult result = run_kelpie(node.dir.path());
    EXPECT_EQ(result.exit_code, 0) << result.out;
    Lines kept = {"NEWS2.ZIP", "News Of The Week.ZIP", "abcd0002.tic", "evil.tic"};
    if (!on) kept = {"abcd0002.tic", "evil.tic"};
    EXPECT_EQ(list_dir(node.dir / "in1"), kept);
    // A .tic describes files of its own inbound only.
    EXPECT_EQ(list_dir(node.dir / "in2"), Lines{});
    if (on) {
      EXPECT_TRUE(node.logged(described("NEWS2.ZIP", "abcd0002.tic")));
      EXPECT_TRUE(node.logged(described("News Of The Week.ZIP", "abcd0002.tic"))) << read_file(node.dir / "kelpie.log");
      EXPECT_TRUE(node.logged(unnamed("passwd", node.move())));
      for (const char* value : {"../in2/OTHER.ZIP", "sub/passwd"}) {
        EXPECT_TRUE(node.logged({std::string("A .TIC file names no file here, the line is passed over: "
                                             "evil.tic: ") + value}))
            << value;
      }
      EXPECT_NE(result.out.find("5 moved, 0 failed, 2 described by .TIC files"), std::string::npos) << result.out;
    } else {
      EXPECT_TRUE(node.logged(unnamed("NEWS2.ZIP", node.move())));
      EXPECT_EQ(result.out.find("described"), std::string::npos) << result.out;
    }
  }
}

// A .tic that cannot be read may describe any file of its inbound: none of
// them is moved, each with the .tic and the reason in the log, counted as
// failed. The other inbound is tidied as ever.
TEST(TicFiles, TicThatCannotBeReadKeepsEveryFileOfItsInbound) {
  struct Case {
    const char* name;
    std::function<void(const std::string& tic)> make;
    std::string why;
    bool needs_root;
  } cases[] = {
      {"larger than the bound",
       [](const std::string& tic) { write_file(tic, "File A.ZIP\n" + std::string(tic_file_bound, 'x')); },
       "larger than 1 MiB, no .TIC file is", false},
      {"no File line (still being written)", [](const std::string& tic) { write_file(tic, "Area NEWS\n"); },
       "it names no file (no File line)", false},
#ifndef _WIN32  // FIFOs and links' owners are POSIX's
      {"a FIFO", [](const std::string& tic) { ASSERT_EQ(mkfifo(tic.c_str(), 0644), 0); }, "not a regular file",
       false},
      {"a link of another user",
       [](const std::string& tic) {
         std::string target = directory_part(tic) + "../target";
         write_file(target, "File A.ZIP\n");
         ASSERT_EQ(symlink(target.c_str(), tic.c_str()), 0);
         ASSERT_EQ(lchown(tic.c_str(), 65534, 65534), 0);
       },
       "a symbolic link owned by user 65534, neither root nor the user Kelpie runs as", true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifndef _WIN32
    if (c.needs_root && geteuid() != 0) {
      std::cout << "passed over without root (a link of another user): " << c.name << "\n";
      continue;
    }
#endif
    Node node;
    c.make(node.dir / "in1/x.tic");
    write_file(node.dir / "in1/STRAY.ZIP", "s");
    write_file(node.dir / "in2/OTHER.ZIP", "o");
    ProgramResult result = run_kelpie(node.dir.path());
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(exists(node.dir / "in1/STRAY.ZIP"));
    EXPECT_EQ(list_dir(node.dir / "move"), Lines{"OTHER.ZIP"});
    EXPECT_TRUE(node.logged(join({scanned("STRAY.ZIP"),
                                  {"File NOT found in .?LO File!",
                                   "A .TIC file cannot be read, the file stays: x.tic: " + c.why}})))
        << read_file(node.dir / "kelpie.log");
    EXPECT_NE(result.out.find("1 moved, 1 failed"), std::string::npos) << result.out;
  }
}

// A .tic that cannot be read does not hold itself: it stays only as the
// exception file says, here not, so it is moved as any stray (a file too
// large to be a .tic would otherwise keep its inbound for ever).
TEST(TicFiles, TicThatCannotBeReadIsKeptOnlyByTheExceptionFile) {
  Node node;
  write_file(node.dir / "KELPIE.EXC", "*.pkt\n");
  write_file(node.dir / "in1/x.tic", "File A.ZIP\n" + std::string(tic_file_bound, 'x'));
  ProgramResult result = run_kelpie(node.dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(list_dir(node.dir / "in1"), Lines{});
  EXPECT_EQ(list_dir(node.dir / "move"), Lines{"x.tic"});
  EXPECT_TRUE(node.logged(unnamed("x.tic", node.move()))) << read_file(node.dir / "kelpie.log");
  EXPECT_NE(result.out.find("1 moved, 0 failed"), std::string::npos) << result.out;
}

#ifndef _WIN32  // the run is held by strace and started in the background
// Mail that arrives in the second inbound while the run is held in the
// first (strace stops it as it writes the first file's lines to the log):
// a packet under a declared pattern stays, and so does a file whose .tic
// came with it; a stray that came as well is moved.
TEST(ArrivalsDuringTheRun, DeclaredPatternsAndTicFilesCountWhenTheFileIsDecided) {
  Node node;
  write_file(node.dir / "in1/first.txt", "f");
  pid_t child = node.start("env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P " +
                           shell_quote(node.dir / "kelpie.log") +
                           " -e trace=write -e inject=write:signal=SIGSTOP:when=2");
  pid_t kelpie = 0;
  bool stopped = wait_until_stopped(node.dir / "kelpie.pid", kelpie);
  EXPECT_TRUE(stopped) << "the run did not stop in the first inbound";
  if (stopped) {
    // As a mailer delivers: written under another name, renamed in.
    for (const char* name : {"6b2522c2.fr5", "NEWS2.ZIP", "abcd0002.tic", "late.txt"}) {
      write_file(node.dir / (std::string("part-") + name), name == std::string("abcd0002.tic") ? "File news2.zip\n" : name);
      fs::rename(node.dir / (std::string("part-") + name), node.dir / (std::string("in2/") + name));
    }
  }
  EXPECT_EQ(resume_and_wait(child, kelpie), 0) << read_file(node.dir / "stdout.txt");
  EXPECT_EQ(list_dir(node.dir / "in2"), (Lines{"6b2522c2.fr5", "NEWS2.ZIP", "abcd0002.tic"}));
  EXPECT_EQ(list_dir(node.dir / "move"), (Lines{"first.txt", "late.txt"}));
  EXPECT_TRUE(node.logged(exception("6b2522c2.fr5"))) << read_file(node.dir / "kelpie.log");
  EXPECT_TRUE(node.logged(described("NEWS2.ZIP", "abcd0002.tic"))) << read_file(node.dir / "kelpie.log");
}

// The run waits for a busy node before it moves a file; the .tic that
// describes the file comes in meanwhile. It stays, said in the log and
// counted as described.
TEST(ArrivalsDuringTheRun, TicThatComesWhileTheMoveWaitsKeepsTheFile) {
  Node node;
  write_file(node.dir / "out/00010002.BSY", "");
  write_file(node.dir / "out/00010002.flo", "");
  write_file(node.dir / "in1/NEWS2.ZIP", "n");
  pid_t child = node.start("");
  bool waiting = false;
  for (int i = 0; i < 600 && !waiting; ++i) {
    waiting = node.logged({"Moving file to " + node.move()});
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(waiting) << "the run did not decide to move the file";
  write_file(node.dir / "in1/abcd0002.tic", "File NEWS2.ZIP\n");
  ASSERT_EQ(unlink((node.dir / "out/00010002.BSY").c_str()), 0);
  EXPECT_EQ(resume_and_wait(child, 0), 0);
  EXPECT_TRUE(exists(node.dir / "in1/NEWS2.ZIP"));
  EXPECT_EQ(list_dir(node.dir / "move"), Lines{});
  EXPECT_TRUE(node.logged({"Moving file to " + node.move(), "File is described by a .TIC file: abcd0002.tic"}))
      << read_file(node.dir / "kelpie.log");
  EXPECT_NE(read_file(node.dir / "stdout.txt").find("0 moved, 0 failed, 1 described by .TIC files"),
            std::string::npos)
      << read_file(node.dir / "stdout.txt");
}

#endif

}  // namespace
}  // namespace kelpie::test

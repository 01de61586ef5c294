// A run that cannot keep its log, or that would share an inbound directory
// with another run, stops before it moves anything; the program's own files
// in an inbound directory stay where they are. All on the real binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mover_support.h"
#include "support.h"

namespace kelpie::test {
namespace {

const std::string log_error = "Error while writing the Kelpielogfile\n";

std::string in_use_message(const std::string& dir) {
  return "\nError: Inbounddirectory is in use by another Kelpie: " + dir + "/ !\n";
}

// The lock file that a run of this test's user takes for directory `dir`:
// named by its device and inode in the lock directory of the directory's
// owner (of this user, when it owns the directory or is root).
std::string lock_file_of(const std::string& dir) {
  struct stat st;
  EXPECT_EQ(stat(dir.c_str(), &st), 0);
  uid_t owner = geteuid() == 0 || st.st_uid == geteuid() ? st.st_uid : geteuid();
  std::string base = "/run/kelpie";
  struct passwd* entry = owner == 0 ? nullptr : getpwuid(owner);
  struct stat home;
  if (entry && entry->pw_dir[0] == '/' && stat(entry->pw_dir, &home) == 0 && S_ISDIR(home.st_mode) &&
      home.st_uid == owner && (home.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    base = std::string(entry->pw_dir) + "/.kelpie";
  } else if (owner != 0) {
    base += "/" + std::to_string(owner);
  }
  mkdir(base.c_str(), owner == 0 ? 0755 : 0700);
  return base + "/inbound-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".lock";
}

// The line that names the process holding the lock of `dir`.
std::string holder_line(const std::string& dir, long pid) {
  return "Its lock " + lock_file_of(dir) + " is held by process " + std::to_string(pid) + "\n";
}

// A node: the program's directory, an inbound with `count` stray files
// F0.PKT, F1.PKT, ... (each with its own content), a move directory and an
// outbound. `extra` is appended to the configuration.
struct Node {
  explicit Node(int count, const std::string& extra = "") {
    make_dirs(out);
    make_dirs(in);
    make_dirs(move);
    for (int i = 0; i < count; ++i) {
      names.push_back("F" + std::to_string(i) + ".PKT");
      write_file(in + "/" + names.back(), "content of file " + std::to_string(i) + "\n");
    }
    configure(extra);
  }
  void configure(const std::string& extra) const {
    write_file(program / "KELPIE.CFG", "OUTBOUND " + out + "\nINBOUND " + in + "\nMOVE " + move +
                                           "\nBINKSTYLE no\n" + extra);
  }
  /// Every file whole in exactly one of the inbound and the move directory.
  void expect_all_accounted_for() const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      bool kept = exists(in + "/" + names[i]);
      bool moved = exists(move + "/" + names[i]);
      EXPECT_NE(kept, moved) << names[i];
      std::string content = read_file((kept ? in : move) + "/" + names[i]);
      EXPECT_EQ(content, "content of file " + std::to_string(i) + "\n") << names[i];
    }
  }
  std::size_t moved_count() const { return list_dir(move).size(); }

  TempDir program, root;
  std::string out = root / "out", in = root / "in", move = root / "move";
  std::vector<std::string> names;
};

TEST(RunSafety, LogThatIsNoRegularFileStopsBeforeAnythingMoves) {
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&)> make_log;  // returns the log's path
  };
  const std::vector<Case> cases = {
      {"a device that fails every write", [](const TempDir&) { return std::string("/dev/full"); }},
      {"a FIFO nobody reads",
       [](const TempDir& dir) {
         std::string path = dir / "fifo";
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         return path;
       }},
      {"a directory",
       [](const TempDir& dir) {
         make_dirs(dir / "log");
         return dir / "log";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node(3);
    std::string log_path = c.make_log(node.root);
    node.configure("LOGFILE " + log_path + "\n");
    // A run that blocks would end by the timeout with 124.
    ProgramResult result = run_kelpie(node.program.path(), "timeout 30");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, log_error + log_path + ": it is no regular file\n");
    EXPECT_EQ(node.moved_count(), 0u);
    node.expect_all_accounted_for();
  }
}

// The log, or the journal of the moves, lies on a small tmpfs, mounted in a
// private mount namespace: it fills in the middle of the run, and the run
// must stop there. The log's page fills after a few files; the journal's
// seven pages hold the begin records of the first 64 moves, written ahead
// together, and their ends, but not the next group's begins.
TEST(RunSafety, LogFillingUpStopsTheRunWithEveryFileWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Case {
    std::string keyword;  // of the file on the small file system
    std::string error;
    int files;
    std::string size;  // of the small file system
  };
  for (const Case& c : {Case{"LOGFILE", log_error, 40, "4k"},
                        Case{"JOURNAL", "Error while writing the Kelpie journal\n", 100, "28k"}}) {
    SCOPED_TRACE(c.keyword);
    Node node(c.files);
    std::string small_dir = node.root / "smallfs";
    make_dirs(small_dir);
    std::string other = c.keyword == "LOGFILE" ? "JOURNAL " + node.root / "kelpie.jnl"
                                               : "LOGFILE " + node.root / "kelpie.log";
    node.configure(c.keyword + " " + small_dir + "/kelpie.file\n" + other + "\n");
    std::string prefix = "unshare -m sh -c 'mount -t tmpfs -o size=" + c.size + ",mode=0755 tmpfs " + small_dir +
                         " && exec \"$0\"'";
    ProgramResult result = run_kelpie(node.program.path(), prefix);
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(c.error), std::string::npos) << result.out;
    // Stopped in the middle: some files moved, the rest still in the inbound.
    EXPECT_GT(node.moved_count(), 0u);
    EXPECT_LT(node.moved_count(), node.names.size());
    node.expect_all_accounted_for();
  }
}

// Another process holds the lock of an inbound directory as a running Kelpie
// does, with its process id in the lock file: exclusive while it moves,
// shared with moving off.
TEST(RunSafety, LockedInboundIsLeftAloneWithExitThree) {
  struct Case {
    const char* what;
    bool held_shared;
    bool logonly;
    bool through_link;  // the run names the inbound by a symbolic link
    int exit_code;
  };
  const Case cases[] = {
      {"a moving run beside a moving run", false, false, false, 3},
      {"a moving run beside a run with moving off", true, false, false, 3},
      {"a run with moving off beside a moving run", false, true, false, 3},
      {"two runs with moving off", true, true, false, 0},
      {"the inbound named by a second path", false, false, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node(3);
    // A second inbound, free, listed first: it must stay untouched as well.
    std::string first = node.root / "first";
    write_file(first + "/FIRST.PKT", "first\n");
    std::string named = node.in;
    if (c.through_link) {
      named = node.root / "link";
      ASSERT_EQ(symlink(node.in.c_str(), named.c_str()), 0);
    }
    write_file(node.program / "KELPIE.CFG", "OUTBOUND " + node.out + "\nINBOUND " + first +
                                                "\nINBOUND " + named + "\nMOVE " + node.move + "\n" +
                                                (c.logonly ? "LOGONLY yes\n" : ""));
    int fd = open(lock_file_of(node.in).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, c.held_shared ? LOCK_SH : LOCK_EX), 0);
    std::string pid = std::to_string(getpid()) + "\n";
    ASSERT_EQ(write(fd, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
    ProgramResult result = run_kelpie(node.program.path());
    close(fd);
    EXPECT_EQ(result.exit_code, c.exit_code);
    if (c.exit_code == 3) {
      EXPECT_NE(result.out.find(in_use_message(named) + holder_line(node.in, getpid())),
                std::string::npos)
          << result.out;
      EXPECT_FALSE(exists(node.program / "KELPIE.OUT"));
    } else {
      EXPECT_TRUE(exists(node.program / "KELPIE.OUT"));
    }
    EXPECT_TRUE(exists(first + "/FIRST.PKT"));
    EXPECT_EQ(node.moved_count(), 0u);
    node.expect_all_accounted_for();
  }
}

// An inbound that the run's user may enter and write but not read cannot be
// locked (nor listed): the run stops with exit 1 and the system's code.
TEST(RunSafety, InboundThatCannotBeLockedStopsWithExitOne) {
  if (geteuid() != 0) GTEST_SKIP() << "dropping privileges needs root";
  Node node(2);
  shell("chmod -R a+rwX '" + node.program.path() + "' '" + node.root.path() + "'");
  ASSERT_EQ(chmod(node.in.c_str(), 0333), 0);
  ProgramResult result =
      run_kelpie(node.program.path(), "setpriv --reuid=65534 --regid=65534 --clear-groups");
  chmod(node.in.c_str(), 0755);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find("\nError: Inbounddirectory cannot be locked: " + node.in +
                            "/ !\nSystem error code = 13\n"),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(exists(node.program / "KELPIE.OUT"));
  EXPECT_EQ(node.moved_count(), 0u);
  node.expect_all_accounted_for();
}

TEST(RunSafety, InboundNamedTwiceDoesNotLockItselfOut) {
  Node node(2);
  std::string link = node.root / "link";
  ASSERT_EQ(symlink(node.in.c_str(), link.c_str()), 0);
  write_file(node.program / "KELPIE.CFG", "OUTBOUND " + node.out + "\nINBOUND " + node.in +
                                              "\nINBOUND " + link + "\nINBOUND " + node.in +
                                              "\nMOVE " + node.move + "\n");
  ProgramResult result = run_kelpie(node.program.path());
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(node.moved_count(), 2u);
  node.expect_all_accounted_for();
}

// A first run is stopped (SIGSTOP) in the middle of its work, holding its
// locks; a second run on the same inbound must touch nothing. Then the first
// is killed, and the lock dies with it: a third run does the work.
TEST(RunSafety, SecondRunWhileOneRunsTouchesNothingAndAKilledRunBlocksNoOne) {
  // Enough files and flow files that the first run lasts long after its
  // first log line, so that it is stopped while it works.
  Node node(1000);
  for (int i = 0; i < 20; ++i) {
    std::string lines;
    for (int line = 0; line < 200; ++line) lines += "/nowhere/file" + std::to_string(line) + "\n";
    write_file(node.out + "/0000" + std::to_string(1000 + i) + ".flo", lines);
  }
  TempDir second;
  write_file(second / "KELPIE.CFG", read_file(node.program / "KELPIE.CFG"));

  std::filesystem::copy_file(KELPIE_BINARY, node.program / "kelpie");
  pid_t first = start_kelpie(node.program.path());
  ASSERT_GT(first, 0);
  std::string log_path = node.program / "KELPIE.OUT";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_file(log_path).find("##File in Inbound") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_EQ(kill(first, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the first run ended before it could be stopped";

  std::vector<std::string> inbound_before = list_dir(node.in);
  std::vector<std::string> moved_before = list_dir(node.move);
  ProgramResult result = run_kelpie(second.path());
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_NE(result.out.find(in_use_message(node.in) + holder_line(node.in, first)), std::string::npos)
      << result.out;
  EXPECT_FALSE(exists(second / "KELPIE.OUT"));
  EXPECT_EQ(list_dir(node.in), inbound_before);
  EXPECT_EQ(list_dir(node.move), moved_before);

  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_EQ(waitpid(first, &status, 0), first);
  result = run_kelpie(second.path());
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(node.moved_count(), node.names.size());
  node.expect_all_accounted_for();
}

// The log in an inbound directory, and a second name (hard link) of the
// configuration and of the exception file there, are passed over without a
// word; the stray beside them is moved. (The journal never lies there.)
TEST(RunSafety, ProgramFilesInAnInboundStayAndAreNotReported) {
  Node node(1);
  write_file(node.program / "KELPIE.EXC", "NOTHING.*\n");
  node.configure("LOGFILE " + node.in + "/kelpie.log\nJOURNAL " + node.program / "KELPIE.JNL\n");
  ASSERT_EQ(link((node.program / "KELPIE.CFG").c_str(), (node.in + "/CONFIG.BAK").c_str()), 0);
  ASSERT_EQ(link((node.program / "KELPIE.EXC").c_str(), (node.in + "/EXC.BAK").c_str()), 0);
  ProgramResult result = run_kelpie(node.program.path());
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(list_dir(node.in), (std::vector<std::string>{"CONFIG.BAK", "EXC.BAK", "kelpie.log"}));
  EXPECT_EQ(list_dir(node.move), std::vector<std::string>{"F0.PKT"});
  std::vector<std::string> log = log_lines(node.in + "/kelpie.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), "##File in Inbound : F0.PKT"), 1);
  for (const std::string& line : log) EXPECT_EQ(line.find(".BAK"), std::string::npos) << line;
  for (const std::string& line : log) EXPECT_EQ(line.find("kelpie.log"), std::string::npos) << line;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[log.size() - 2].rfind("--- KELPIE SESSION FINISHED by the Kelpie developers, run id ", 0), 0u);
}

}  // namespace
}  // namespace kelpie::test

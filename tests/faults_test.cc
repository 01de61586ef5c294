// Injected faults, each with what must hold afterwards: no file lost or cut,
// the failure reported, the run going on or stopping as the program's rules
// say. The kill test ends the real binary at random moments of a run across
// file systems. Under Windows the faults that come through the platform
// interface are injected as on Linux; those that need POSIX (another
// file system, other users, signals) stay in the Linux build.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mover_support.h"
#include "platform/names.h"
#ifndef _WIN32
#include "platform/posix_files.h"
#endif
#include "witness/stop.h"
#include "app/session.h"
#include "support.h"

namespace kelpie::test {
namespace {

using Lines = std::vector<std::string>;

const std::string hint = "Perhaps file with same name exists!";
// The line after a move error whose code is not a taken name.
std::string reason(int code) { return "Reason: " + error_text(code); }
const std::string move_error = "!!ERROR: ERROR WHILE MOVING FILES!";

#ifndef _WIN32
// Bytes that differ from file to file and position to position, so that a
// copy cut short, shifted or swapped with another shows.
std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 251 + seed * 7919) & 0xFF);
  }
  return bytes;
}

bool same_device(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}
#endif

// `log` with the run id, which differs from run to run, left off the
// closing line of a run that moved files.
Lines without_run_id(Lines log) {
  for (std::string& line : log) {
    if (line.starts_with("--- KELPIE SESSION FINISHED ")) line = line.substr(0, line.find(", run id "));
  }
  return log;
}

// A node: the program's directory with its configuration (plain log lines),
// an inbound and a move directory (each below its own base, so that a test
// can put them on different file systems) and an empty outbound.
struct Node {
  explicit Node(const std::string& in_base = "", const std::string& move_base = "")
      : in_root(in_base), move_root(move_base), in(in_root.path()), move(move_root.path()) {
    make_dirs(program / "out");
    write_file(program / "KELPIE.CFG", "OUTBOUND " + program / "out" + "\nINBOUND " + in +
                                           "\nMOVE " + move + "\nBINKSTYLE no\n");
  }
  Lines log() const { return without_run_id(log_lines(program / "KELPIE.OUT")); }

  TempDir program, in_root, move_root;
  std::string in, move;
};

// A file opened for appending whose writes fail where `check` says so.
class FaultyAppend : public AppendFile {
 public:
  using Check = std::function<bool(const std::string&, std::string_view)>;
  FaultyAppend(std::unique_ptr<AppendFile> inner, std::string name, Check check)
      : inner_(std::move(inner)), name_(std::move(name)), check_(std::move(check)) {}
  Status ends_line(bool& ended) override { return inner_->ends_line(ended); }
  Status write(std::string_view text) override {
    if (!check_(name_, text)) return Status::of(EIO);
    return inner_->write(text);
  }
  Status sync() override { return inner_->sync(); }
  Status close() override { return inner_->close(); }

 private:
  std::unique_ptr<AppendFile> inner_;
  std::string name_;
  Check check_;
};

// The file system with a few more places to fail than the forwarding one.
class FaultyFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  /// When set and it returns false, the append (of the log, of the
  /// journal) fails as if its write failed.
  std::function<bool(const std::string&, std::string_view)> on_append;
  /// When set, runs before every copy.
  std::function<void(const std::string& from_name)> before_copy;
  /// When set, runs once the copy's bytes are written, before the source is
  /// checked for changes.
  std::function<void()> after_bytes;
  /// Every rename answers that the paths lie on different file systems.
  bool renames_cross_devices = false;

  // Every append writes through the file this opens, kept open or not.
  Status open_append_at(DirHandle& dir, const std::string& name, AppendRule rule,
                        std::unique_ptr<AppendFile>& file, FileStatus& s) override {
    Status opened = ForwardingFileSystem::open_append_at(dir, name, rule, file, s);
    if (opened.ok() && on_append) file = std::make_unique<FaultyAppend>(std::move(file), name, on_append);
    return opened;
  }
  Status rename_file(DirHandle& from_dir, const std::string& from, DirHandle& to_dir,
                     const std::string& to, const std::string& older) override {
#ifdef _WIN32
    if (renames_cross_devices) return Status::of(ERROR_NOT_SAME_DEVICE);
#else
    if (renames_cross_devices) return Status::of(EXDEV);
#endif
    return ForwardingFileSystem::rename_file(from_dir, from, to_dir, to, older);
  }
  // after_bytes is heard only on POSIX, whose copy can be entered midway.
  Status copy_steps(DirHandle& from_dir, const std::string& from, DirHandle& to_dir, const std::string& to,
                    const std::string& older, std::unique_ptr<CopySteps>& steps) override {
    if (before_copy) before_copy(from);
    Status made = ForwardingFileSystem::copy_steps(from_dir, from, to_dir, to, older, steps);
#ifndef _WIN32
    if (made.ok() && after_bytes) steps = std::make_unique<HookedCopySteps>(std::move(steps), CopyHooks{after_bytes, {}, {}});
#endif
    return made;
  }
};

// The whole program on the real file system, seen through FaultyFileSystem.
using Session = ProgramSession<FaultyFileSystem>;

// The log lines of one moved file, from its name to its target.
Lines lines_of_moved_file(const std::string& name, const std::string& move_dir) {
  return {"##File in Inbound : " + name, "File is NOT declared as an exception!",
          "Scanning .?lo files for : " + name, "File NOT found in .?LO File!",
          "Moving file to " + with_own_separators(move_dir + "/")};
}

// The start line, an empty line, then `body`, the end message, the closing
// line and an empty line.
Lines session_log(const Lines& body) {
  Lines lines{"KELPIE V1.06 OS/2 started on Sun Feb 18 14:05:09 1996", ""};
  lines.insert(lines.end(), body.begin(), body.end());
  for (const char* line : {"NO MORE FILES IN INBOUNDDIRECTORY!",
                           "--- KELPIE SESSION FINISHED by the Kelpie developers", ""}) {
    lines.push_back(line);
  }
  return lines;
}

Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// ---------------------------------------------------------------------------

#ifndef _WIN32
// Runs `script` in a mount namespace of its own; returns its exit status.
int in_private_mounts(const std::string& script) {
  return shell("unshare -m sh -c '" + script + "' 2>/dev/null");
}

TEST(Faults, CopyThatRunsOutOfSpaceKeepsTheSourceAndGoesOn) {
  TempDir dir;
  make_dirs(dir / "full");
  make_dirs(dir / "saved");
  make_dirs(dir / "out");
  if (in_private_mounts("mount -t tmpfs -o size=64k,mode=0755 tmpfs " + dir / "full") != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  write_file(dir / "KELPIE.CFG", "OUTBOUND " + dir / "out" + "\nINBOUND " + dir / "in" +
                                     "\nMOVE " + dir / "full" + "\nBINKSTYLE no\n");
  std::string big = pattern_bytes(1 << 20, 1);
  write_file(dir / "in/a.pkt", pattern_bytes(1000, 2));
  write_file(dir / "in/big.pkt", big);
  write_file(dir / "in/c.pkt", pattern_bytes(1000, 3));
  shell("cp '" + std::string(KELPIE_BINARY) + "' '" + dir / "kelpie'");

  // The move directory is a 64 KiB tmpfs only inside the namespace: what it
  // holds is saved before the namespace ends.
  int status = in_private_mounts("mount -t tmpfs -o size=64k,mode=0755 tmpfs " + dir / "full" + " && cd " +
                                 dir.path() + " && { ./kelpie </dev/null >/dev/null 2>&1; echo $? > rc; " +
                                 "ls -A full > listing; cp -a full/. saved/; }");

  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_file(dir / "rc"), "0\n");
  EXPECT_EQ(read_file(dir / "listing"), "a.pkt\nc.pkt\n") << "no partial copy of big.pkt";
  EXPECT_EQ(read_file(dir / "saved/a.pkt"), pattern_bytes(1000, 2));
  EXPECT_EQ(read_file(dir / "saved/c.pkt"), pattern_bytes(1000, 3));
  EXPECT_EQ(list_dir(dir / "in"), Lines{"big.pkt"});
  EXPECT_TRUE(read_file(dir / "in/big.pkt") == big) << "the source changed";
  std::string full = dir / "full";
  // The real clock stamps the start line: the lines after it are compared.
  Lines log = without_run_id(log_lines(dir / "KELPIE.OUT"));
  Lines expected = session_log(join({lines_of_moved_file("a.pkt", full), lines_of_moved_file("big.pkt", full),
                                     {"DosCopy error: return code = 28", reason(28), move_error},
                                     lines_of_moved_file("c.pkt", full)}));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(Lines(log.begin() + 1, log.end()), Lines(expected.begin() + 1, expected.end()));
}

// A writer opens the source between the copy's last byte and its check; a
// real process cannot be timed into that gap from outside, which is why the
// writer is started through the file system here (and, below the scan, in
// the mover's own tests).
TEST(Faults, FileWrittenWhileCopiedStaysInTheInbound) {
  Node node;
  write_file(node.in + "/a.pkt", "first");
  write_file(node.in + "/b.pkt", "written");
  write_file(node.in + "/c.pkt", "third");
  Session s;
  s.fs.renames_cross_devices = true;
  std::string copying;
  std::thread writer;
  s.fs.before_copy = [&](const std::string& from) { copying = from; };
  s.fs.after_bytes = [&] {
    if (copying == "b.pkt") writer = start_writer(node.in + "/b.pkt", " and more", true);
  };

  EXPECT_EQ(s.run_program_in(node.program.path()), exit_ok);
  writer.join();

  EXPECT_EQ(list_dir(node.in), Lines{"b.pkt"});
  EXPECT_EQ(read_file(node.in + "/b.pkt"), "written and more");
  EXPECT_EQ(list_dir(node.move), (Lines{"a.pkt", "c.pkt"}));
  EXPECT_EQ(node.log(), session_log(join({lines_of_moved_file("a.pkt", node.move),
                                          lines_of_moved_file("b.pkt", node.move),
                                          {"DosCopy error: return code = 16", reason(16), move_error},
                                          lines_of_moved_file("c.pkt", node.move)})));
}

#endif

TEST(Faults, FileThatVanishesBeforeItsMoveIsReportedAndTheRunGoesOn) {
  struct Case {
    const char* what;
    bool across_devices;
    Lines error;
  };
  const Case cases[] = {
      {"renamed on one file system", false, {"DosMove error: return code = 2", reason(2), move_error}},
      {"copied across file systems", true, {"DosCopy error: return code = 2", reason(2), move_error}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    write_file(node.in + "/a.pkt", "first");
    write_file(node.in + "/b.pkt", "gone");
    write_file(node.in + "/c.pkt", "third");
    Session s;
    s.fs.renames_cross_devices = c.across_devices;
    auto vanish = [&](const std::string& from) {
      if (from == "b.pkt") std::filesystem::remove(node.in + "/b.pkt");
    };
    s.fs.on_rename = [&](const std::string& from, const std::string&) {
      vanish(from);
      return 0;
    };
    s.fs.before_copy = vanish;

    EXPECT_EQ(s.run_program_in(node.program.path()), exit_ok);

    EXPECT_EQ(list_dir(node.in), Lines{});
    EXPECT_EQ(list_dir(node.move), (Lines{"a.pkt", "c.pkt"}));
    EXPECT_EQ(node.log(), session_log(join({lines_of_moved_file("a.pkt", node.move),
                                            lines_of_moved_file("b.pkt", node.move), c.error,
                                            lines_of_moved_file("c.pkt", node.move)})));
  }
}

#ifndef _WIN32
// What overwriting must never delete: a file in an inbound (MOVE pointing at
// the inbound that holds A.PKT and a.pkt), an older file whose replacement
// cannot come (the inbound not writable for the run's user, on one file
// system and across two), and the log lying in the move directory when a
// remote file of its name arrives. The real binary, each run exit 0.
TEST(Faults, OverwriteNeverDeletesWhatItCannotReplace) {
  const std::string drop = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  struct Case {
    const char* what;
    std::string in_base;
    bool unprivileged;
    std::function<void(Node&)> setup;
    std::function<void(Node&)> check;
  };
  auto new_beside_old = [](Node& n) {
    write_file(n.in + "/A.PKT", "new");
    write_file(n.move + "/a.pkt", "old");
  };
  auto old_untouched = [](Node& n) {
    EXPECT_EQ(read_file(n.in + "/A.PKT"), "new");
    EXPECT_EQ(read_file(n.move + "/a.pkt"), "old");
    EXPECT_EQ(list_dir(n.move), Lines{"a.pkt"});
  };
  const Case cases[] = {
      {"MOVE is the inbound holding A.PKT and a.pkt", "", false,
       [](Node& n) {
         write_file(n.in + "/A.PKT", "upper");
         write_file(n.in + "/a.pkt", "lower");
         write_file(n.program / "KELPIE.CFG", "OUTBOUND " + n.program / "out" + "\nINBOUND " + n.in +
                                                  "\nMOVE " + n.in + "\nBINKSTYLE no\n");
       },
       [](Node& n) {
         EXPECT_EQ(read_file(n.in + "/A.PKT"), "upper");
         EXPECT_EQ(read_file(n.in + "/a.pkt"), "lower");
       }},
      {"rename refused (inbound not writable)", "", true,
       new_beside_old, old_untouched},
      {"copy across file systems, inbound not writable", "/dev/shm", true,
       new_beside_old, old_untouched},
      {"the log in the move directory", "", false,
       [](Node& n) {
         write_file(n.in + "/KELPIE.LOG", "forged line\n");
         write_file(n.program / "KELPIE.CFG", "OUTBOUND " + n.program / "out" + "\nINBOUND " + n.in +
                                                  "\nMOVE " + n.move + "\nLOGFILE " + n.move +
                                                  "/kelpie.log\nJOURNAL " + n.program / "KELPIE.JNL" +
                                                  "\nBINKSTYLE no\n");
       },
       [](Node& n) {
         EXPECT_EQ(read_file(n.in + "/KELPIE.LOG"), "forged line\n");
         EXPECT_EQ(list_dir(n.move), (Lines{"kelpie.log"}));
         EXPECT_TRUE(read_file(n.move + "/kelpie.log").starts_with("KELPIE V1.06 OS/2 started"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unprivileged && geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
    Node node(c.in_base);
    c.setup(node);
    if (c.unprivileged) {
      for (const std::string& dir : {node.program.path(), node.move}) chmod(dir.c_str(), 0777);
      chmod(node.in.c_str(), 0755);
    }

    ProgramResult result = run_kelpie(node.program.path(), c.unprivileged ? drop : "");

    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    c.check(node);
  }
}

#endif

// A directory the run is to act in that cannot be opened once the run has
// its locks (here: the move directory, gone meanwhile) stops it before
// anything is logged or moved.
TEST(Faults, ADirectoryThatCannotBeOpenedAtTheStartStopsTheRun) {
  Node node;
  write_file(node.in + "/a.pkt", "stays");
  Session s;
  std::string move = with_own_separators(node.move + "/");
  s.fs.redirect_directory = [&](const std::string& path) {
    return path == move ? move + with_own_separators("gone/") : path;
  };

  EXPECT_EQ(s.run_program_in(node.program.path()), exit_read_error);

  EXPECT_NE(s.terminal.out.find("\nError: Directory cannot be opened: " + move +
                                " !\nSystem error code = 2\n"),
            std::string::npos)
      << s.terminal.out;
  EXPECT_FALSE(exists(node.program / "KELPIE.OUT"));
  EXPECT_EQ(list_dir(node.in), Lines{"a.pkt"});
  EXPECT_EQ(list_dir(node.move), Lines{});
}

#ifndef _WIN32
// A move directory the run's user may write into but not list: whether the
// target's name is taken in another case cannot be known, so nothing is
// moved there and the refusal is logged with the system's code.
TEST(Faults, AMoveDirectoryThatCannotBeListedTakesNoFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  Node node;
  write_file(node.in + "/A.PKT", "new");
  write_file(node.move + "/a.pkt", "old");
  for (const std::string& dir : {node.program.path(), node.in}) chmod(dir.c_str(), 0777);
  chmod(node.move.c_str(), 0333);
  const Lines refused = {"DosMove error: return code = 13", "Reason: Permission denied"};

  ProgramResult result = run_kelpie(node.program.path(), "setpriv --reuid=65534 --regid=65534 --clear-groups");

  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  Lines log = node.log();
  EXPECT_NE(std::search(log.begin(), log.end(), refused.begin(), refused.end()), log.end())
      << read_file(node.program / "KELPIE.OUT");
  chmod(node.move.c_str(), 0755);
  EXPECT_EQ(read_file(node.in + "/A.PKT"), "new");
  EXPECT_EQ(list_dir(node.move), Lines{"a.pkt"});
  EXPECT_EQ(read_file(node.move + "/a.pkt"), "old");
}

// Run as a user who neither owns the file nor is root, Kelpie gets no lease
// and moves the file on the checks alone, on one file system and across two.
TEST(Faults, FileOfAnotherOwnerMovesWithoutALease) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  for (const std::string in_base : {"", "/dev/shm"}) {
    SCOPED_TRACE(in_base.empty() ? "one file system" : "across file systems");
    Node node(in_base);
    write_file(node.in + "/a.pkt", "root's file");
    for (const std::string& dir : {node.program.path(), node.move, node.in}) chmod(dir.c_str(), 0777);

    ProgramResult result = run_kelpie(node.program.path(), "setpriv --reuid=65534 --regid=65534 --clear-groups");

    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(list_dir(node.in), Lines{});
    EXPECT_EQ(read_file(node.move + "/a.pkt"), "root's file");
  }
}

// Writers append numbered lines to inbound files on another file system
// while the real binary runs again and again: one opens, appends and closes
// the file every millisecond, one keeps its file open. Every line is found
// exactly once, in the inbound or in a moved file. KELPIE_APPEND_RUNS sets
// the number of runs (scripts/reliability runs it long).
TEST(Faults, AppendingWritersLoseNoLineAcrossFileSystems) {
  Node node("/dev/shm");
  if (same_device(node.in, node.move)) GTEST_SKIP() << "/dev/shm and the temp dir share a device";
  TempDir kept;
  std::atomic<bool> stop{false};
  std::atomic<int> written[2] = {0, 0};
  auto line = [](int writer, int n) { return std::string(writer == 0 ? "w " : "k ") + std::to_string(n) + "\n"; };
  std::thread reopening([&] {
    while (!stop) {
      int fd = open((node.in + "/w.pkt").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      std::string text = line(0, written[0] + 1);
      ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ++written[0];
      close(fd);
      usleep(1000);
    }
  });
  std::thread keeping([&] {
    int fd = open((node.in + "/k.pkt").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    while (!stop) {
      std::string text = line(1, written[1] + 1);
      ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ++written[1];
      usleep(1000);
    }
    close(fd);
  });
  const char* runs_text = std::getenv("KELPIE_APPEND_RUNS");
  int runs = runs_text && std::atoi(runs_text) > 0 ? std::atoi(runs_text) : 20;
  for (int run = 0; run < runs; ++run) {
    ProgramResult result = run_kelpie(node.program.path());
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // Keep what was moved, so that the next run's move of the name cannot
    // replace it.
    for (const std::string& name : list_dir(node.move)) {
      ASSERT_EQ(rename((node.move + "/" + name).c_str(), (kept / (std::to_string(run) + name)).c_str()), 0);
    }
  }
  stop = true;
  reopening.join();
  keeping.join();

  std::string all;
  int doubled_lines = 0, missing_lines = 0;
  for (const std::string& name : list_dir(kept.path())) all += read_file(kept / name);
  for (const std::string& name : list_dir(node.in)) all += read_file(node.in + "/" + name);
  for (int writer = 0; writer < 2; ++writer) {
    SCOPED_TRACE(writer == 0 ? "reopening writer" : "writer keeping its file open");
    int missing = 0, doubled = 0;
    for (int n = 1; n <= written[writer]; ++n) {
      std::string text = line(writer, n);
      std::size_t at = all.find(text);
      bool whole_line = at != std::string::npos && (at == 0 || all[at - 1] == '\n');
      while (at != std::string::npos && !(at == 0 || all[at - 1] == '\n')) {
        at = all.find(text, at + 1);
        whole_line = at != std::string::npos;
      }
      if (!whole_line) ++missing;
      else if (all.find("\n" + text, at + text.size() - 1) != std::string::npos) ++doubled;
    }
    EXPECT_EQ(missing, 0) << "of " << written[writer] << " lines";
    // A line in two places is no loss: a file whose last check failed after
    // its copy was named stays in both.
    doubled_lines += doubled;
    missing_lines += missing;
  }
  EXPECT_FALSE(exists(node.in + "/K.PKT")) << "moved while held open";
  std::cout << "appending writers: " << runs << " runs, " << written[0] + written[1]
            << " lines written (" << written[0] << " by reopening, " << written[1]
            << " held open), " << list_dir(kept.path()).size() << " moved files, " << doubled_lines
            << " lines in two places, " << missing_lines << " missing\n";
}

#endif

// The log fails at every moment of a run in turn: each time the run stops
// with exit 1 and the message, the log holds every line written before, and
// no file is lost.
TEST(Faults, LogThatCannotBeOpenedMidRunKeepsEveryLineBefore) {
  std::size_t appends_in_full_run = 0;
  for (std::size_t allowed = 1;; ++allowed) {
    SCOPED_TRACE("the log fails at append " + std::to_string(allowed + 1));
    Node node;
    write_file(node.in + "/a.pkt", "first");
    write_file(node.in + "/b.pkt", "second");
    Session s;
    std::string written;
    std::size_t appends = 0;
    s.fs.on_append = [&](const std::string& name, std::string_view text) {
      if (name != "KELPIE.OUT") return true;  // the journal's end records
      if (appends++ == allowed) return false;
      written += text;
      return true;
    };

    int code = s.run_program_in(node.program.path());

    if (appends <= allowed) {  // the run ended before the fault
      appends_in_full_run = appends;
      EXPECT_EQ(code, exit_ok);
      break;
    }
    EXPECT_EQ(code, exit_read_error);
    EXPECT_TRUE(s.terminal.out.ends_with("Error while writing the Kelpielogfile\n" +
                                         node.program / "KELPIE.OUT: " + error_text(EIO) + "\n"))
        << s.terminal.out;
    EXPECT_EQ(read_file(node.program / "KELPIE.OUT"), written);
    for (const char* name : {"a.pkt", "b.pkt"}) {
      EXPECT_NE(exists(node.in + "/" + name), exists(node.move + "/" + name)) << name;
    }
  }
  EXPECT_EQ(appends_in_full_run, 5u)
      << "start line, each file's 5 lines before its move, end message, closing line";
}

TEST(Faults, FlowFileThatFailsWhileReadStopsTheRun) {
  Node node;
  write_file(node.in + "/a.pkt", "first");
  write_file(node.in + "/b.pkt", "second");
  write_file(node.program / "out/00010002.flo", "^/in/B.PKT\n");
  Session s;
  s.fs.on_open_read_at = [&](const std::string&, std::unique_ptr<ByteReader>& file) {
    file = std::make_unique<FailingReader>("^/in/B.PKT\n");
    return 0;
  };

  EXPECT_EQ(s.run_program_in(node.program.path()), exit_read_error);

  EXPECT_EQ(node.log(), (Lines{"KELPIE V1.06 OS/2 started on Sun Feb 18 14:05:09 1996", "",
                               "##File in Inbound : a.pkt", "File is NOT declared as an exception!",
                               "Scanning .?lo files for : a.pkt",
                               "ERROR!!:Error while reading the ?.LO-File!", "",
                               node.program / "out/00010002.flo: read error"}));
  EXPECT_EQ(list_dir(node.in), (Lines{"a.pkt", "b.pkt"}));
  EXPECT_EQ(list_dir(node.move), Lines{});
}

// A run that stops after it moved a file ends its log with the run id that
// --undo takes: here a flow file that turns up after the first move cannot
// be opened.
TEST(Faults, AStopAfterAMoveNamesTheRunInTheLog) {
  Node node;
  write_file(node.in + "/a.pkt", "first");
  write_file(node.in + "/b.pkt", "second");
  Session s;
  s.fs.on_rename = [&](const std::string&, const std::string&) {
    write_file(node.program / "out/00010002.flo", "^/in/B.PKT\n");
    return 0;
  };
  s.fs.on_open_read_at = [](const std::string&, std::unique_ptr<ByteReader>&) { return EACCES; };

  EXPECT_EQ(s.run_program_in(node.program.path()), exit_read_error);

  EXPECT_EQ(list_dir(node.move), Lines{"a.pkt"});
  ASSERT_TRUE(s.run.journal);
  Lines log = log_lines(node.program / "KELPIE.OUT");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "--- KELPIE SESSION STOPPED, run id " + s.run.journal->run_id());
  EXPECT_EQ(log.back(), "");
}

#ifndef _WIN32
// ---------------------------------------------------------------------------
// The kill test.

struct Original {
  std::string name;
  std::string content;
};

// Files of varied sizes, a few of several MiB, each with its own bytes.
std::vector<Original> make_inbound(const std::string& in) {
  static const std::size_t sizes[] = {0, 1, 100, 4096, 65543, 300000, 1 << 20, 3 << 20, 5 << 20};
  std::vector<Original> files;
  for (unsigned i = 0; i < 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02u.pkt", i);
    files.push_back({name, pattern_bytes(sizes[i % std::size(sizes)], i)});
    write_file(in + "/" + name, files.back().content);
  }
  return files;
}

bool is_temporary_copy(const std::string& name) { return name.rfind(".kelpie-copy-", 0) == 0; }

// Every file whole in exactly one place, or in two with equal contents;
// nothing else under a visible name. Returns the number of files checked.
std::size_t expect_all_accounted(const std::vector<Original>& files, const std::string& in,
                                 const std::string& move) {
  for (const Original& file : files) {
    int places = 0;
    if (exists(in + "/" + file.name)) {
      ++places;
      EXPECT_TRUE(read_file(in + "/" + file.name) == file.content) << file.name << " cut in the inbound";
    }
    for (const std::string& entry : list_dir(move)) {
      if (!equal_folded(entry, file.name)) continue;
      ++places;
      EXPECT_TRUE(read_file(move + "/" + entry) == file.content) << entry << " cut in the move dir";
    }
    EXPECT_GE(places, 1) << file.name << " lost";
    EXPECT_LE(places, 2) << file.name;
  }
  for (const std::string& entry : list_dir(move)) {
    bool known = is_temporary_copy(entry);
    for (const Original& file : files) known = known || equal_folded(entry, file.name);
    EXPECT_TRUE(known) << "stray file " << entry << " in the move dir";
  }
  return files.size();
}

int kill_runs() {
  const char* runs = std::getenv("KELPIE_KILL_RUNS");
  return runs && std::atoi(runs) > 0 ? std::atoi(runs) : 6;
}

TEST(KillTest, EveryFileWholeAfterSigkillAtRandomMoments) {
  const std::string shm = "/dev/shm";
  TempDir probe_shm(shm), probe_tmp;
  if (same_device(probe_shm.path(), probe_tmp.path())) GTEST_SKIP() << "/dev/shm and /tmp share a device";
  const char* seed_text = std::getenv("KELPIE_KILL_SEED");
  unsigned seed = seed_text ? static_cast<unsigned>(std::atoll(seed_text)) : std::random_device{}();
  SCOPED_TRACE("KELPIE_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  TempDir program;
  shell("cp '" + std::string(KELPIE_BINARY) + "' '" + program / "kelpie'");
  // A flow file names two of the files: they stay, and every moved name is
  // upper-cased.
  write_file(program / "out/00010002.flo", "^/fido/in/f03.pkt\n^/fido/in/F10.PKT\n");

  int runs = kill_runs(), mid_run = 0;
  std::size_t checked = 0;
  // How long a whole run takes in each direction: the first two runs go to
  // their end and set the span in which the others are killed.
  std::chrono::microseconds whole_run[2] = {};
  for (int run = 0; run < runs + 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Inbound on /dev/shm and the move directory on /tmp, or the other way.
    bool in_on_shm = run % 2 == 0;
    TempDir in(in_on_shm ? shm : ""), move(in_on_shm ? "" : shm);
    write_file(program / "KELPIE.CFG", "OUTBOUND " + program / "out" + "\nINBOUND " + in.path() +
                                           "\nMOVE " + move.path() + "\n");
    std::vector<Original> files = make_inbound(in.path());

    auto start = std::chrono::steady_clock::now();
    pid_t pid = start_kelpie(program.path());
    ASSERT_GT(pid, 0);
    int status = 0;
    if (run < 2) {
      waitpid(pid, &status, 0);
      whole_run[run % 2] =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(list_dir(in.path()), (Lines{"f03.pkt", "f10.pkt"}));
    } else {
      std::uniform_int_distribution<long long> delay(0, whole_run[run % 2].count() * 11 / 10);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) ++mid_run;
      }
    }
    checked += expect_all_accounted(files, in.path(), move.path());
    if (HasFailure()) break;
  }
  std::cout << "kill test: " << runs << " runs killed at random moments (" << mid_run
            << " while running), " << checked << " files accounted for\n";
}
#endif

}  // namespace
}  // namespace kelpie::test

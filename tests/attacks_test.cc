// Attacks on a run, as they happen: Kelpie tidies a spool that uid 65534
// (the mail user) owns, started by root and run as that user (root refuses
// to act where another user can change the directories), and the mail user
// swaps the directories the run acts in for symbolic links, plants links in
// an inbound, or the run is killed in the middle of a move. Whatever the attacker does, nothing
// outside the configured directories changes: every file there keeps its
// bytes, its owner and its place. All on the real binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mover_support.h"
#include "support.h"

namespace kelpie::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string attacker = "setpriv --reuid=65534 --regid=65534 --clear-groups";
const std::string move_error = "!!ERROR: ERROR WHILE MOVING FILES!";

// What a file is: its bytes and its owner.
struct Kept {
  std::string bytes;
  uid_t owner = 0;
  bool operator==(const Kept&) const = default;
};

// Every entry of `dir` (not below it) with what it is.
std::map<std::string, Kept> contents(const std::string& dir) {
  std::map<std::string, Kept> files;
  for (const std::string& name : list_dir(dir)) {
    struct stat st {};
    if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    files[name] = {S_ISREG(st.st_mode) ? read_file(dir + "/" + name) : "(not a file)", st.st_uid};
  }
  return files;
}

// A node whose spool (inbound, move directory with a sub-move directory for
// .zip, outbound) belongs to uid 65534, and a root-owned directory outside
// it, mode 0700, holding files that the attacker would like moved or
// replaced. `move_base` puts the move directory elsewhere (another file
// system).
struct Node {
  explicit Node(const std::string& move_base = "")
      : move_root(move_base),
        move((move_base.empty() ? spool.path() : move_root.path()) + "/move") {
    make_dirs(out);
    make_dirs(in);
    make_dirs(zips);
    for (const char* name : {"passwd", "shadow", "SECRET.PKT", "B.ZIP"}) {
      write_file(secret + "/" + name, std::string("root's ") + name + "\n");
    }
    chmod(secret.c_str(), 0700);
    write_file(program / "KELPIE.CFG", "OUTBOUND " + out + "\nINBOUND " + in + "\nMOVE " + move +
                                           "\nSMOVE " + zips + " .zip\nBINKSTYLE no\n");
    give_spool_away();
    secret_before = contents(secret);
  }
  void give_spool_away() const {
    shell("chown -R 65534:65534 " + shell_quote(spool.path()) + " " + shell_quote(move_root.path()) +
          " " + shell_quote(program.path()));
  }
  // A file the mail user received.
  void receive(const std::string& name, const std::string& text) const {
    write_file(in + "/" + name, text);
    give_spool_away();
  }
  Lines log() const { return log_lines(program / "KELPIE.OUT"); }
  bool logged(const std::string& line) const {
    Lines lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  TempDir program, root, spool, move_root;
  std::string out = spool / "out", in = spool / "in", move, zips = move + "/zips",
              secret = root / "secret";
  std::map<std::string, Kept> secret_before;
};

// Runs the node's kelpie, started by root with --user of the mail user, under strace, stopped (SIGSTOP) as it
// enters its `when`-th renameat2, the system call of every move on one file
// system; runs `attack` while it stands still, then lets it go on. Returns
// the exit code; fails the test when the run did not stop there or did not
// end.
int run_attacked(const Node& node, int when, const std::function<void()>& attack) {
  fs::copy_file(KELPIE_BINARY, node.program / "kelpie", fs::copy_options::overwrite_existing);
  std::string command = "cd " + shell_quote(node.program.path()) +
                        // LeakSanitizer cannot work under ptrace.
                        " && exec env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null"
                        " -e trace=renameat2 -e inject=renameat2:signal=SIGSTOP:when=" +
                        std::to_string(when) +
                        " sh -c 'echo $$ > kelpie.pid; exec ./kelpie --user 65534' </dev/null >stdout.txt 2>&1";
  pid_t child = start_shell(command);
  pid_t kelpie = 0;
  bool stopped = wait_until_stopped(node.program / "kelpie.pid", kelpie);
  EXPECT_TRUE(stopped) << "the run did not stop at its renameat2 number " << when;
  if (stopped) attack();
  return resume_and_wait(child, kelpie);
}

// The mail user renames `dir` away (to `dir`.old) and puts a symbolic link
// to `target` in its place.
void swap_for_link(const std::string& dir, const std::string& target) {
  ASSERT_EQ(shell(attacker + " sh -c " +
                  shell_quote("mv " + shell_quote(dir) + " " + shell_quote(dir + ".old") +
                              " && ln -s " + shell_quote(target) + " " + shell_quote(dir))),
            0);
}

struct SwapCase {
  const char* what;
  Lines received;                   // the inbound's files, in the order they are moved
  std::function<std::string(const Node&)> swapped;  // the directory the attacker swaps
  // Where each received file must end: a directory relative to the node.
  std::function<std::string(const Node&)> landed;
};

// The run holds the directories it opened at its start: a path renamed away
// and replaced by a link to root's directory afterwards sends nothing there
// and takes nothing from there. The run stops at its first move, and the
// attacker swaps the directory; the run goes on in the directories it holds.
TEST(Attacks, ADirectorySwappedForALinkDuringTheRunRedirectsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "the attack needs root running Kelpie and uid 65534";
  const SwapCase cases[] = {
      {"the move directory, with a file of the name of root's passwd",
       {"A.PKT", "passwd", "shadow"},
       [](const Node& n) { return n.move; },
       [](const Node& n) { return n.move + ".old"; }},
      {"a sub-move directory inside the move directory",
       {"A.ZIP", "B.ZIP"},
       [](const Node& n) { return n.zips; },
       [](const Node& n) { return n.zips + ".old"; }},
      {"the inbound, after its listing, for root's files of the names listed",
       {"A.PKT", "SECRET.PKT", "passwd"},
       [](const Node& n) { return n.in; },
       [](const Node& n) { return n.move; }},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    for (const std::string& name : c.received) node.receive(name, "the mail user's " + name + "\n");

    int code = run_attacked(node, 1, [&] { swap_for_link(c.swapped(node), node.secret); });

    EXPECT_EQ(code, 0) << read_file(node.program / "stdout.txt");
    EXPECT_EQ(contents(node.secret), node.secret_before) << "root's directory changed";
    std::string landed = c.landed(node);
    // No flow file was read: every file keeps the case of its name.
    for (const std::string& name : c.received) {
      EXPECT_EQ(read_file(landed + "/" + name), "the mail user's " + name + "\n") << name;
    }
    EXPECT_FALSE(node.logged(move_error)) << read_file(node.program / "KELPIE.OUT");
  }
}

// A symbolic link in an inbound that leads to root's file: never copied
// (across file systems its bytes would land in the mail user's directory),
// never renamed, never followed; it stays where it is, and its failed move
// is logged with the code of a link (ELOOP, 40).
TEST(Attacks, ALinkInAnInboundIsNeverFollowedNorMoved) {
  if (geteuid() != 0) GTEST_SKIP() << "the attack needs root running Kelpie and uid 65534";
  struct Case {
    const char* what;
    std::string move_base;
    const char* call;
  };
  const Case cases[] = {
      {"on one file system", "", "DosMove"},
      {"across file systems", "/dev/shm", "DosCopy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node(c.move_base);
    struct stat in_dir {}, move_dir {};
    ASSERT_EQ(stat(node.in.c_str(), &in_dir), 0);
    ASSERT_EQ(stat(node.move.c_str(), &move_dir), 0);
    if ((in_dir.st_dev == move_dir.st_dev) != (c.move_base.empty())) {
      GTEST_SKIP() << "/dev/shm and the temp dir share a device";
    }
    ASSERT_EQ(shell(attacker + " ln -s " + shell_quote(node.secret + "/shadow") + " " +
                    shell_quote(node.in + "/SHADOW.PKT")),
              0);
    node.receive("PLAIN.PKT", "plain\n");

    ProgramResult result = run_kelpie(node.program.path(), attacker);

    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(contents(node.secret), node.secret_before);
    char target[256] = {};
    EXPECT_GT(readlink((node.in + "/SHADOW.PKT").c_str(), target, sizeof target - 1), 0)
        << "the link stays where it is";
    EXPECT_EQ(list_dir(node.move), (Lines{"PLAIN.PKT", "zips"}));
    Lines log = node.log();
    const Lines refused = {std::string(c.call) + " error: return code = 40",
                           "Reason: " + error_text(40), move_error};
    EXPECT_NE(std::search(log.begin(), log.end(), refused.begin(), refused.end()), log.end())
        << read_file(node.program / "KELPIE.OUT");
  }
}

// A move directory replaced by a link before the run: root refuses such a
// spool (another user could swap it at any time), so the run is the mail
// user's own, and its own rights keep root's directory out of reach.
TEST(Attacks, AMoveDirectoryThatIsALinkBeforeTheRunReachesNothingOfRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  Node node;
  node.receive("passwd", "the mail user's passwd\n");
  swap_for_link(node.move, node.secret);
  shell("chmod -R a+rwX " + shell_quote(node.program.path()));

  ProgramResult result = run_kelpie(node.program.path(), attacker);

  EXPECT_NE(result.exit_code, 0) << result.out;
  EXPECT_EQ(contents(node.secret), node.secret_before);
  EXPECT_EQ(read_file(node.in + "/passwd"), "the mail user's passwd\n");
}

}  // namespace
}  // namespace kelpie::test

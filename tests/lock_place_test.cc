// Every run on one inbound takes the same lock, whether root or the
// inbound's owner starts it and in whatever environment (a service's
// private /tmp, with or without XDG_RUNTIME_DIR), and another user can
// neither take nor block it. All on the real binary, started as root; the
// owner is a user of a password file bound over /etc/passwd in the run's
// private mount namespace.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mover_support.h"
#include "platform/platform.h"
#include "support.h"

namespace kelpie::test {
namespace {

constexpr int owner_uid = 4321;
const std::string owner = std::to_string(owner_uid);
const std::string stranger = "65534";

// How a run is started.
struct Start {
  bool as_owner;     // with the owner's ids (setpriv), else as root with --user
  bool private_tmp;  // a tmpfs on /tmp, as PrivateTmp=yes gives a service
  bool runtime_dir;  // XDG_RUNTIME_DIR set to a directory of the run's user
};

std::string describe(const Start& s) {
  return std::string(s.as_owner ? "owner" : "root") + (s.private_tmp ? ", private /tmp" : "") +
         (s.runtime_dir ? ", XDG_RUNTIME_DIR" : ", no XDG_RUNTIME_DIR");
}

// A spool of the owner's below /var/tmp (a private /tmp must not hide it):
// an inbound with two strays, an outbound, a move directory, the program's
// directory, and the owner's home. A busy flag and a flow file that a
// writer keeps touching hold a run in its wait for the node.
struct Site {
  Site() {
    chmod(base.path().c_str(), 0755);
    for (const std::string& dir : {in, out, move, program, held, home, runtime_of(true), runtime_of(false)}) {
      make_dirs(dir);
    }
    write_file(in + "/ONE.PKT", "one\n");
    write_file(in + "/TWO.PKT", "two\n");
    write_file(program + "/KELPIE.CFG", "OUTBOUND " + out + "\nINBOUND " + in + "\nMOVE " + move +
                                            "\nLOGFILE " + program + "/kelpie.log\nBINKSTYLE no\n");
    write_file(passwd, read_file("/etc/passwd") + "kelpieowner:x:" + owner + ":" + owner +
                           "::" + home + ":/bin/sh\n");
    shell("chown -R " + owner + ":" + owner + " " + shell_quote(base / "spool") + " " +
          shell_quote(program) + " " + shell_quote(held) + " " + shell_quote(home) + " " + shell_quote(runtime_of(true)));
    chmod(runtime_of(true).c_str(), 0700);
    chmod(runtime_of(false).c_str(), 0700);
  }
  std::string runtime_of(bool as_owner) const { return base / (as_owner ? "run-owner" : "run-root"); }

  // The command that starts kelpie in its directory as `s` says, its
  // process id written to kelpie.pid.
  std::string prefix(const Start& s) const {
    std::string script = "mount --bind " + passwd + " /etc/passwd || exit 99\n";
    if (s.private_tmp) script += "mount -t tmpfs tmpfs /tmp || exit 99\n";
    script += s.runtime_dir ? "export XDG_RUNTIME_DIR=" + runtime_of(s.as_owner) + "\n"
                            : "unset XDG_RUNTIME_DIR\n";
    script += "echo $$ > kelpie.pid\nexec ";
    if (s.as_owner) script += "setpriv --reuid=" + owner + " --regid=" + owner + " --clear-groups ";
    script += "\"$@\"\n";
    std::string path = base / ("start-" + std::to_string(++scripts) + ".sh");
    write_file(path, script);
    return "unshare -m sh " + shell_quote(path);
  }
  ProgramResult run(const Start& s) const {
    return run_kelpie_args(program, s.as_owner ? std::vector<std::string>{} : std::vector<std::string>{"--user", owner},
                           prefix(s));
  }

  // Starts a run that takes the lock and waits for the busy node until the
  // flag goes; returns the shell that runs it, and the run's process id in
  // `pid` once it waits (0 when it never did).
  pid_t start_held(const Start& s, pid_t& pid) {
    write_file(flag(), "");
    touching = start_shell("while [ -e " + shell_quote(flag()) + " ]; do echo '^/elsewhere/X.PKT' > " +
                           shell_quote(out + "/00010002.flo") + "; sleep 0.1; done");
    // From a directory of its own, so that other runs can put their binary
    // in place meanwhile.
    make_dirs(held);
    write_file(held + "/KELPIE.CFG", read_file(program + "/KELPIE.CFG"));
    std::filesystem::copy_file(KELPIE_BINARY, held + "/kelpie", std::filesystem::copy_options::overwrite_existing);
    pid_t child = start_shell("cd " + shell_quote(held) + " && " + prefix(s) + " ./kelpie" +
                              (s.as_owner ? "" : " --user " + owner) + " </dev/null >stdout.txt 2>&1");
    pid = 0;
    for (int i = 0; i < 600 && pid == 0; ++i) {
      for (const std::string& line : log_lines(program + "/kelpie.log")) {
        if (line.starts_with("Moving file to ")) pid = std::stoi("0" + read_file(held + "/kelpie.pid"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return child;
  }
  // Lets the held run go on and waits for it; returns its exit code.
  int release(pid_t child) {
    unlink(flag().c_str());
    waitpid(touching, nullptr, 0);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string flag() const { return out + "/00010002.bsy"; }
  std::string lock_in(const std::string& dir) const {
    struct stat st;
    EXPECT_EQ(stat(in.c_str(), &st), 0);
    return dir + "/inbound-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".lock";
  }
  std::size_t moved() const { return list_dir(move).size(); }

  TempDir base{"/var/tmp"};
  std::string in = base / "spool/in", out = base / "spool/out", move = base / "spool/move";
  std::string program = base / "program", held = base / "held", home = base / "home";
  std::string passwd = base / "passwd";
  mutable int scripts = 0;
  pid_t touching = 0;
};

bool root_can_mount() {
  return geteuid() == 0 && shell("unshare -m true 2>/dev/null") == 0 && shell("which setpriv >/dev/null") == 0;
}

// One run holds the lock while it waits for a busy node; a second run,
// started otherwise, finds it held by the first (exit 3, touching nothing).
// Both lock the owner's lock in the owner's home.
TEST(LockPlace, RunsOfRootAndTheOwnerInAnyEnvironmentShareOneLock) {
  if (!root_can_mount()) GTEST_SKIP() << "needs root, unshare and setpriv";
  const Start service{true, true, false}, owner_login{true, false, true}, owner_cron{true, false, false},
      root_login{false, false, true}, root_service{false, true, false};
  struct Case {
    Start first, second;
  };
  const Case cases[] = {
      {service, root_login},
      {root_service, owner_login},
      {owner_login, owner_cron},
      {owner_cron, service},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.first) + " holds, " + describe(c.second) + " comes");
    Site site;
    pid_t pid = 0;
    pid_t child = site.start_held(c.first, pid);
    EXPECT_NE(pid, 0) << "the first run never waited: " << read_file(site.held + "/stdout.txt");
    ProgramResult second = site.run(c.second);
    EXPECT_EQ(site.release(child), 0) << read_file(site.held + "/stdout.txt");
    EXPECT_EQ(second.exit_code, 3) << second.out << second.err;
    EXPECT_NE(second.out.find("Error: Inbounddirectory is in use by another Kelpie: " + site.in +
                              "/ !\nIts lock " + site.lock_in(site.home + "/.kelpie") +
                              " is held by process " + std::to_string(pid) + "\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(site.moved(), 2u);
    struct stat st;
    ASSERT_EQ(lstat(site.lock_in(site.home + "/.kelpie").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(owner_uid)) << "root made the lock file as the owner";
  }
}

// Another user plants directories where a lock could be looked for: the
// old place in /tmp, and .kelpie in a home that others may write (which is
// then no place for the lock: a user without a home of its own locks in
// /run/kelpie/UID, which only root makes). Runs of root and of the owner
// are neither blocked nor led by them.
TEST(LockPlace, AnotherUsersDirectoriesNeitherBlockNorTakeTheLock) {
  if (!root_can_mount()) GTEST_SKIP() << "needs root, unshare and setpriv";
  struct Case {
    const char* what;
    bool open_home;     // the owner's home is writable by every user
    std::string place;  // where the runs must lock, "" : the owner's .kelpie
  };
  const Case cases[] = {
      {"a stranger's /tmp/kelpie-UID", false, ""},
      {"a stranger's .kelpie in a home that others may write", true, "/run/kelpie/" + owner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    std::string tmp = "/tmp/kelpie-" + owner;
    shell("rm -rf " + tmp + "; mkdir -m 0777 " + tmp + " && chown " + stranger + " " + tmp);
    if (c.open_home) {
      chmod(site.home.c_str(), 0777);
      make_dirs(site.home + "/.kelpie");
      shell("chown " + stranger + " " + shell_quote(site.home + "/.kelpie"));
      // Made as a sysop makes it for such a user (or root's own run).
      shell("rm -rf " + c.place + "; mkdir -p /run/kelpie && chmod 0755 /run/kelpie && mkdir -m 0700 " + c.place +
            " && chown " + owner + " " + c.place);
    }
    std::string place = c.place.empty() ? site.home + "/.kelpie" : c.place;
    ProgramResult by_root = site.run(Start{false, false, true});
    EXPECT_EQ(by_root.exit_code, 0) << by_root.out;
    for (const char* name : {"THREE.PKT", "FOUR.PKT"}) write_file(site.in + "/" + name, "more\n");
    shell("chown " + owner + " " + shell_quote(site.in) + "/*");
    pid_t pid = 0;
    pid_t child = site.start_held(Start{true, false, false}, pid);
    ProgramResult second = site.run(Start{false, true, false});
    EXPECT_EQ(site.release(child), 0) << read_file(site.held + "/stdout.txt");
    EXPECT_EQ(second.exit_code, 3) << second.out;
    EXPECT_NE(second.out.find("Its lock " + site.lock_in(place) + " is held by process " +
                              std::to_string(pid) + "\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(site.moved(), 4u);
    shell("rm -rf " + tmp + (c.place.empty() ? "" : " " + c.place));
  }
}

// Root itself locking an inbound of the owner's does it as the owner would:
// the lock file in the owner's .kelpie is the owner's, and a link the owner
// puts in the place of .kelpie is refused, with nothing made through it.
TEST(LockPlace, RootLocksAnOwnersInboundWithTheOwnersPower) {
  if (!root_can_mount()) GTEST_SKIP() << "needs root, unshare and setpriv";
  for (bool planted_link : {false, true}) {
    SCOPED_TRACE(planted_link ? "a link for .kelpie" : "no .kelpie yet");
    Site site;
    std::string roots = site.base / "roots";
    make_dirs(roots);
    if (planted_link) {
      ASSERT_EQ(symlink(roots.c_str(), (site.home + "/.kelpie").c_str()), 0);
      ASSERT_EQ(lchown((site.home + "/.kelpie").c_str(), owner_uid, owner_uid), 0);
    }
    // In a child of its own mount namespace, where the owner is known.
    pid_t child = fork();
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(site.passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
        _exit(99);
      }
      std::unique_ptr<FileSystem> fs = make_system_file_system();
      LockNote note;
      Status locked = fs->lock_directory(site.in, false, note);
      _exit(locked.ok() ? 0 : note.foreign_directory ? 2
                                                     : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), planted_link ? 2 : 0);
    EXPECT_EQ(list_dir(roots), std::vector<std::string>{});
    if (!planted_link) {
      struct stat st;
      ASSERT_EQ(lstat((site.home + "/.kelpie").c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, static_cast<uid_t>(owner_uid));
      ASSERT_EQ(lstat(site.lock_in(site.home + "/.kelpie").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, static_cast<uid_t>(owner_uid));
    }
  }
}

}  // namespace
}  // namespace kelpie::test

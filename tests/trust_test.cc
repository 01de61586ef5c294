// A run as root over a spool that another user owns: what that user can do
// to lead root's run elsewhere, and that the run refuses it or is no longer
// led. Root runs the real binary while uid 65534 owns the spool and plants
// links, holds locks and names files; all on real directories.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/magic.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/posix_files.h"
#include "support.h"

namespace kelpie::test {
namespace {

constexpr uid_t mail_uid = 65534;
const std::string as_mail_user = "setpriv --reuid=65534 --regid=65534 --clear-groups";

std::string user_name(uid_t uid) {
  passwd* entry = getpwuid(uid);
  return entry ? entry->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  group* entry = getgrgid(gid);
  return entry ? entry->gr_name : std::to_string(gid);
}

// A node whose spool (inbound, move directory, outbound) lies in `spool`,
// with one stray STRAY.PKT in the inbound. The program's directory and the
// temporary root above the spool are root's, mode 755, so that the mail
// user can read the configuration and reach the spool.
struct Spool {
  Spool() {
    for (const std::string& dir : {in, move, out}) make_dirs(dir);
    write_file(in + "/STRAY.PKT", "stray\n");
    configure("");
    shell("chmod 755 '" + program.path() + "' '" + root.path() + "'");
  }
  void configure(const std::string& extra) const {
    write_file(program / "KELPIE.CFG", "OUTBOUND " + out + "\nINBOUND " + in + "\nMOVE " + move +
                                           "\nBINKSTYLE no\n" + extra);
  }
  /// Gives the whole spool to the mail user, as binkd's package does.
  void give_to_mail_user() const {
    ASSERT_EQ(shell("chown -R 65534:65534 '" + spool + "'"), 0);
  }
  bool stray_stayed() const {
    return read_file(in + "/STRAY.PKT") == "stray\n" && list_dir(move).empty();
  }

  TempDir program, root;
  std::string spool = root / "spool";
  std::string in = spool + "/in", move = spool + "/move", out = spool + "/out";
};

// The log `log` of a run over `spool` tells `line` of what in the outbound
// it did not read, and `stays` for each file it could name, which stays;
// nothing tells what the unread entry holds.
void expect_unread(const Spool& spool, const std::string& log, const std::string& line,
                   const std::string& stays) {
  EXPECT_NE(log.find(line + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(stays), std::string::npos) << log;
  EXPECT_EQ(log.find("File found in .?LO File!"), std::string::npos) << log;
  EXPECT_TRUE(spool.stray_stayed());
}

class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "these attacks are made on a run as root";
  }
};

// A directory the run acts in, or one above it, that another user can
// change: the run as root stops before it touches anything, names the path
// and its owner, and says how to run as that user. --check says the same.
TEST_F(Trust, RunAsRootRefusesWhatAnotherUserCanChange) {
  struct Case {
    const char* what;
    std::function<void(Spool&)> arrange;
    std::function<std::string(const Spool&)> path;  // the path the message names
    std::string how;                                // the message's second line, up to the comma
    std::string kind;                               // the configured directory it leads to
  };
  const std::string nobody = user_name(mail_uid);
  const std::vector<Case> cases = {
      {"the spool is the mail user's", [](Spool& s) { s.give_to_mail_user(); },
       [](const Spool& s) { return s.spool; }, "It is owned by " + nobody, "Outbounddirectory"},
      // A link stands in a sticky directory, where its owner may replace it.
      {"MOVE is the mail user's link to a root directory (attack 1)",
       [](Spool& s) {
         make_dirs(s.root / "rootdir");
         chmod(s.spool.c_str(), 01777);
         ASSERT_EQ(shell("rmdir '" + s.move + "' && ln -s '" + s.root / "rootdir" + "' '" + s.move +
                         "' && chown -h 65534:65534 '" + s.move + "'"),
                   0);
       },
       [](const Spool& s) { return s.move; }, "It is a symbolic link owned by " + nobody,
       "Movedirectory"},
      {"INBOUND is the mail user's link to a root directory (attack 2)",
       [](Spool& s) {
         make_dirs(s.root / "secret");
         write_file(s.root / "secret/STRAY.PKT", "stray\n");
         chmod(s.spool.c_str(), 01777);
         ASSERT_EQ(shell("rm -r '" + s.in + "' && ln -s '" + s.root / "secret" + "' '" + s.in +
                         "' && chown -h 65534:65534 '" + s.in + "'"),
                   0);
       },
       [](const Spool& s) { return s.in; }, "It is a symbolic link owned by " + nobody,
       "Inbounddirectory"},
      {"the spool is root's and everybody's", [](Spool& s) { chmod(s.spool.c_str(), 0777); },
       [](const Spool& s) { return s.spool; }, "It is writable by every user", "Outbounddirectory"},
      {"the inbound is root's and writable by the mail group",
       [](Spool& s) {
         ASSERT_EQ(chown(s.in.c_str(), 0, mail_uid), 0);
         chmod(s.in.c_str(), 0775);
       },
       [](const Spool& s) { return s.in; }, "It is writable by the group " + group_name(mail_uid),
       "Inbounddirectory"},
      {"a sticky directory that the run acts in itself",
       [](Spool& s) { chmod(s.move.c_str(), 01777); }, [](const Spool& s) { return s.move; },
       "It is writable by every user", "Movedirectory"},
      {"a sticky directory that other paths go through and the run acts in itself",
       [](Spool& s) {
         chmod(s.spool.c_str(), 01777);
         s.configure("LOGFILE " + s.spool + "/kelpie.log\n");
       },
       [](const Spool& s) { return s.spool; }, "It is writable by every user", "directory of the log"},
      // Write access by an access ACL, whatever the permission bits say.
      {"an ACL lets the mail user write the spool",
       [](Spool& s) { ASSERT_EQ(shell("setfacl -m u:65534:rwx '" + s.spool + "'"), 0); },
       [](const Spool& s) { return s.spool; }, "It is writable by the user " + nobody,
       "Outbounddirectory"},
      {"an ACL lets the mail group write the inbound",
       [](Spool& s) { ASSERT_EQ(shell("setfacl -m g:65534:rwx '" + s.in + "'"), 0); },
       [](const Spool& s) { return s.in; }, "It is writable by the group " + group_name(mail_uid),
       "Inbounddirectory"},
      {"an ACL lets the inbound's own group write it, behind a mode of 755",
       [](Spool& s) {
         ASSERT_EQ(chown(s.in.c_str(), 0, mail_uid), 0);
         ASSERT_EQ(shell("setfacl -m g::rwx,m::rx '" + s.in + "' && setfacl -m m::rwx '" + s.in + "'"), 0);
       },
       [](const Spool& s) { return s.in; }, "It is writable by the group " + group_name(mail_uid),
       "Inbounddirectory"},
      {"an ACL lets the mail user write the configuration",
       [](Spool& s) { ASSERT_EQ(shell("setfacl -m u:65534:rw '" + s.program / "KELPIE.CFG" + "'"), 0); },
       [](const Spool& s) { return s.program / "KELPIE.CFG"; }, "It is writable by the user " + nobody,
       "configuration"},
      {"the configuration is the mail user's",
       [](Spool& s) { ASSERT_EQ(chown((s.program / "KELPIE.CFG").c_str(), mail_uid, mail_uid), 0); },
       [](const Spool& s) { return s.program / "KELPIE.CFG"; }, "It is owned by " + nobody,
       "configuration"},
      {"the exception file is writable by everybody",
       [](Spool& s) {
         write_file(s.program / "KELPIE.EXC", "*.PKT\n");
         chmod((s.program / "KELPIE.EXC").c_str(), 0666);
       },
       [](const Spool& s) { return s.program / "KELPIE.EXC"; }, "It is writable by every user",
       "exception file"},
      // The log itself: its directory is root's, yet another user may
      // rewrite its lines.
      {"an ACL lets the mail user write the log",
       [](Spool& s) {
         write_file(s.program / "kelpie.log", "root's lines\n");
         ASSERT_EQ(shell("setfacl -m u:65534:rw '" + s.program / "kelpie.log" + "'"), 0);
         s.configure("LOGFILE " + s.program / "kelpie.log\n");
       },
       [](const Spool& s) { return s.program / "kelpie.log"; }, "It is writable by the user " + nobody, "log"},
      {"the log is the mail user's",
       [](Spool& s) {
         write_file(s.program / "kelpie.log", "root's lines\n");
         ASSERT_EQ(chown((s.program / "kelpie.log").c_str(), mail_uid, mail_uid), 0);
         s.configure("LOGFILE " + s.program / "kelpie.log\n");
       },
       [](const Spool& s) { return s.program / "kelpie.log"; }, "It is owned by " + nobody, "log"},
      {"the log's directory is the mail user's",
       [](Spool& s) {
         make_dirs(s.root / "log");
         ASSERT_EQ(chown((s.root / "log").c_str(), mail_uid, mail_uid), 0);
         s.configure("LOGFILE " + s.root / "log/kelpie.log\n");
       },
       [](const Spool& s) { return s.root / "log"; }, "It is owned by " + nobody,
       "directory of the log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spool spool;
    c.arrange(spool);
    std::string configured = c.path(spool);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--dry-run"}, {"--check"}}) {
      SCOPED_TRACE(args.empty() ? "a run" : args[0]);
      ProgramResult result = run_kelpie_args(spool.program.path(), args);
      EXPECT_EQ(result.exit_code, 1);
      std::string expected = "\nError: Kelpie runs as root, and another user can change " +
                             c.path(spool) + " !\n" + c.how + ", on the way to the " + c.kind;
      EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
      std::string advice = c.how.starts_with("It is writable")
                               ? "Make it root's alone, or run Kelpie as the mailer's user with --user\n"
                               : "Run Kelpie as that user: --user " + nobody + "\n";
      EXPECT_TRUE(result.out.ends_with(advice)) << result.out;
      EXPECT_EQ(result.out.find("Nothing was touched"), std::string::npos);
      EXPECT_FALSE(exists(spool.program / "KELPIE.OUT"));
      EXPECT_FALSE(exists(spool.root / "log/kelpie.log"));
      if (exists(spool.program / "kelpie.log")) {
        EXPECT_EQ(read_file(spool.program / "kelpie.log"), "root's lines\n");
      }
      EXPECT_EQ(read_file(spool.in + "/STRAY.PKT"), "stray\n");
      EXPECT_EQ(list_dir(spool.root / "rootdir"), std::vector<std::string>{});
    }
  }
}

// What only root can change passes, however its path is made: root's own
// directories reached through a sticky directory such as /tmp and through
// root's own link; a link owned by the mail user in a directory only root may
// change (the mail user cannot change it); ACL entries that let no other user
// write (the mask takes it away, they name root's group, or they only read).
TEST_F(Trust, RunAsRootGoesThroughWhatOnlyRootCanChange) {
  struct Case {
    const char* what;
    std::function<std::string(Spool&)> inbound;  // arranges the spool, returns INBOUND
  };
  const std::vector<Case> cases = {
      {"root's link in root's sticky directory",
       [](Spool& s) {
         EXPECT_EQ(chmod(s.root.path().c_str(), 01777), 0);  // as /tmp: the spool in it is root's
         std::string link = s.root / "inbound-link";
         EXPECT_EQ(symlink(s.in.c_str(), link.c_str()), 0);
         return link;
       }},
      {"the mail user's link in root's directory",
       [](Spool& s) {
         std::string link = s.spool + "/inbound-link";
         EXPECT_EQ(symlink(s.in.c_str(), link.c_str()), 0);
         EXPECT_EQ(lchown(link.c_str(), mail_uid, mail_uid), 0);
         return link;
       }},
      {"ACL entries that let no other user write",
       [](Spool& s) {
         EXPECT_EQ(shell("setfacl -m u:65534:rwx,g:0:rwx,m::rx '" + s.in + "' && setfacl -m u:65534:r '" +
                         s.spool + "' && setfacl -m u:65534:r '" + s.program / "KELPIE.CFG" + "'"),
                   0);
         return s.in;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spool spool;
    std::string inbound = c.inbound(spool);
    write_file(spool.program / "KELPIE.CFG", "OUTBOUND " + spool.out + "\nINBOUND " + inbound +
                                                 "\nMOVE " + spool.move + "\n");
    write_file(spool.program / "KELPIE.EXC", "*.xyz\n");  // without one the check warns
    ProgramResult check = run_kelpie_args(spool.program.path(), {"--check"});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_NE(check.out.find("Runs as root: no other user can change the directories it acts in"),
              std::string::npos)
        << check.out;
    ProgramResult result = run_kelpie(spool.program.path());
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(read_file(spool.move + "/STRAY.PKT"), "stray\n");
  }
}

// A file system that keeps no POSIX ACL answers their read with ENOTSUP.
// Where its permission bits are all the rights there are (ext4 without acl,
// vfat, tmpfs, proc) they tell who may write; where a server or daemon
// keeps rights of its own (NFSv4, SMB, AFS, FUSE, 9P) nobody here can tell.
TEST(RightsBeyondModeBits, FileSystemsByType) {
  const struct {
    const char* what;
    std::uint64_t type;
    bool beyond;
  } cases[] = {
      {"NFS", NFS_SUPER_MAGIC, true},
      {"CIFS", CIFS_SUPER_MAGIC, true},
      {"SMB2", SMB2_SUPER_MAGIC, true},
      {"SMB", SMB_SUPER_MAGIC, true},
      {"AFS", AFS_SUPER_MAGIC, true},
      {"kAFS", AFS_FS_MAGIC, true},
      {"Coda", CODA_SUPER_MAGIC, true},
      {"FUSE", FUSE_SUPER_MAGIC, true},
      {"9P", V9FS_MAGIC, true},
      {"ext2/3/4", EXT4_SUPER_MAGIC, false},
      {"vfat", MSDOS_SUPER_MAGIC, false},
      {"tmpfs", TMPFS_MAGIC, false},
      {"btrfs", BTRFS_SUPER_MAGIC, false},
      {"XFS", XFS_SUPER_MAGIC, false},
      {"proc", PROC_SUPER_MAGIC, false},
      {"unknown", 0x12345678, false},
  };
  for (const auto& c : cases) EXPECT_EQ(posix_rights_beyond_mode_bits(c.type), c.beyond) << c.what;
}

// The read of a real ACL that the file system does not keep (proc): the
// bits answer, and they let no other user write.
TEST(RightsBeyondModeBits, NoAclWhereTheBitsTellIsAnsweredByThem) {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  ForeignWriter writer;
  EXPECT_EQ(posix_other_writer(fd, st, st.st_uid, writer), 0);
  EXPECT_EQ(writer.kind, ForeignWriter::none);
  close(fd);
}

// The spool's file system made to answer every ACL read with ENOTSUP, as
// one without ACLs does: its bits are read as before, on the real binary.
TEST_F(Trust, NoAclSupportOnALocalFileSystemLeavesTheBitsToTell) {
  const std::string no_acls =
      "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=getxattr,fgetxattr "
      "-e inject=getxattr,fgetxattr:error=EOPNOTSUPP";
  {
    SCOPED_TRACE("only root can change the spool: the run moves the stray");
    Spool spool;
    ProgramResult result = run_kelpie(spool.program.path(), no_acls);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(read_file(spool.move + "/STRAY.PKT"), "stray\n");
  }
  {
    SCOPED_TRACE("the mail group may write the inbound by its bits: refused");
    Spool spool;
    ASSERT_EQ(chown(spool.in.c_str(), 0, mail_uid), 0);
    chmod(spool.in.c_str(), 0775);
    ProgramResult result = run_kelpie(spool.program.path(), no_acls);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.out.find("another user can change " + spool.in + " !\nIt is writable by the group " +
                              group_name(mail_uid)),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(spool.stray_stayed());
  }
}

// The configuration decides where root's run acts, so run as root it is
// checked on the descriptor it is read through before a byte of it is read:
// one that the mail user may write by an ACL and has rewritten to name a
// directory only root may enter, and one that the mail user's link (in the
// mail user's directory, or in a sticky one) leads to a file only root may
// read. The run stops; root's file stays; the file's words never show.
TEST_F(Trust, ConfigurationIsCheckedBeforeItIsRead) {
  struct Case {
    const char* what;
    std::function<std::string(Spool&)> arrange;  // returns the configuration's path for -c
    std::function<std::string(const Spool&)> path;  // the path the refusal names
  };
  const std::vector<Case> cases = {
      {"an ACL lets the mail user rewrite it",
       [](Spool& s) {
         std::string cfg = s.program / "KELPIE.CFG";
         EXPECT_EQ(shell("setfacl -m u:65534:rw '" + cfg + "'"), 0);
         EXPECT_EQ(shell(as_mail_user + " sh -c \"printf 'OUTBOUND %s\\nINBOUND %s\\nMOVE %s\\n' '" +
                         s.out + "' '" + s.root / "hunter2-secret" + "' '" + s.move + "' >'" + cfg +
                         "'\""),
                   0);
         return cfg;
       },
       [](const Spool& s) { return s.program / "KELPIE.CFG"; }},
      {"the mail user's directory holds its link to root's file",
       [](Spool& s) {
         std::string dir = s.root / "ucfg";
         make_dirs(dir);
         EXPECT_EQ(chown(dir.c_str(), mail_uid, mail_uid), 0);
         EXPECT_EQ(shell(as_mail_user + " ln -s '" + s.root / "hunter2-secret/secret.cfg" + "' '" +
                         dir + "/KELPIE.CFG'"),
                   0);
         return dir + "/KELPIE.CFG";
       },
       [](const Spool& s) { return s.root / "ucfg"; }},
      {"a sticky directory holds the mail user's link to root's file",
       [](Spool& s) {
         std::string dir = s.root / "tmp";
         make_dirs(dir);
         chmod(dir.c_str(), 01777);
         EXPECT_EQ(shell(as_mail_user + " ln -s '" + s.root / "hunter2-secret/secret.cfg" + "' '" +
                         dir + "/KELPIE.CFG'"),
                   0);
         return dir + "/KELPIE.CFG";
       },
       [](const Spool& s) { return s.root / "tmp/KELPIE.CFG"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spool spool;
    std::string secret = spool.root / "hunter2-secret";
    write_file(secret + "/ROOTFILE", "root's\n");
    write_file(secret + "/secret.cfg", "hunter2-password\n");
    chmod((secret + "/secret.cfg").c_str(), 0600);
    chmod(secret.c_str(), 0700);
    std::string config = c.arrange(spool);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-c", config}, {"-c", config, "--check"}}) {
      ProgramResult result = run_kelpie_args(spool.program.path(), args);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_NE(result.out.find("\nError: Kelpie runs as root, and another user can change " +
                                c.path(spool) + " !\n"),
                std::string::npos)
          << result.out << result.err;
      EXPECT_EQ((result.out + result.err).find("hunter2"), std::string::npos) << result.out << result.err;
      EXPECT_EQ(list_dir(secret), (std::vector<std::string>{"ROOTFILE", "secret.cfg"}));
      EXPECT_TRUE(list_dir(spool.move).empty());
    }
  }
}

// The directory checked is the directory held, locked and acted in: the
// mail user, whom an ACL entry of the spool (for the user, or for its group)
// lets write it, waits with inotify for the run to open the inbound and
// swaps it for a link to a directory only root may enter (or swaps it as
// the run opens the spool above it). The run refuses the spool before it
// opens anything there; root's files never move and nothing goes into
// root's directory.
TEST_F(Trust, PathSwappedWhenTheRunOpensItLeadsNowhere) {
  struct Case {
    const char* what;
    std::function<void(Spool&)> arrange;
    std::function<std::string(const Spool&)> watched;
  };
  const std::vector<Case> cases = {
      {"the mail user's ACL entry",
       [](Spool& s) { ASSERT_EQ(shell("setfacl -m u:65534:rwx '" + s.spool + "'"), 0); },
       [](const Spool& s) { return s.in; }},
      {"the mail group's ACL entry",
       [](Spool& s) { ASSERT_EQ(shell("setfacl -m g:65534:rwx '" + s.spool + "'"), 0); },
       [](const Spool& s) { return s.in; }},
      // The swap comes as the run opens the spool on its way to the inbound.
      {"the mail user's ACL entry, the spool watched",
       [](Spool& s) { ASSERT_EQ(shell("setfacl -m u:65534:rwx '" + s.spool + "'"), 0); },
       [](const Spool& s) { return s.spool; }},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(c.what + std::string(", round ") + std::to_string(round));
      Spool spool;
      std::string secret = spool.root / "secret";
      write_file(secret + "/ROOTFILE.PKT", "root's\n");
      chmod(secret.c_str(), 0700);
      // The spool holds only the inbound: the run's first open of the
      // watched directory is the check of INBOUND.
      std::string elsewhere = spool.root / "elsewhere";
      make_dirs(elsewhere + "/out");
      make_dirs(elsewhere + "/move");
      write_file(spool.program / "KELPIE.CFG", "OUTBOUND " + elsewhere + "/out\nINBOUND " + spool.in +
                                                   "\nMOVE " + elsewhere + "/move\n");
      c.arrange(spool);
      std::string ready = spool.root / "attacker/ready";
      make_dirs(spool.root / "attacker");
      ASSERT_EQ(chown((spool.root / "attacker").c_str(), mail_uid, mail_uid), 0);
      pid_t attacker = start_shell("exec " + as_mail_user + " " + SWAP_ON_OPEN + " '" + c.watched(spool) +
                                   "' 1 '" + spool.in + "' '" + secret + "' '" + ready + "' >/dev/null");
      for (int wait = 0; wait < 500 && !exists(ready); ++wait) usleep(10000);
      ASSERT_TRUE(exists(ready)) << "the attacker's watch did not stand";
      ProgramResult result = run_kelpie(spool.program.path());
      kill(attacker, SIGKILL);  // an attacker still waiting has lost
      waitpid(attacker, nullptr, 0);
      EXPECT_EQ(result.exit_code, 1) << result.out;
      EXPECT_EQ(list_dir(secret), std::vector<std::string>{"ROOTFILE.PKT"});
      EXPECT_EQ(read_file(secret + "/ROOTFILE.PKT"), "root's\n");
      EXPECT_TRUE(list_dir(elsewhere + "/move").empty());
    }
  }
}

// Below OUTBOUND a symbolic link is followed only when root or the run's user
// owns it, and so is every link its target leads through: the mail user's
// link in its own point directory, to a directory or a flow file only root
// may read (whose flow file names VICTIM.PKT), or to "/", is not read. The
// run does not stop, logs the link, and moves nothing while it cannot know
// what the link would name; nothing tells what root's flow file holds. The
// same target through root's own link is read.
TEST_F(Trust, OutboundLinkOfAnotherUserIsNotFollowed) {
  struct Case {
    const char* what;
    std::string link;    // in the point directory
    std::string target;  // relative to the test's root directory; "/" as it is
    bool roots_link;
  };
  const std::vector<Case> cases = {
      {"the mail user's link to root's directory", "secret", "secret", false},
      {"the mail user's link to root's flow file", "secret.flo", "secret/secret.flo", false},
      {"the mail user's link to /", "everything", "/", false},
      {"root's link to a link of the mail user's", "via", "mail/secret", true},
      {"root's own link to root's directory", "secret", "secret", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spool spool;
    write_file(spool.in + "/VICTIM.PKT", "victim\n");
    std::string secret = spool.root / "secret";
    write_file(secret + "/secret.flo", "^" + spool.in + "/VICTIM.PKT\n");
    chmod(secret.c_str(), 0700);
    std::string point = spool.out + "/00010002.pnt";
    make_dirs(point);
    make_dirs(spool.root / "mail");
    ASSERT_EQ(shell("chown 65534:65534 '" + point + "' '" + spool.root / "mail" + "'"), 0);
    ASSERT_EQ(shell(as_mail_user + " ln -s '" + secret + "' '" + spool.root / "mail/secret" + "'"), 0);
    std::string target = c.target == "/" ? c.target : spool.root / c.target;
    std::string link = point + "/" + c.link;
    ASSERT_EQ(shell((c.roots_link ? "" : as_mail_user + " ") + "ln -s '" + target + "' '" + link + "'"), 0);
    ProgramResult result = run_kelpie(spool.program.path());
    EXPECT_EQ(result.exit_code, 0) << result.out;
    std::string log = read_file(spool.program / "KELPIE.OUT");
    EXPECT_EQ(read_file(spool.in + "/VICTIM.PKT"), "victim\n");
    if (c.roots_link && c.target == "secret") {
      EXPECT_NE(log.find("File found in .?LO File!"), std::string::npos) << log;
      EXPECT_EQ(read_file(spool.move + "/STRAY.PKT"), "stray\n");
      continue;
    }
    std::string shown = c.roots_link ? point + "/via/" : link + (c.link.ends_with(".flo") ? "" : "/");
    expect_unread(spool, log,
                  "Not read: " + shown + ": a symbolic link owned by user 65534, neither root nor the user Kelpie runs as",
                  "A link in the outbound that is not followed may name it, it stays!");
    EXPECT_NE(result.out.find(", 2 failed"), std::string::npos) << result.out;
  }
}

// Below OUTBOUND a run as root reads nothing that the owner of the directory
// it lies in could not read: in the mail user's point directory, a flow file
// of root's that only root may read (as one renamed in there from another of
// the mail user's directories), or a directory of root's that only root may
// enter, is not read, and nothing tells what it holds; the run goes on and
// what it could name stays. What the mail user may read (as its owner, in
// its group, by an ACL entry) is read; an ACL entry or mask that takes the
// read away withholds it.
TEST_F(Trust, OutboundEntryItsDirectorysOwnerCannotReadIsNotRead) {
  struct Case {
    const char* what;
    std::string entry;  // in the point directory, holding or naming VICTIM.PKT
    bool directory;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string acl;  // for setfacl -m, or none
    bool read;
  };
  const std::vector<Case> cases = {
      {"root's flow file only root may read", "secret.flo", false, 0, 0, 0600, "", false},
      {"root's directory only root may enter", "secret", true, 0, 0, 0700, "", false},
      {"root's flow file that every user may read", "secret.flo", false, 0, 0, 0644, "", true},
      {"the mail user's own flow file", "secret.flo", false, mail_uid, mail_uid, 0600, "", true},
      {"root's flow file that the mail user's group may read", "secret.flo", false, 0, mail_uid, 0640, "", true},
      {"root's flow file whose ACL lets the mail user read it", "secret.flo", false, 0, 0, 0600, "u:65534:r", true},
      {"root's flow file whose ACL denies the mail user alone", "secret.flo", false, 0, 0, 0644, "u:65534:-", false},
      {"root's flow file whose ACL mask takes the group's read", "secret.flo", false, 0, mail_uid, 0640,
       "g::r,m::-", false},
      // One matching group entry must give both: the owning group's enter
      // and a named group's read do not add up.
      {"root's directory whose group entries each give a part", "secret", true, 0, mail_uid, 0710,
       "g:65534:r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spool spool;
    write_file(spool.in + "/VICTIM.PKT", "victim\n");
    std::string point = spool.out + "/00010002.pnt";
    make_dirs(point);
    std::string entry = point + "/" + c.entry;
    std::string flow = c.directory ? entry + "/secret.flo" : entry;
    write_file(flow, "^" + spool.in + "/VICTIM.PKT\n");
    ASSERT_EQ(chown(entry.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(entry.c_str(), c.mode), 0);
    if (!c.acl.empty()) {
      ASSERT_EQ(shell("setfacl -m " + c.acl + " '" + entry + "'"), 0);
    }
    ASSERT_EQ(chown(point.c_str(), mail_uid, mail_uid), 0);
    ProgramResult result = run_kelpie(spool.program.path());
    EXPECT_EQ(result.exit_code, 0) << result.out;
    std::string log = read_file(spool.program / "KELPIE.OUT");
    EXPECT_EQ(read_file(spool.in + "/VICTIM.PKT"), "victim\n");
    if (c.read) {
      EXPECT_NE(log.find("File found in .?LO File!"), std::string::npos) << log;
      EXPECT_EQ(read_file(spool.move + "/STRAY.PKT"), "stray\n");
      continue;
    }
    expect_unread(spool, log,
                  "Not read: " + entry + (c.directory ? "/" : "") +
                      ": user 65534, who owns the directory it lies in, could not read it",
                  "A file or directory of the outbound that is not read may name it, it stays!");
  }
}

// --user drops root for the mail user before anything is read: the run over
// the mail user's spool goes ahead, and a link the mail user planted leads
// only where the mail user may go.
TEST_F(Trust, RunAsTheSpoolsUserWithUser) {
  for (const std::string& user : {user_name(mail_uid), std::to_string(mail_uid)}) {
    SCOPED_TRACE(user);
    Spool spool;
    spool.configure("LOGFILE " + spool.spool + "/kelpie.log\n");
    spool.give_to_mail_user();
    ProgramResult result = run_kelpie_args(spool.program.path(), {"--user", user});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(read_file(spool.move + "/STRAY.PKT"), "stray\n");
    struct stat st;
    ASSERT_EQ(stat((spool.spool + "/kelpie.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, mail_uid) << "the log is written by the mail user";
  }

  // MOVE replaced by the mail user's link to a directory only root may enter.
  Spool spool;
  spool.configure("LOGFILE " + spool.spool + "/kelpie.log\n");
  std::string secret = spool.root / "secret";
  write_file(secret + "/passwd", "root's\n");
  ASSERT_EQ(chmod(secret.c_str(), 0700), 0);
  ASSERT_EQ(shell("rmdir '" + spool.move + "' && ln -s '" + secret + "' '" + spool.move + "'"), 0);
  spool.give_to_mail_user();
  ProgramResult result = run_kelpie_args(spool.program.path(), {"-u", user_name(mail_uid)});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(list_dir(secret), std::vector<std::string>{"passwd"});
  EXPECT_EQ(read_file(secret + "/passwd"), "root's\n");
  EXPECT_EQ(read_file(spool.in + "/STRAY.PKT"), "stray\n");
  EXPECT_NE(read_file(spool.spool + "/kelpie.log").find("error: return code = 13"),
            std::string::npos);
}

// --user that cannot be done stops before anything is read.
TEST_F(Trust, UserThatCannotBeBecome) {
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--user", "no-such-user-here"}, "", "kelpie: --user: no such user: no-such-user-here\n"},
      {{"--user=" + user_name(mail_uid)}, as_mail_user,
       "kelpie: --user needs root: only root can become another user\n"},
      {{"--user"}, "", "kelpie: option --user needs a user name\nTry 'kelpie --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Spool spool;
    spool.give_to_mail_user();
    ProgramResult result = run_kelpie_args(spool.program.path(), c.args, c.prefix);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(spool.stray_stayed());
    EXPECT_FALSE(exists(spool.program / "KELPIE.OUT"));
  }
}

// Attack 5: the log replaced by a symbolic link, to a file of root's or to
// nowhere. The run refuses the log, and the link's target keeps its bytes or
// is never made.
TEST_F(Trust, LogThatIsASymbolicLinkIsRefused) {
  struct Case {
    const char* what;
    bool target_exists;
    bool as_mail_user;
  };
  for (const Case& c : {Case{"to root's file", true, false}, Case{"dangling", false, false},
                        Case{"dangling, run with --user", false, true}}) {
    SCOPED_TRACE(c.what);
    Spool spool;
    std::string log_dir = c.as_mail_user ? spool.spool : spool.program.path();
    std::string log = log_dir + "/kelpie.log";
    std::string target = spool.root / "profile";
    if (c.target_exists) write_file(target, "root's own\n");
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    spool.configure("LOGFILE " + log + "\n");
    if (c.as_mail_user) {
      spool.give_to_mail_user();
      chmod(spool.root.path().c_str(), 0777);  // the mail user could make the target here
    }
    ProgramResult result = run_kelpie_args(
        spool.program.path(), c.as_mail_user ? std::vector<std::string>{"--user", "65534"}
                                             : std::vector<std::string>{});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "Error while writing the Kelpielogfile\n" + log +
                              ": it is a symbolic link, and a link is never followed\n");
    EXPECT_EQ(exists(target), c.target_exists);
    if (c.target_exists) {
      EXPECT_EQ(read_file(target), "root's own\n");
    }
    EXPECT_TRUE(spool.stray_stayed());
  }
}

// Attack 7: the mail user holds a flock on the inbound directory itself.
// Kelpie's lock lies elsewhere, where only the run's user can open it: the
// run and the dry run go ahead.
TEST_F(Trust, FlockOnTheInboundByAnotherUserBlocksNoRun) {
  Spool spool;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    if (setgroups(0, nullptr) != 0 || setgid(mail_uid) != 0 || setuid(mail_uid) != 0) _exit(1);
    int fd = open(spool.in.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the mail user could not lock the inbound";
  close(ready[0]);
  ProgramResult dry = run_kelpie_args(spool.program.path(), {"--dry-run"});
  ProgramResult run = run_kelpie(spool.program.path());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(dry.exit_code, 0) << dry.out;
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(read_file(spool.move + "/STRAY.PKT"), "stray\n");
}

// Attack 8: a NUL inside an INBOUND word would cut the path short, to a
// directory that exists: the configuration is refused as unreadable and
// nothing is renamed, in a run and in --check.
TEST_F(Trust, NulInADirectoryWordIsAReadError) {
  Spool spool;
  ASSERT_EQ(shell("printf 'OUTBOUND %s\\nINBOUND %s\\000x\\nMOVE %s\\n' '" + spool.out + "' '" +
                  spool.in + "' '" + spool.move + "' >'" + spool.program / "KELPIE.CFG" + "'"),
            0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--check"}}) {
    ProgramResult result = run_kelpie_args(spool.program.path(), args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error while reading the Configfile\n" + spool.program / "KELPIE.CFG" +
                              ": line 2: INBOUND " + spool.in + "\\x00x holds a control character\n");
    EXPECT_EQ(result.out.find("Nothing was touched"), std::string::npos);
    EXPECT_TRUE(spool.stray_stayed());
    EXPECT_EQ(list_dir(spool.spool), (std::vector<std::string>{"in", "move", "out"}));
  }
}

// Attack 9: a name with a C1 control byte (0x9B starts an escape sequence
// on an 8-bit terminal) and a byte that is no UTF-8 goes out as "\xNN" in
// the log, in --check and in the plain text; a UTF-8 name stays readable.
TEST_F(Trust, C1AndInvalidBytesInNamesGoOutAsHex) {
  Spool spool;
  const std::string hostile = "EVIL\x9b" "2J\xff.PKT", shown = "EVIL\\x9b2J\\xff.PKT";
  const std::string utf8 = "CAF\xc3\x89.PKT";
  write_file(spool.in + "/" + hostile, "x");
  write_file(spool.in + "/" + utf8, "x");
  const std::string outbound = spool.spool + "/out\x9b" "1";  // the banner and --check name it
  make_dirs(outbound);
  write_file(spool.program / "KELPIE.CFG", "OUTBOUND " + outbound + "\nINBOUND " + spool.in +
                                               "\nMOVE " + spool.move + "\n");
  write_file(spool.program / "KELPIE.EXC", "CAF*\n");

  ProgramResult check = run_kelpie_args(spool.program.path(), {"--check"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_NE(check.out.find("exceptions there now: " + utf8 + "\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("Inbound " + spool.in + "/: 3 files"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("Outbound " + spool.spool + "/out\\x9b1/: "), std::string::npos) << check.out;

  ProgramResult run = run_kelpie(spool.program.path());
  EXPECT_EQ(run.exit_code, 0) << run.out;
  std::string log = read_file(spool.program / "KELPIE.OUT");
  EXPECT_NE(log.find("##File in Inbound : " + shown + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("##File in Inbound : " + utf8 + "\n"), std::string::npos) << log;
  EXPECT_NE(run.out.find("Outbounddirectory to use:  " + spool.spool + "/out\\x9b1/\n"),
            std::string::npos)
      << run.out;
  for (const std::string& text : {check.out, check.err, run.out, run.err, log}) {
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte != 0x9b && byte != 0xff) << "a raw byte went out in: " << text;
    }
  }
  EXPECT_TRUE(exists(spool.move + "/" + hostile));
}

}  // namespace
}  // namespace kelpie::test

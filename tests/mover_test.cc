#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "mover_support.h"
#ifndef _WIN32
#include "platform/posix_files.h"
#endif
#include "scan/mover.h"
#include "support.h"

namespace kelpie::test {
namespace {

using Lines = std::vector<std::string>;

const std::string hint = "Perhaps file with same name exists!";
#ifdef _WIN32
// The line of a rename refused because the name is taken.
const std::string taken = "DosMove error: return code = 183";  // ERROR_ALREADY_EXISTS
// The names after a file replaced one in another case. Wine keeps the case
// of the name it replaces; on Windows both spellings are the one name.
const Lines replaced_in_another_case = {"abc.pkt"};
#else
const std::string taken = "DosMove error: return code = 17";  // EEXIST
const Lines replaced_in_another_case = {"ABC.PKT"};
#endif
const std::string overwriting = "Filename already exists in movedir.OVERWRITING";

#ifndef _WIN32
// The line after a move error whose code is not a taken name.
std::string reason(int code) { return "Reason: " + error_text(code); }

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Compares device numbers only. A bind mount passes this check although a rename across it fails
// with EXDEV.
bool same_device(const std::string& a, const std::string& b) {
  return stat_of(a).st_dev == stat_of(b).st_dev;
}

// Bytes that differ from position to position, so that a copy cut short or
// shifted shows.
std::string pattern_bytes(std::size_t size) {
  // Multiplying by an odd number gives 256 different bytes in a row, and i / 251 keeps the next
  // 256 from repeating them: position 0 holds 0, position 256 holds 0 + 1 = 1.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

void set_mtime(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
#endif

// An inbound directory and a move directory, each below its own base (so
// that a test can put them on different file systems), and a run that logs
// plain lines.
struct Node {
  // Joining a root with an empty name yields the path with its closing slash, so tests can append
  // a file name directly. An empty base leaves the directory in the default temp place.
  explicit Node(const std::string& in_base = "", const std::string& move_base = "")
      : in_root(in_base), move_root(move_base), in(in_root / ""), move(move_root / "") {
    log_to(t.run, log_dir / "log");
  }
  Lines log() const { return log_lines(log_dir / "log"); }

  // The roots must be declared before the paths built from them, as members are initialised in
  // this order. The log has a directory of its own, so it never shows up in the listings the tests
  // compare.
  TempDir in_root, move_root, log_dir;
  std::string in, move;  // each ends in '/'
  TestRun t;
};

// One row: what stands in both directories before the move, and the return code, log and move
// directory expected after it.
struct SameDiskCase {
  const char* what;
  std::string source_name;
  std::string existing;  // a name in the move directory, or empty
  bool existing_is_directory;
  bool overwrite;
  int result;
  Lines log;
  Lines move_listing;
};

const SameDiskCase same_disk_cases[] = {
    {"no target, overwrite on", "abc.pkt", "", false, true, 0, {}, {"ABC.PKT"}},
    {"no target, overwrite off", "abc.pkt", "", false, false, 0, {}, {"ABC.PKT"}},
    {"target in another case, overwrite on", "abc.pkt", "abc.pkt", false, true, 0, {overwriting},
     replaced_in_another_case},
    {"target of the same name, overwrite on", "abc.pkt", "ABC.PKT", false, true, 0, {overwriting},
     {"ABC.PKT"}},
    {"target in another case, overwrite off", "abc.pkt", "abc.pkt", false, false, 1, {taken, hint},
     {"abc.pkt"}},
    {"a directory of the name is not deleted", "abc.pkt", "ABC.PKT", true, true, 1, {taken, hint},
     {"ABC.PKT"}},
#ifndef _WIN32  // '?' is no character of a Windows name
    {"a wildcard in the name picks out no other file", "a?c.pkt", "abc.pkt", false, true, 0, {},
     {"A?C.PKT", "abc.pkt"}},
#endif
};

TEST(MoveFile, OnOneFileSystemRenamesAndNeverReplaces) {
  for (const SameDiskCase& c : same_disk_cases) {
    SCOPED_TRACE(c.what);
    Node node;
    write_file(node.in + c.source_name, "new");
    if (c.existing_is_directory) make_dirs(node.move + c.existing);
    else if (!c.existing.empty()) write_file(node.move + c.existing, "old");
    node.t.run.settings.overwrite = c.overwrite;
    // The target is the source name with ASCII letters raised, so a?c.pkt becomes A?C.PKT; the
    // mover is handed the finished name.
    std::string target_name = c.source_name;
    for (char& ch : target_name) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }

    EXPECT_EQ(move_file(node.t.run, node.in + c.source_name, node.move + target_name), c.result);

    EXPECT_EQ(node.log(), c.log);
    EXPECT_EQ(list_dir(node.move), c.move_listing);
    if (c.result == 0) {
      EXPECT_EQ(read_file(node.move + target_name), "new");
      EXPECT_EQ(list_dir(node.in), Lines{});
    } else {
      EXPECT_EQ(read_file(node.in + c.source_name), "new");
      // A directory cannot be read back as a file; that it survived is shown by the listing
      // compared above.
      if (!c.existing_is_directory) {
        EXPECT_EQ(read_file(node.move + c.existing), "old");
      }
    }
  }
}

// When the "existing target" is the source itself, deleting it would delete
// the only copy of the file: it stays, and the refused rename is reported.
TEST(MoveFile, NeverDeletesTheSourceAsItsOwnTarget) {
  for (const char* target_name : {"ABC.PKT", "abc.pkt"}) {
    SCOPED_TRACE(target_name);
    Node node;
    write_file(node.in + "abc.pkt", "only copy");
    node.t.run.settings.overwrite = true;

    EXPECT_EQ(move_file(node.t.run, node.in + "abc.pkt", node.in + target_name), 1);

    EXPECT_EQ(node.log(), (Lines{overwriting, taken, hint}));
    EXPECT_EQ(list_dir(node.in), Lines{"abc.pkt"});
    EXPECT_EQ(read_file(node.in + "abc.pkt"), "only copy");
  }
}

// Whether the older file lies in an inbound cannot be told when an inbound
// cannot be examined: it may still be queued, so it is not replaced.
TEST(MoveFile, AnInboundThatCannotBeExaminedKeepsTheOlderFile) {
  Node node;
  write_file(node.in + "abc.pkt", "new");
  write_file(node.move + "ABC.PKT", "old");
  node.t.run.settings.overwrite = true;
  node.t.run.settings.inbound_dirs = {node.in, node.in + "gone/"};

  EXPECT_EQ(move_file(node.t.run, node.in + "abc.pkt", node.move + "ABC.PKT"), 1);

  EXPECT_EQ(node.log(), (Lines{overwriting, taken, hint}));
  EXPECT_EQ(read_file(node.move + "ABC.PKT"), "old");
  EXPECT_EQ(read_file(node.in + "abc.pkt"), "new");
}

#ifndef _WIN32  // the POSIX mover: other file systems, leases, owners, FIFOs
struct OtherDiskCase {
  const char* what;
  std::string existing;  // a name in the move directory, or empty
  bool overwrite;
  int result;
  Lines log;
  Lines move_listing;
};

// The refusal carries the same code 17 as on one file system, but is reported as DosCopy, since
// the failing step is the copy.
const OtherDiskCase other_disk_cases[] = {
    {"no target", "", false, 0, {}, {"ABC.PKT"}},
    {"target in another case, overwrite off", "abc.pkt", false, 1,
     {"DosCopy error: return code = 17", hint}, {"abc.pkt"}},
    {"target in another case, overwrite on", "abc.pkt", true, 0, {overwriting}, {"ABC.PKT"}},
    {"target of the same name, overwrite on", "ABC.PKT", true, 0, {overwriting}, {"ABC.PKT"}},
};

// A file that another process holds open for writing (a mailer still
// receiving it) is not moved, on one file system or across two.
TEST(MoveFile, FileOpenForWritingStays) {
  for (bool across : {false, true}) {
    SCOPED_TRACE(across ? "across file systems" : "one file system");
    Node node(across ? "/dev/shm" : "");
    write_file(node.in + "abc.pkt", "still coming");
    write_file(node.move + "ABC.PKT", "old");
    int writer = open((node.in + "abc.pkt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    EXPECT_EQ(move_file(node.t.run, node.in + "abc.pkt", node.move + "ABC.PKT"), 1);
    ASSERT_EQ(write(writer, " and more", 9), 9);
    close(writer);

    const char* call = across && !same_device(node.in, node.move) ? "DosCopy" : "DosMove";
    EXPECT_EQ(node.log(), (Lines{overwriting, std::string(call) + " error: return code = 11", reason(11)}));
    EXPECT_EQ(list_dir(node.in), Lines{"abc.pkt"});
    EXPECT_EQ(read_file(node.in + "abc.pkt"), "still coming and more");
    EXPECT_EQ(read_file(node.move + "ABC.PKT"), "old") << "the older file is untouched";
  }
}

// Run as root, a copy keeps the owner and group of the file the mailer left,
// so that the mailer's user can still read it in the move directory.
TEST(MoveFile, CopyByRootKeepsOwnerAndGroup) {
  // Only root may give a file to another user, which the chown below needs.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Node node("/dev/shm");
  if (same_device(node.in, node.move)) GTEST_SKIP() << "/dev/shm and the temp dir share a device";
  std::string source = node.in + "abc.pkt";
  write_file(source, "data");
  ASSERT_EQ(chown(source.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(source.c_str(), 0640), 0);

  EXPECT_EQ(move_file(node.t.run, source, node.move + "ABC.PKT"), 0);

  struct stat copy = stat_of(node.move + "ABC.PKT");
  EXPECT_EQ(copy.st_uid, 65534u);
  EXPECT_EQ(copy.st_gid, 65534u);
  EXPECT_EQ(copy.st_mode & 07777, 0640u);
}

TEST(MoveFile, AcrossFileSystemsCopiesThenDeletes) {
  for (const OtherDiskCase& c : other_disk_cases) {
    SCOPED_TRACE(c.what);
    Node node("/dev/shm");
    if (same_device(node.in, node.move)) GTEST_SKIP() << "/dev/shm and the temp dir share a device";
    std::string content = pattern_bytes(300000);
    std::string source = node.in + "abc.pkt";
    write_file(source, content);
    // 04640 is the set-user-id bit on top of 0640; the copy must come out as plain 0640.
    ASSERT_EQ(chmod(source.c_str(), 04640), 0);
    // Set after the content is written, as writing would bring the time back to now.
    set_mtime(source, 822000000);
    if (!c.existing.empty()) write_file(node.move + c.existing, "old");
    node.t.run.settings.overwrite = c.overwrite;

    EXPECT_EQ(move_file(node.t.run, source, node.move + "ABC.PKT"), c.result);

    EXPECT_EQ(node.log(), c.log);
    EXPECT_EQ(list_dir(node.move), c.move_listing) << "no partial or temporary copy is left";
    if (c.result == 0) {
      EXPECT_TRUE(read_file(node.move + "ABC.PKT") == content) << "the copy differs";
      struct stat copy = stat_of(node.move + "ABC.PKT");
      EXPECT_EQ(copy.st_mode & 07777, 0640u) << "permission bits kept, set-id bits never";
      EXPECT_EQ(copy.st_mtime, 822000000);
      EXPECT_FALSE(exists(source));
    } else {
      EXPECT_TRUE(read_file(source) == content) << "the source changed";
      EXPECT_EQ(read_file(node.move + c.existing), "old");
    }
  }
}

// A file system whose rename always crosses devices (as between bind mounts)
// and whose copy lets a test act inside it.
class HookedCopyFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  CopyHooks hooks;
  Status rename_file(DirHandle&, const std::string&, DirHandle&, const std::string&,
                     const std::string&) override {
    return Status::of(EXDEV);
  }
  Status copy_steps(DirHandle& from_dir, const std::string& from, DirHandle& to_dir, const std::string& to,
                    const std::string& older, std::unique_ptr<CopySteps>& steps) override {
    Status made = ForwardingFileSystem::copy_steps(from_dir, from, to_dir, to, older, steps);
    if (made.ok()) steps = std::make_unique<HookedCopySteps>(std::move(steps), hooks);
    return made;
  }
};

// A run over HookedCopyFileSystem that logs plain lines.
struct HookedRun {
  // The members are built in the order of their declaration below: the real file system before the
  // one that forwards to it, terminal and clock before the console, and the run last, as it takes
  // all of these.
  HookedRun() : real(make_system_file_system()), fs(*real), console(terminal, clock), run(fs, clock, console) {
    log_to(run, logs / "log");
  }
  Lines log() const { return log_lines(logs / "log"); }

  TempDir logs;
  std::unique_ptr<FileSystem> real;
  HookedCopyFileSystem fs;
  RecordingTerminal terminal;
  FixedClock clock;
  Console console;
  kelpie::Run run;
};

// When the source cannot be deleted after its copy was named, it goes back
// under its name; a file that took that name meanwhile is never replaced,
// and the source then keeps its private name beside it.
TEST(MoveFile, FailedDeleteAfterCopyLeavesTheFileInBothPlaces) {
  for (bool name_taken : {false, true}) {
    SCOPED_TRACE(name_taken ? "a new file took the name" : "the name is free");
    TempDir in, move;
    HookedRun h;
    write_file(in / "abc.pkt", "data");
    h.fs.hooks.before_delete = [&] {
      if (name_taken) write_file(in / "abc.pkt", "new");
      return Status::of(EACCES);
    };

    EXPECT_EQ(move_file(h.run, in / "abc.pkt", move / "ABC.PKT"), 1);

    EXPECT_EQ(h.log(), Lines{"DosDelete error: return code = 13"});
    EXPECT_EQ(read_file(move / "ABC.PKT"), "data");
    EXPECT_EQ(read_file(in / "abc.pkt"), name_taken ? "new" : "data");
    Lines listing = list_dir(in.path());
    ASSERT_EQ(listing.size(), name_taken ? 2u : 1u);
    if (name_taken) {
      EXPECT_TRUE(listing[0].starts_with(".kelpie-claim-")) << listing[0];
      EXPECT_EQ(read_file(in / listing[0]), "data");
    }
  }
}

TEST(MoveFile, SourceWrittenDuringTheCopyIsNotDeleted) {
  TempDir in, move;
  HookedRun h;
  std::string source = in / "abc.pkt";
  write_file(source, "first part");
  std::thread writer;
  h.fs.hooks.after_bytes = [&] { writer = start_writer(source, " and more", true); };

  EXPECT_EQ(move_file(h.run, source, move / "ABC.PKT"), 1);
  writer.join();

  EXPECT_EQ(h.log(), (Lines{"DosCopy error: return code = 16", reason(16)}))
      << "a rename across devices goes on to the copy without a DosMove line";
  EXPECT_EQ(list_dir(in.path()), Lines{"abc.pkt"});
  EXPECT_EQ(read_file(source), "first part and more");
  EXPECT_EQ(list_dir(move.path()), Lines{});
}

// posix_copy_file from `from` in the directory `from_dir` to `to` in
// `to_dir`, each directory opened for the call.
CopyOutcome copy_between(const std::string& from_dir, const std::string& from,
                         const std::string& to_dir, const std::string& to,
                         const CopyHooks& hooks = {}) {
  int source = open(from_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int target = open(to_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A fatal ASSERT cannot be used in a function that returns a value, hence EXPECT.
  EXPECT_GE(source, 0);
  EXPECT_GE(target, 0);
  CopyOutcome outcome = posix_copy_file(source, from, target, to, "", hooks);
  close(source);
  close(target);
  return outcome;
}

// One way to disturb the source during a copy. A change that needs a second thread leaves it in
// writer; the others finish at once and leave writer empty.
struct ChangeCase {
  const char* what;
  std::function<void(const std::string& source, std::thread& writer)> change;
  std::string source_after;  // empty: gone
};

// Writing XY over the start of abcdef gives XYcdef, still 6 bytes, so comparing sizes would miss
// it. The replaced and removed rows leave the opened file's bytes alone and change only what its
// name leads to.
const ChangeCase change_cases[] = {
    {"appended to", [](const std::string& s, std::thread& w) { w = start_writer(s, "x", true); },
     "abcdefx"},
    {"rewritten in place, same size",
     [](const std::string& s, std::thread& w) { w = start_writer(s, "XY", false); }, "XYcdef"},
    {"another file put under its name",
     [](const std::string& s, std::thread&) {
       write_file(s + ".new", "other");
       ASSERT_EQ(rename((s + ".new").c_str(), s.c_str()), 0);
     },
     "other"},
    {"removed", [](const std::string& s, std::thread&) { ASSERT_EQ(unlink(s.c_str()), 0); }, ""},
};

TEST(PosixCopy, RefusesASourceThatChangedWhileCopied) {
  for (const ChangeCase& c : change_cases) {
    SCOPED_TRACE(c.what);
    TempDir in, move;
    std::string source = in / "abc.pkt";
    write_file(source, "abcdef");
    bool named_early = true;
    std::thread writer;
    CopyHooks hooks;
    hooks.after_bytes = [&] {
      named_early = !list_dir(move.path()).empty();
      c.change(source, writer);
    };

    EXPECT_EQ(copy_between(in.path(), "abc.pkt", move.path(), "ABC.PKT", hooks).copy.code(), EBUSY);
    if (writer.joinable()) writer.join();

    EXPECT_FALSE(named_early) << "the copy has no name before it is complete";
    EXPECT_EQ(list_dir(move.path()), Lines{});
    EXPECT_EQ(list_dir(in.path()), c.source_after.empty() ? Lines{} : Lines{"abc.pkt"});
    if (!c.source_after.empty()) {
      EXPECT_EQ(read_file(source), c.source_after);
    }
  }
}

TEST(PosixCopy, RefusesAFifoWithoutWaitingForAWriter) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "abc.pkt").c_str(), 0644), 0);
  EXPECT_EQ(copy_between(dir.path(), "abc.pkt", dir.path(), "copy").copy.code(), EINVAL);
  EXPECT_EQ(list_dir(dir.path()), Lines{"abc.pkt"});
}

// Runs `script` in a mount namespace of its own; returns its exit status.
int in_private_mounts(const std::string& script) {
  // The script is wrapped in single quotes and so must hold none itself. Its mounts vanish when
  // the shell ends, so results have to be saved outside them.
  return shell("unshare -m sh -c '" + script + "' 2>/dev/null");
}

// Tries a mount of the kind the tests need; it is gone again on return, and dir is as before.
// False where the system does not permit it, and callers then skip.
bool private_mounts_work(const std::string& dir) {
  return in_private_mounts("mount -t tmpfs -o size=64k,mode=0755 tmpfs " + dir) == 0;
}

// The move has to run inside the namespace, where this process cannot see the mounts, so a
// separate program does it and writes the log to a file.
std::string probe(const std::string& from, const std::string& to, const std::string& log,
                  const std::string& overwrite) {
  return std::string(MOVER_PROBE) + " " + from + " " + to + " " + log + " " + overwrite;
}

TEST(MoveFile, CopyThatRunsOutOfSpaceLeavesNoPartialCopy) {
  TempDir dir;
  make_dirs(dir / "full");
  if (!private_mounts_work(dir / "full")) GTEST_SKIP() << "no private mount namespace here";
  std::string source = dir / "in/BIG.PKT";
  std::string content = pattern_bytes(1 << 20);
  write_file(source, content);

  int status = in_private_mounts(
      "mount -t tmpfs -o size=64k,mode=0755 tmpfs " + dir / "full" + " && { " +
      probe(source, dir / "full/BIG.PKT", dir / "log", "on") + "; echo $? > " + dir / "rc" +
      "; ls -A " + dir / "full" + " > " + dir / "listing" + "; }");

  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_file(dir / "rc"), "1\n");
  EXPECT_EQ(read_file(dir / "listing"), "") << "the partial copy is gone";
  EXPECT_EQ(log_lines(dir / "log"), (Lines{"DosCopy error: return code = 28", reason(28)}));
  EXPECT_TRUE(read_file(source) == content) << "the source changed";
}

// A bind mount shares its device with the original, yet the system refuses
// to rename across it.
TEST(MoveFile, AcrossABindMount) {
  struct Case {
    const char* what;
    bool bind_inbound;  // else the move directory is bound
    int result;
    Lines log;
  };
  const Case cases[] = {
      {"rename refused with EXDEV: copied, no DosMove line", false, 0, {}},
      {"the inbound itself seen through the mount is never deleted", true, 1,
       {overwriting, "DosMove error: return code = 17", hint}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_dirs(dir / "in");
    make_dirs(dir / "move");
    make_dirs(dir / "bound");
    if (!private_mounts_work(dir / "bound")) GTEST_SKIP() << "no private mount namespace here";
    write_file(dir / "in/abc.pkt", "only copy");
    std::string bound_dir = c.bind_inbound ? dir / "in" : dir / "move";

    int status = in_private_mounts("mount --bind " + bound_dir + " " + dir / "bound" + " && { " +
                                   probe(dir / "in/abc.pkt", dir / "bound/ABC.PKT", dir / "log",
                                         "on") +
                                   "; echo $? > " + dir / "rc" + "; }");

    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_file(dir / "rc"), std::to_string(c.result) + "\n");
    EXPECT_EQ(log_lines(dir / "log"), c.log);
    if (c.bind_inbound) {
      EXPECT_EQ(read_file(dir / "in/abc.pkt"), "only copy");
    } else {
      EXPECT_EQ(list_dir(dir / "in"), Lines{});
      EXPECT_EQ(read_file(dir / "move/ABC.PKT"), "only copy");
    }
  }
}

#endif

}  // namespace
}  // namespace kelpie::test

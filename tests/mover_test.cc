#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "mover_support.h"
#include "platform/posix_files.h"
#include "scan/mover.h"
#include "support.h"

namespace kelpie::test {
namespace {

using Lines = std::vector<std::string>;

const std::string hint = "Perhaps file with same name exists!";
const std::string overwriting = "Filename already exists in movedir.OVERWRITING";

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

bool same_device(const std::string& a, const std::string& b) {
  return stat_of(a).st_dev == stat_of(b).st_dev;
}

// Bytes that differ from position to position, so that a copy cut short or
// shifted shows.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

void set_mtime(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// An inbound directory and a move directory, each below its own base (so
// that a test can put them on different file systems), and a run that logs
// plain lines.
struct Node {
  explicit Node(const std::string& in_base = "", const std::string& move_base = "")
      : in_root(in_base), move_root(move_base), in(in_root / ""), move(move_root / "") {
    log_to(t.run, log_dir / "log");
  }
  Lines log() const { return log_lines(log_dir / "log"); }

  TempDir in_root, move_root, log_dir;
  std::string in, move;  // each ends in '/'
  TestRun t;
};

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
     {"ABC.PKT"}},
    {"target in another case, overwrite off", "abc.pkt", "abc.pkt", false, false, 1,
     {"DosMove error: return code = 17", hint}, {"abc.pkt"}},
    {"a directory of the name is not deleted", "abc.pkt", "ABC.PKT", true, true, 1,
     {"DosMove error: return code = 17", hint}, {"ABC.PKT"}},
    {"a wildcard in the name picks out no other file", "a?c.pkt", "abc.pkt", false, true, 0, {},
     {"A?C.PKT", "abc.pkt"}},
};

TEST(MoveFile, OnOneFileSystemRenamesAndNeverReplaces) {
  for (const SameDiskCase& c : same_disk_cases) {
    SCOPED_TRACE(c.what);
    Node node;
    write_file(node.in + c.source_name, "new");
    if (c.existing_is_directory) make_dirs(node.move + c.existing);
    else if (!c.existing.empty()) write_file(node.move + c.existing, "old");
    node.t.run.settings.overwrite = c.overwrite;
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

    EXPECT_EQ(node.log(), (Lines{overwriting, "DosMove error: return code = 17", hint}));
    EXPECT_EQ(list_dir(node.in), Lines{"abc.pkt"});
    EXPECT_EQ(read_file(node.in + "abc.pkt"), "only copy");
  }
}

struct OtherDiskCase {
  const char* what;
  bool existing;  // abc.pkt in the move directory
  bool overwrite;
  int result;
  Lines log;
  Lines move_listing;
};

const OtherDiskCase other_disk_cases[] = {
    {"no target", false, false, 0, {}, {"ABC.PKT"}},
    {"target in another case, overwrite off", true, false, 1,
     {"DosCopy error: return code = 17", hint}, {"abc.pkt"}},
    {"target in another case, overwrite on", true, true, 0, {overwriting}, {"ABC.PKT"}},
};

TEST(MoveFile, AcrossFileSystemsCopiesThenDeletes) {
  for (const OtherDiskCase& c : other_disk_cases) {
    SCOPED_TRACE(c.what);
    Node node("/dev/shm");
    if (same_device(node.in, node.move)) GTEST_SKIP() << "/dev/shm and the temp dir share a device";
    std::string content = pattern_bytes(300000);
    std::string source = node.in + "abc.pkt";
    write_file(source, content);
    ASSERT_EQ(chmod(source.c_str(), 04640), 0);
    set_mtime(source, 822000000);
    if (c.existing) write_file(node.move + "abc.pkt", "old");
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
      EXPECT_EQ(read_file(node.move + "abc.pkt"), "old");
    }
  }
}

TEST(MoveFile, FailedDeleteAfterCopyLeavesTheFileInBothPlaces) {
  Node node("/dev/shm");
  if (same_device(node.in, node.move)) GTEST_SKIP() << "/dev/shm and the temp dir share a device";
  write_file(node.in + "abc.pkt", "data");
  node.t.fs.on_remove = [](const std::string&) { return EACCES; };

  EXPECT_EQ(move_file(node.t.run, node.in + "abc.pkt", node.move + "ABC.PKT"), 1);

  EXPECT_EQ(node.log(), Lines{"DosDelete error: return code = 13"});
  EXPECT_EQ(read_file(node.in + "abc.pkt"), "data");
  EXPECT_EQ(read_file(node.move + "ABC.PKT"), "data");
}

// A file system whose rename always crosses devices (as between bind mounts)
// and whose copy lets a test act once the bytes are copied.
class HookedCopyFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::function<void()> after_bytes;
  int rename_no_replace(const std::string&, const std::string&) override { return EXDEV; }
  int copy_no_replace(const std::string& from, const std::string& to) override {
    return posix_copy_no_replace(from, to, after_bytes);
  }
};

TEST(MoveFile, SourceWrittenDuringTheCopyIsNotDeleted) {
  TempDir in, move, logs;
  std::unique_ptr<FileSystem> real = make_system_file_system();
  HookedCopyFileSystem fs(*real);
  RecordingTerminal terminal;
  FixedClock clock;
  Console console(terminal, clock);
  kelpie::Run run(fs, clock, console);
  log_to(run, logs / "log");
  std::string source = in / "abc.pkt";
  write_file(source, "first part");
  fs.after_bytes = [&] { shell("printf ' and more' >> '" + source + "'"); };

  EXPECT_EQ(move_file(run, source, move / "ABC.PKT"), 1);

  EXPECT_EQ(log_lines(logs / "log"), (Lines{"DosCopy error: return code = 16", hint}))
      << "a rename across devices goes on to the copy without a DosMove line";
  EXPECT_EQ(read_file(source), "first part and more");
  EXPECT_EQ(list_dir(move.path()), Lines{});
}

struct ChangeCase {
  const char* what;
  std::function<void(const std::string& source)> change;
  std::string source_after;  // empty: gone
};

const ChangeCase change_cases[] = {
    {"grows", [](const std::string& s) { shell("printf 'x' >> '" + s + "'"); }, "abcdefx"},
    {"rewritten in place, same size",
     [](const std::string& s) { shell("printf 'XY' | dd of='" + s + "' conv=notrunc 2>/dev/null"); },
     "XYcdef"},
    {"another file put under its name",
     [](const std::string& s) {
       write_file(s + ".new", "other");
       ASSERT_EQ(rename((s + ".new").c_str(), s.c_str()), 0);
     },
     "other"},
    {"removed", [](const std::string& s) { ASSERT_EQ(unlink(s.c_str()), 0); }, ""},
};

TEST(PosixCopy, RefusesASourceThatChangedWhileCopied) {
  for (const ChangeCase& c : change_cases) {
    SCOPED_TRACE(c.what);
    TempDir in, move;
    std::string source = in / "abc.pkt";
    write_file(source, "abcdef");
    bool named_early = true;
    auto hook = [&] {
      named_early = !list_dir(move.path()).empty();
      c.change(source);
    };

    EXPECT_EQ(posix_copy_no_replace(source, move / "ABC.PKT", hook), EBUSY);

    EXPECT_FALSE(named_early) << "the copy has no name before it is complete";
    EXPECT_EQ(list_dir(move.path()), Lines{});
    EXPECT_EQ(exists(source), !c.source_after.empty());
    if (!c.source_after.empty()) {
      EXPECT_EQ(read_file(source), c.source_after);
    }
  }
}

TEST(PosixCopy, RefusesAFifoWithoutWaitingForAWriter) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "abc.pkt").c_str(), 0644), 0);
  EXPECT_EQ(posix_copy_no_replace(dir / "abc.pkt", dir / "copy"), EINVAL);
  EXPECT_EQ(list_dir(dir.path()), Lines{"abc.pkt"});
}

// Runs `script` in a mount namespace of its own; returns its exit status.
int in_private_mounts(const std::string& script) {
  return shell("unshare -m sh -c '" + script + "' 2>/dev/null");
}

bool private_mounts_work(const std::string& dir) {
  return in_private_mounts("mount -t tmpfs -o size=64k tmpfs " + dir) == 0;
}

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
      "mount -t tmpfs -o size=64k tmpfs " + dir / "full" + " && { " +
      probe(source, dir / "full/BIG.PKT", dir / "log", "on") + "; echo $? > " + dir / "rc" +
      "; ls -A " + dir / "full" + " > " + dir / "listing" + "; }");

  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_file(dir / "rc"), "1\n");
  EXPECT_EQ(read_file(dir / "listing"), "") << "the partial copy is gone";
  EXPECT_EQ(log_lines(dir / "log"), (Lines{"DosCopy error: return code = 28", hint}));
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

}  // namespace
}  // namespace kelpie::test

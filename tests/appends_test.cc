// The appends and the lock by path as written once above the systems' own
// calls, over a fake of those calls: which of them run, in what order, and
// what the caller is told when each fails. The calls themselves run on the
// real system wherever the program writes its log and its journal
// (faults_test.cc, log_rotation_test.cc, win32_platform_test.cc).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "support.h"

namespace kelpie::test {
namespace {

// The steps taken, each after a blank, and the codes some of them fail with.
struct Steps {
  std::string taken;
  std::map<std::string, int> fails;

  int step(const std::string& name, const std::string& detail = "") {
    taken += " " + name + detail;
    auto it = fails.find(name);
    return it == fails.end() ? 0 : it->second;
  }
};

// A file opened for appending that only records what is done with it.
class FakeAppendFile : public AppendFile {
 public:
  FakeAppendFile(Steps& steps, bool ends) : steps_(steps), ends_(ends) {}
  Status ends_line(bool& ended) override {
    ended = ends_;
    return Status::of(steps_.step("ends_line"));
  }
  Status write(std::string_view text) override { return Status::of(steps_.step("write:", std::string(text))); }
  Status sync() override { return Status::of(steps_.step("sync")); }
  Status close() override { return Status::of(steps_.step("close")); }

 private:
  Steps& steps_;
  bool ends_;
};

// The real file system, but for the opens for appending (of fake files),
// the look at the name appended to (which finds a regular file of inode
// `inode`) and the lock.
class FakeAppends : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  Steps steps;
  bool keeps = true;           ///< what keeps_appended_files answers
  bool file_ends_line = true;  ///< what the files' ends_line answers
  std::uint64_t inode = 1;     ///< the file the name leads to, at the open and at a look

  Status open_append_at(DirHandle&, const std::string&, AppendRule rule, std::unique_ptr<AppendFile>& file,
                        FileStatus& status) override {
    file.reset();
    if (int code = steps.step(rule == AppendRule::own_records ? "open_own" : "open")) return Status::of(code);
    status = FileStatus{};
    status.regular = true;
    status.inode = inode;
    file = std::make_unique<FakeAppendFile>(steps, file_ends_line);
    return Status();
  }
  bool keeps_appended_files() const override { return keeps; }
  Status entry_status_at(DirHandle&, const std::string&, FileStatus& status) override {
    status = FileStatus{};
    status.regular = true;
    status.inode = inode;
    return Status::of(steps.step("look"));
  }
  Status lock_directory_at(DirHandle&, bool shared, LockNote& note) override {
    note.file = "taken";
    return Status::of(steps.step(shared ? "lock_shared" : "lock"));
  }
};

struct Fixture {
  Fixture() : real(make_system_file_system()), fs(*real) {
    EXPECT_EQ(fs.open_directory(dir.path(), handle).code(), 0);
  }
  TempDir dir;
  std::unique_ptr<FileSystem> real;
  FakeAppends fs;
  std::unique_ptr<DirHandle> handle;
};

enum class Call { plain,
                  durable,
                  durable_records };

struct Case {
  const char* what;
  Call call = Call::plain;
  std::map<std::string, int> fails = {};
  bool ends_line = true;
  std::string steps;
  int code = 0;
};

TEST(Appends, OpenWriteSyncAndCloseInTurn) {
  const Case cases[] = {
      {.what = "an append", .steps = " open write:a close"},
      {.what = "a durable append", .call = Call::durable, .steps = " open write:a sync close"},
      {.what = "a record after whole lines",
       .call = Call::durable_records,
       .steps = " open_own ends_line write:a sync close"},
      {.what = "a record after a line cut short",
       .call = Call::durable_records,
       .ends_line = false,
       .steps = " open_own ends_line write:\na sync close"},
      {.what = "the open fails", .fails = {{"open", 2}}, .steps = " open", .code = 2},
      {.what = "the last byte cannot be read",
       .call = Call::durable_records,
       .fails = {{"ends_line", 5}},
       .steps = " open_own ends_line close",
       .code = 5},
      {.what = "the write fails, and the close",
       .call = Call::durable,
       .fails = {{"write:", 28}, {"close", 5}},
       .steps = " open write:a close",
       .code = 28},
      {.what = "the sync fails", .call = Call::durable, .fails = {{"sync", 5}}, .steps = " open write:a sync close", .code = 5},
      {.what = "the close fails", .fails = {{"close", 122}}, .steps = " open write:a close", .code = 122},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.fs.steps.fails = c.fails;
    f.fs.file_ends_line = c.ends_line;
    Status status = c.call == Call::plain     ? f.fs.append_at(*f.handle, "log", "a")
                    : c.call == Call::durable ? f.fs.append_durable_at(*f.handle, "log", "a")
                                              : f.fs.append_durable_at(*f.handle, "log", "a", AppendRule::own_records);
    EXPECT_EQ(f.fs.steps.taken, c.steps);
    EXPECT_EQ(status.code(), c.code);
  }
}

TEST(Appends, KeptFileIsWrittenWhileTheNameLeadsToIt) {
  Fixture f;
  std::unique_ptr<KeptFile> kept;
  auto append = [&](const char* text, const std::string& steps, int code = 0) {
    f.fs.steps.taken.clear();
    EXPECT_EQ(f.fs.append_kept_at(*f.handle, "log", text, kept).code(), code) << text;
    EXPECT_EQ(f.fs.steps.taken, steps) << text;
  };
  append("a", " open write:a");
  ASSERT_TRUE(kept);
  append("b", " look write:b");
  f.fs.inode = 2;  // rotated: a new file under the name
  append("c", " look close open write:c");
  f.fs.steps.fails = {{"write:", 28}};
  append("d", " look write:d close", 28);
  EXPECT_FALSE(kept) << "a file whose write failed is closed and let go";
  f.fs.steps.fails = {};
  append("e", " open write:e");
  f.fs.steps.taken.clear();
  EXPECT_EQ(kept->close().code(), 0);
  EXPECT_EQ(f.fs.steps.taken, " close");
}

TEST(Appends, WhereNoFileIsKeptEachAppendIsItsOwn) {
  Fixture f;
  f.fs.keeps = false;
  std::unique_ptr<KeptFile> kept;
  EXPECT_EQ(f.fs.append_kept_at(*f.handle, "log", "a", kept).code(), 0);
  EXPECT_EQ(f.fs.append_kept_at(*f.handle, "records", "b", kept, AppendRule::own_records).code(), 0);
  EXPECT_EQ(f.fs.steps.taken, " open write:a close open_own ends_line write:b sync close");
  EXPECT_FALSE(kept);
}

TEST(LockByPath, OpensTheDirectoryAndLocksItThroughTheHandle) {
  Fixture f;
  LockNote note;
  EXPECT_EQ(f.fs.lock_directory(f.dir.path(), true, note).code(), 0);
  EXPECT_EQ(f.fs.steps.taken, " lock_shared");
  EXPECT_EQ(note.file, "taken");

  f.fs.steps.taken.clear();
  Status missing = f.fs.lock_directory(f.dir / "missing", false, note);
  EXPECT_EQ(missing.kind(), ErrorKind::not_found);
  EXPECT_EQ(f.fs.steps.taken, "") << "nothing is locked";
  EXPECT_EQ(note.file, "") << "the note of an earlier lock is cleared";
}

}  // namespace
}  // namespace kelpie::test

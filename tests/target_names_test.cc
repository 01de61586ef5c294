// The names of the move directories, kept between moves: every answer is
// what a fresh listing would say, and a directory is listed again only when
// it changed (the change watcher, or its status, says so). Where the system
// folds case itself, it is asked for each name, and nothing is listed.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scan/target_names.h"
#include "support.h"

namespace kelpie::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The system's clock moved on by `ahead_s` seconds: with it, a directory
// changed just now counts as changed long before it was listed.
class AheadClock : public Clock {
 public:
  explicit AheadClock(int ahead_s) : ahead_ns_(std::int64_t{ahead_s} * 1'000'000'000) {}
  LocalTime now() override { return LocalTime{}; }
  std::int64_t monotonic_ms() override { return 0; }
  void sleep_ms(std::int64_t) override {}
  std::int64_t wall_ns() override { return Clock::wall_ns() + ahead_ns_; }

 private:
  std::int64_t ahead_ns_;
};

// A watcher whose queue always overflowed.
class OverflowingWatcher : public ChangeWatcher {
 public:
  int watch_directory(const std::string&) override { return next_++; }
  int watch_entries(const std::string&) override { return next_++; }
  int watch_file(const std::string&) override { return next_++; }
  void unwatch(int) override {}
  bool take_events(std::vector<WatchEvent>&) override { return false; }

 private:
  int next_ = 0;
};

enum class Changes { watcher, status, status_recent, overflow };

struct Mode {
  const char* what;
  Changes changes;
  // How many listings the steps below have made in all, step by step.
  std::vector<long> listings;
};

// What a look-up found, as the test compares it: the existing file's name
// (or "-") followed by every name taken.
Lines found(TargetNames& names, const std::string& dir, DirHandle& handle, const std::string& name) {
  TargetLookup lookup = names.find(dir, handle, name);
  EXPECT_EQ(lookup.error.code(), 0) << name;
  Lines result{lookup.existing.empty() ? "-" : lookup.existing};
  std::sort(lookup.taken.begin(), lookup.taken.end());
  result.insert(result.end(), lookup.taken.begin(), lookup.taken.end());
  return result;
}

// A change of the directory's entries lands in a later tick of the file
// system's clock than the listing before it, as it would in a real run.
void next_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(TargetNames, AnswersAsAFreshListingAndListsOnlyAfterAChange) {
  const Mode modes[] = {
      {"change watcher", Changes::watcher, {1, 1, 1, 1, 1, 2}},
      {"status", Changes::status, {1, 1, 2, 3, 3, 4}},
      {"status of a directory changed just before it was listed", Changes::status_recent,
       {5, 6, 7, 8, 8, 10}},
      {"change watcher that lost changes", Changes::overflow, {5, 6, 7, 8, 9, 11}},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.what);
    TempDir root;
    std::string move = root / "move/";
    make_dirs(move + "sub.pkt");
    write_file(move + "Old.Pkt", "old");
#ifndef _WIN32
    write_file(root / "elsewhere", "target");
    fs::create_symlink(root / "elsewhere", move + "link.pkt");
    fs::create_symlink(root / "nowhere", move + "dangling.pkt");
    ASSERT_EQ(mkfifo((move + "fifo.pkt").c_str(), 0600), 0);
#endif
    write_file(root / "mine.pkt", "mine");

    std::unique_ptr<FileSystem> system = make_system_file_system();
    AheadClock clock(mode.changes == Changes::status_recent ? 0 : 10);
    std::unique_ptr<ChangeWatcher> watcher;
    if (mode.changes == Changes::watcher) {
      watcher = make_system_change_watcher();
      if (!watcher) GTEST_SKIP() << "no change watcher here";
    }
    if (mode.changes == Changes::overflow) watcher = std::make_unique<OverflowingWatcher>();
    TargetNames names(*system, clock, std::move(watcher));
    std::unique_ptr<DirHandle> held;
    ASSERT_EQ(system->open_directory(move, held).code(), 0);
    auto found_in_move = [&](const std::string& name) { return found(names, move, *held, name); };
    std::vector<long> listings;

    // An ordinary file in another case exists, and so does a link to one,
    // as the directory search sees them; a directory and a FIFO take their
    // names without being files a move may replace, and so does a link that
    // leads nowhere.
    EXPECT_EQ(found_in_move("OLD.PKT"), (Lines{"Old.Pkt", "Old.Pkt"}));
    EXPECT_EQ(found_in_move("SUB.PKT"), (Lines{"-", "sub.pkt"}));
#ifndef _WIN32
    EXPECT_EQ(found_in_move("LINK.PKT"), (Lines{"link.pkt", "link.pkt"}));
    EXPECT_EQ(found_in_move("FIFO.PKT"), (Lines{"-", "fifo.pkt"}));
    EXPECT_EQ(found_in_move("DANGLING.PKT"), (Lines{"-", "dangling.pkt"}));
#endif
    listings.push_back(names.listings());

    EXPECT_EQ(found_in_move("NEW.PKT"), (Lines{"-"}));
    listings.push_back(names.listings());

    next_tick();
    write_file(move + "new.pkt", "made by another process");
    EXPECT_EQ(found_in_move("NEW.PKT"), (Lines{"new.pkt", "new.pkt"}));
    listings.push_back(names.listings());

    next_tick();
    fs::remove(move + "new.pkt");
    EXPECT_EQ(found_in_move("NEW.PKT"), (Lines{"-"}));
    listings.push_back(names.listings());

    next_tick();
    std::unique_ptr<DirHandle> root_dir;
    ASSERT_EQ(system->open_directory(root.path(), root_dir).code(), 0);
    ASSERT_EQ(system->rename_file(*root_dir, "mine.pkt", *held, "MINE.PKT", "").code(), 0);
    names.added(move, "MINE.PKT");
    EXPECT_EQ(found_in_move("mine.pkt"), (Lines{"MINE.PKT", "MINE.PKT"}));
    listings.push_back(names.listings());

#ifdef _WIN32
    // A held directory cannot be renamed here, and nothing was listed.
    EXPECT_EQ(listings, std::vector<long>(5, 0));
#else
    // The path now leads to another directory: the held one is still the
    // one asked about.
    next_tick();
    fs::rename(root / "move", root / "move.old");
    make_dirs(move);
    write_file(move + "x.pkt", "new directory");
    EXPECT_EQ(found_in_move("OLD.PKT"), (Lines{"Old.Pkt", "Old.Pkt"}));
    EXPECT_EQ(found_in_move("X.PKT"), (Lines{"-"}));
    listings.push_back(names.listings());

    EXPECT_EQ(listings, mode.listings);
#endif
  }
}

// A file system whose listings (of a whole directory, or of one name) fail
// while `failing` is set.
class FailingListings : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  bool failing = true;
  Status list_directory_at(DirHandle& dir, std::vector<ListedEntry>& entries) override {
    entries.clear();
    return failing ? Status::of(EIO) : ForwardingFileSystem::list_directory_at(dir, entries);
  }
  Status list_named(DirHandle& dir, const std::string& name, std::vector<ListedEntry>& entries) override {
    entries.clear();
    return failing ? Status::of(EIO) : ForwardingFileSystem::list_named(dir, name, entries);
  }
};

// A directory that cannot be listed has no free names.
TEST(TargetNames, ADirectoryThatCannotBeListedIsAnError) {
  TempDir root;
  std::unique_ptr<FileSystem> system = make_system_file_system();
  FailingListings failing(*system);
  AheadClock clock(10);
  TargetNames names(failing, clock, nullptr);
  std::unique_ptr<DirHandle> held;
  ASSERT_EQ(system->open_directory(root.path(), held).code(), 0);

  EXPECT_EQ(names.find(root.path(), *held, "ABC.PKT").error.code(), EIO);

  failing.failing = false;
  EXPECT_EQ(names.find(root.path(), *held, "ABC.PKT").error.code(), 0) << "listed once it can be";
}

}  // namespace
}  // namespace kelpie::test

// The flow-file index when the change watcher cannot be trusted: a watch
// that cannot be added, and a queue that overflowed. A fake watcher stands
// in for the system's, which cannot be made to fail on demand; the
// directories and files are real. And a status pass at every look-up, on
// a clock that stands still.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/watcher.h"
#include "scan/flow_index.h"
#include "scan/outbound.h"
#include "support.h"

namespace kelpie::test {
namespace {

// Adds every watch it is asked for, up to `refuse_after`, and reports no
// change but an overflow when told to.
class FakeWatcher : public ChangeWatcher {
 public:
  int refuse_after = 1 << 30;
  bool overflow = false;
  int watches = 0;

  int watch_directory(const std::string&) override { return add(); }
  int watch_entries(const std::string&) override { return add(); }
  int watch_file(const std::string&) override { return add(); }
  void unwatch(int) override {}
  bool take_events(std::vector<WatchEvent>&) override {
    bool lost = overflow;
    overflow = false;
    return !lost;
  }

 private:
  int add() { return watches < refuse_after ? ++watches : -1; }
};

class IndexedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "out/1.flo", "^/in/one.pkt\n");
    write_file(dir / "out/sub/2.flo", "^/in/two.pkt\n");
    t.run.settings.outbound_dir = dir / "out/";
    build_outbound_list(t.run, false);
    ASSERT_EQ(t.run.outbound.dirs.size(), 2u);
  }

  std::unique_ptr<FlowIndex> make(std::unique_ptr<ChangeWatcher> watcher, Clock* clock = nullptr) {
    auto index = std::make_unique<FlowIndex>(*t.real_fs, clock ? *clock : t.clock, std::move(watcher));
    add_names(index->names());
    return index;
  }

  static void add_names(NameIndex& names) {
    for (const char* name : {"one.pkt", "two.pkt", "three.pkt"}) names.add(name);
    names.seal();
  }

  bool held(FlowIndex& index, const char* upper) {
    EXPECT_TRUE(index.update(t.run.outbound)) << index.failed_path() << ": " << index.failed_reason();
    return index.names().held(index.names().id(upper));
  }

  TempDir dir;
  TestRun t;
};

TEST_F(IndexedTree, WatchThatCannotBeAddedTurnsToStatusComparison) {
  auto watcher = std::make_unique<FakeWatcher>();
  watcher->refuse_after = 4;  // the directory above, both directories and one flow file
  auto index = make(std::move(watcher));
  EXPECT_TRUE(held(*index, "TWO.PKT"));
  EXPECT_FALSE(index->watching());
  // No watcher reports this; the status comparison finds it.
  write_file(dir / "out/sub/2.flo", "^/in/three.pkt\n");
  EXPECT_FALSE(held(*index, "TWO.PKT"));
  EXPECT_TRUE(held(*index, "THREE.PKT"));
  EXPECT_TRUE(held(*index, "ONE.PKT"));
}

TEST_F(IndexedTree, OverflowReadsEverythingAgain) {
  auto watcher = std::make_unique<FakeWatcher>();
  FakeWatcher& fake = *watcher;
  auto index = make(std::move(watcher));
  EXPECT_TRUE(held(*index, "ONE.PKT"));
  write_file(dir / "out/1.flo", "^/in/three.pkt\n");
  write_file(dir / "out/sub/3.dlo", "^/in/one.pkt\n");
  fake.overflow = true;  // the changes' events were lost
  EXPECT_TRUE(held(*index, "THREE.PKT"));
  EXPECT_TRUE(held(*index, "ONE.PKT"));
  EXPECT_TRUE(index->watching());
  EXPECT_TRUE(index->any_opened());
}

// The tree here: the directory above, two directories and two flow files.
// Watched only when comparing their status at every look-up to come would
// cost more than the watcher; either way the answers are the same.
TEST_F(IndexedTree, ASmallTreeIsComparedByStatusALargeOneWatched) {
  struct Case {
    std::size_t look_ups;
    bool watched;
  };
  for (Case c : {Case{3, false}, Case{1500, false}, Case{1600, true}}) {
    SCOPED_TRACE(c.look_ups);
    auto watcher = std::make_unique<FakeWatcher>();
    FakeWatcher& fake = *watcher;
    auto index = make(std::move(watcher));
    index->expect_look_ups(c.look_ups);
    EXPECT_TRUE(held(*index, "ONE.PKT"));
    EXPECT_EQ(index->watching(), c.watched);
    // A tree compared by status lets its watcher go: only a kept one is asked.
    if (c.watched) {
      EXPECT_GT(fake.watches, 0);
    }
    write_file(dir / "out/sub/2.flo", "^/in/three.pkt\n");
    if (!c.watched) {
      EXPECT_TRUE(held(*index, "THREE.PKT"));
    }
  }
}

// A clock that stands still, whose wall time runs 3 s ahead: the tree just
// written is older than the racy window, so that only what a pass finds
// now can tell a change (each change here alters a size or an entry).
class StillClockAhead : public FixedClock {
 public:
  std::int64_t wall_ns() override { return Clock::wall_ns() + 3'000'000'000; }
};

// By status, a change made right after a pass is seen by the next update
// however little time has gone by: no earlier pass serves it.
TEST_F(IndexedTree, AChangeRightAfterAStatusPassIsSeenWithNoTimeGone) {
  struct Case {
    const char* name;
    const char* path;  // written after the first pass
    const char* text;
    bool two_stays;
  };
  const Case cases[] = {
      {"RewrittenInPlace", "out/sub/2.flo", "^/in/three.pkt\n", false},
      {"NewFlowFile", "out/sub/3.hlo", "^/in/three.pkt\n", true},
      {"NewPointDirectory", "out/00010002.pnt/00000001.flo", "^/in/three.pkt\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "out/sub/2.flo", "^/in/two.pkt\n");
    StillClockAhead clock;
    auto index = make(nullptr, &clock);
    EXPECT_TRUE(held(*index, "TWO.PKT"));
    EXPECT_FALSE(index->names().held(index->names().id("THREE.PKT")));

    write_file(dir / c.path, c.text);
    EXPECT_TRUE(held(*index, "THREE.PKT"));
    EXPECT_EQ(index->names().held(index->names().id("TWO.PKT")), c.two_stays);
    std::filesystem::remove(dir / c.path);
  }
}

// A clock that stands still an hour behind the system's, as this host's
// clock stands to a file server's that runs an hour ahead.
class StillClockBehind : public FixedClock {
 public:
  std::int64_t wall_ns() override { return Clock::wall_ns() - 3'600'000'000'000; }
};

// The flow files were just written: by their status change time, a recent
// write, which makes a busy flag beside them worth a wait. Stamped ahead of
// this host's clock they are none: no write here stamps a time to come, and
// such a stamp would count as recent in every run, holding every file
// beside a stale flag for ever.
TEST_F(IndexedTree, AChangeTimeAheadOfTheClockIsNoRecentWrite) {
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "stamped an hour ahead of the clock" : "stamped by this host's clock");
    StillClockBehind behind;
    auto index = make(nullptr, ahead ? &behind : nullptr);
    EXPECT_TRUE(held(*index, "ONE.PKT"));
    std::size_t files = 0;
    for (const KnownFlowDir& known : index->dirs()) {
      for (const KnownFlowFile& file : known.files) {
        EXPECT_EQ(file.changed, !ahead) << file.name;
        ++files;
      }
    }
    EXPECT_EQ(files, 2u);
  }
}

}  // namespace
}  // namespace kelpie::test

// The flow-file index when the change watcher cannot be trusted: a watch
// that cannot be added, and a queue that overflowed. A fake watcher stands
// in for the system's, which cannot be made to fail on demand; the
// directories and files are real. And how long a status pass serves the
// look-ups after it, on a scripted clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// Gives the monotonic readings it is told, one a call; then the last stands.
class ScriptedClock : public FixedClock {
 public:
  std::vector<std::int64_t> readings;
  std::int64_t monotonic_ns() override { return readings.at(std::min(read_++, readings.size() - 1)); }

 private:
  std::size_t read_ = 0;
};

// By status, a pass that took P serves the look-ups that begin within P
// after it ended (100 ms at most) with the index as it stands: a change
// made meanwhile is seen by the first look-up after that, by one told to
// look afresh, and by the first one for new names.
TEST_F(IndexedTree, AStatusPassServesTheLookUpsWithinItsOwnDuration) {
  enum class Then { ask, look_fresh, renew_names };
  struct Case {
    const char* name;
    std::int64_t pass_ns, after_ns;  // the first pass's length; the next look-up's start after it
    Then then;
    bool seen;
  };
  const Case cases[] = {
      {"WithinThePass", 1'000'000, 999'999, Then::ask, false},
      {"AsLongAsThePassAfter", 1'000'000, 1'000'000, Then::ask, true},
      {"LookFresh", 1'000'000, 0, Then::look_fresh, true},
      {"NewNames", 1'000'000, 0, Then::renew_names, true},
      {"SlowPassWithinTheCap", 5'000'000'000, 99'999'999, Then::ask, false},
      {"SlowPassAfterTheCap", 5'000'000'000, 100'000'000, Then::ask, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "out/sub/2.flo", "^/in/two.pkt\n");
    ScriptedClock clock;
    clock.readings = {0, c.pass_ns, c.pass_ns + c.after_ns};
    auto index = make(nullptr, &clock);
    ASSERT_TRUE(index->update_unless_recent(t.run.outbound));
    EXPECT_TRUE(index->names().held(index->names().id("TWO.PKT")));

    write_file(dir / "out/sub/2.flo", "^/in/three.pkt\n");
    if (c.then == Then::look_fresh) index->look_fresh();
    if (c.then == Then::renew_names) add_names(index->renew_names());
    ASSERT_TRUE(index->update_unless_recent(t.run.outbound));
    EXPECT_EQ(index->names().held(index->names().id("THREE.PKT")), c.seen);
    EXPECT_EQ(index->names().held(index->names().id("TWO.PKT")), !c.seen);
  }
}

}  // namespace
}  // namespace kelpie::test

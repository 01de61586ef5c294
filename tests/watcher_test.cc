// The system's own change watcher (inotify on Linux, ReadDirectoryChangesW
// on Windows) under the flow-file index, on real directories: a change made
// between two look-ups is seen at the very next one, with nothing waited
// for in between, and changes that overflow the watcher's queue make the
// index read everything again. Windows uses its watcher only when asked to
// (KELPIE_WATCH): these tests ask.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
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

namespace fs = std::filesystem;

// The system's watcher, asked for where it is not used unasked.
std::unique_ptr<ChangeWatcher> system_watcher() {
#ifdef _WIN32
  _putenv_s("KELPIE_WATCH", "1");
#endif
  return make_system_change_watcher();
}

// A node: out/ with out/sub/ and out/noise/, its flow files naming one.pkt
// and two.pkt, indexed with the system's watcher for the names one.pkt,
// two.pkt and three.pkt.
class Node {
 public:
  Node() {
    write_file(dir / "out/1.flo", "^/in/one.pkt\n");
    write_file(dir / "out/sub/2.flo", "^/in/two.pkt\n");
    make_dirs(dir / "out/noise");
    t.run.settings.outbound_dir = dir / "out/";
    build_outbound_list(t.run, false);
    auto watcher = system_watcher();
    EXPECT_NE(watcher, nullptr) << "KELPIE_NO_WATCH is set";
    index = std::make_unique<FlowIndex>(*t.real_fs, t.clock, std::move(watcher));
    for (const char* name : {"one.pkt", "two.pkt", "three.pkt"}) index->names().add(name);
    index->names().seal();
    EXPECT_EQ(held(), "one two");
    EXPECT_TRUE(index->watching()) << "a watch could not be added";
  }

  // The names the flow files hold, as the next look-up finds them.
  std::string held() {
    EXPECT_TRUE(index->update(t.run.outbound)) << index->failed_path() << ": " << index->failed_reason();
    std::string names;
    for (const char* name : {"one", "two", "three"}) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
      if (!index->names().held(index->names().id(upper + ".PKT"))) continue;
      names += (names.empty() ? "" : " ") + std::string(name);
    }
    return names;
  }

  TempDir dir;
  TestRun t;
  std::unique_ptr<FlowIndex> index;
};

struct Change {
  const char* name;
  std::function<void(const TempDir&)> change;
  const char* held;  // afterwards
};

const Change changes[] = {
    {"FlowFileRewritten", [](const TempDir& d) { write_file(d / "out/1.flo", "^/in/three.pkt\n"); },
     "two three"},
    {"FlowFileCreated", [](const TempDir& d) { write_file(d / "out/sub/3.hlo", "^/in/three.pkt\n"); },
     "one two three"},
    {"FlowFileDeleted", [](const TempDir& d) { fs::remove(d / "out/sub/2.flo"); }, "one"},
    {"FlowFileRenamedIn",
     [](const TempDir& d) {
       write_file(d / "elsewhere.tmp", "^/in/three.pkt\n");
       fs::rename(d / "elsewhere.tmp", d / "out/sub/3.clo");
     },
     "one two three"},
    {"FlowFileRenamedOver",
     [](const TempDir& d) {
       write_file(d / "out/new.tmp", "^/in/three.pkt\n");
       fs::rename(d / "out/new.tmp", d / "out/1.flo");
     },
     "two three"},
    {"FlowFileRenamedAway", [](const TempDir& d) { fs::rename(d / "out/1.flo", d / "out/1.flo.sent"); },
     "two"},
    {"DirectoryMade",
     [](const TempDir& d) { write_file(d / "out/00010002.pnt/0000001.flo", "^/in/three.pkt\n"); },
     "one two three"},
    {"DirectoryRenamedIn",
     [](const TempDir& d) {
       write_file(d / "elsewhere/deeper/x.flo", "^/in/three.pkt\n");
       fs::rename(d / "elsewhere", d / "out/noise/came");
     },
     "one two three"},
    {"ZoneDirectoryMadeBesideOutbound",
     [](const TempDir& d) { write_file(d / "out.00f/00010002.flo", "^/in/three.pkt\n"); }, "one two three"},
};

TEST(Watcher, EveryChangeIsSeenAtTheNextLookUp) {
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Node node;
    c.change(node.dir);
    EXPECT_EQ(node.held(), c.held);
    EXPECT_TRUE(node.index->watching());
  }
}

// The same change over and over, each looked up at once: a change the
// system has not yet handed over when the look-up asks would show here.
TEST(Watcher, AChangeRightBeforeALookUpIsNeverMissed) {
  Node node;
  for (int round = 0; round < 200; ++round) {
    bool odd = round % 2 != 0;
    write_file(node.dir / "out/sub/2.flo", odd ? "^/in/three.pkt\n" : "^/in/two.pkt\n");
    ASSERT_EQ(node.held(), odd ? "one three" : "one two") << "round " << round;
  }
  EXPECT_TRUE(node.index->watching());
}

// More changes than the watcher keeps, in a directory of their own, then
// the one that matters elsewhere: the watcher says changes were lost, and
// the index reads everything again.
TEST(Watcher, LostChangesMeanAFullReRead) {
  Node node;
  const TempDir& dir = node.dir;
  auto watcher = system_watcher();
  ASSERT_GE(watcher->watch_directory(dir / "out/noise/"), 0);
#ifdef _WIN32
  const int count = 2000;  // a read holds about a hundred
#else
  long queue = std::atol(read_file("/proc/sys/fs/inotify/max_queued_events").c_str());
  const int count = static_cast<int>(queue > 0 ? queue : 16384) + 100;
#endif
  // Alternating names, so that no two changes in a row merge.
  for (int i = 0; i < count; ++i) {
    write_file(dir / (i % 2 != 0 ? "out/noise/a.txt" : "out/noise/b.txt"), std::to_string(i));
  }
  write_file(dir / "out/sub/2.flo", "^/in/two.pkt\n^/in/three.pkt\n");
  std::vector<WatchEvent> events;
  EXPECT_FALSE(watcher->take_events(events));
  EXPECT_EQ(node.held(), "one two three");
}

}  // namespace
}  // namespace kelpie::test

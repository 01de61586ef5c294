// When a directory read earlier counts as unchanged: watched, or by its
// status outside the racy window. The flow index and the target names use
// it on real trees in flow_index_test.cc, target_names_test.cc and the
// freshness tests.
#include "platform/read_mark.h"

#include <gtest/gtest.h>

namespace kelpie::test {
namespace {

FileStatus directory_status(std::int64_t modified_ns) {
  FileStatus status;
  status.directory = true;
  status.device = 1;
  status.inode = 2;
  status.times_known = true;
  status.modified_ns = modified_ns;
  status.changed_ns = modified_ns;
  return status;
}

TEST(ReadMark, UnchangedWhenWatchedOrItsStatusStandsOutsideTheRacyWindow) {
  const std::int64_t read_at = 100 * racy_window_ns;
  const FileStatus old = directory_status(read_at - 2 * racy_window_ns);
  const FileStatus lately = directory_status(read_at - 1);
  FileStatus other_file = old;
  other_file.inode = 3;
  FileStatus later = old;
  later.modified_ns += 1;
  struct Case {
    const char* what;
    int watch;
    FileStatus read, now;
    bool unchanged;
  };
  const Case cases[] = {
      {"the same status", -1, old, old, true},
      {"a later change", -1, old, later, false},
      {"another directory under the name", -1, old, other_file, false},
      {"read within the racy window", -1, lately, lately, false},
      {"no status when read", -1, FileStatus{}, FileStatus{}, false},
      {"watched, whatever the status", 4, old, later, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadMark mark;
    mark.watch = c.watch;
    mark.status = c.read;
    mark.recent = racy(c.read, read_at);
    EXPECT_EQ(mark.unchanged(c.now), c.unchanged);
    mark.keep(c.now);
    EXPECT_TRUE(mark.unchanged(c.now) || !c.now.times_known) << "a status kept stands for itself";
  }
}

}  // namespace
}  // namespace kelpie::test

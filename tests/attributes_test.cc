// The rules for the attributes a listing carries (hidden, system, read-only,
// archive), with the attributes put into a real directory's listing: POSIX
// has no such attributes, and wine cannot give them to directories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/names.h"
#include "scan/outbound.h"
#include "support.h"

namespace kelpie::test {
namespace {

// Gives each listed entry the attributes its name begins with: "H_" hidden,
// "S_" system, "R_" read-only, "A_" archive.
class AttributedFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  Status list_directory_at(DirHandle& dir, std::vector<ListedEntry>& entries) override {
    Status error = ForwardingFileSystem::list_directory_at(dir, entries);
    for (ListedEntry& entry : entries) {
      std::string_view name = entry.name;
      entry.hidden = entry.hidden || name.rfind("H_", 0) == 0;
      entry.system = name.rfind("S_", 0) == 0;
      entry.read_only = name.rfind("R_", 0) == 0;
      entry.archive = name.rfind("A_", 0) == 0;
    }
    return error;
  }
};

// A search of files passes over hidden and system files; a flow search
// takes every file whatever its attributes (a mailer reads a flow file
// however it is marked), and still no hidden or system directory.
TEST(Attributes, SearchOfFilesPassesOverHiddenAndSystemOnlyAndFlowSearchesTakeThemAll) {
  TempDir dir;
  for (const char* name : {"plain.flo", "H_hidden.flo", "S_system.flo", "R_readonly.flo", "A_archived.flo"}) {
    write_file(dir / name, "");
  }
  for (const char* name : {"H_dir.flo", "S_dir.flo", "dir.flo"}) make_dirs(dir / name);
  std::unique_ptr<FileSystem> real = make_system_file_system();
  AttributedFileSystem fs(*real);
  struct Case {
    SearchFilter filter;
    std::vector<std::string> found;
  };
  const std::vector<std::string> every_file = {"A_archived.flo", "H_hidden.flo", "plain.flo",
                                               "R_readonly.flo", "S_system.flo"};
  const Case cases[] = {
      {SearchFilter::normal, {"A_archived.flo", "plain.flo", "R_readonly.flo"}},
      {SearchFilter::flow_files, every_file},
      {SearchFilter::flow_tree, {"A_archived.flo", "dir.flo", "H_hidden.flo", "plain.flo",
                                 "R_readonly.flo", "S_system.flo"}},
  };
  for (const Case& c : cases) {
    DirSearch search(fs);
    std::vector<std::string> found;
    for (bool more = search.find_first(dir.path() + path_separator + "*.*", c.filter); more;
         more = search.find_next()) {
      found.push_back(search.entry().name);
      EXPECT_EQ(search.entry().hidden, search.entry().name.rfind("H_", 0) == 0);
    }
    EXPECT_EQ(found, c.found) << static_cast<int>(c.filter);
  }
}

// A subdirectory is walked only when it is a directory and nothing else: one
// that is also hidden, system, read-only or archived is not recorded, and
// nothing below it is walked.
TEST(Attributes, OutboundWalkTakesOnlyDirectoriesWithoutFurtherAttributes) {
  TempDir dir;
  const std::string sep(1, path_separator);
  std::string out = dir.path() + sep + "out" + sep;
  for (const char* name : {"plain", "H_hidden", "S_system", "R_readonly", "A_archived"}) {
    make_dirs(out + name + sep + "below");
  }
  std::unique_ptr<FileSystem> real = make_system_file_system();
  AttributedFileSystem fs(*real);
  TestRun t;
  kelpie::Run run(fs, t.clock, t.console);
  run.settings.outbound_dir = out;
  build_outbound_list(run);
  EXPECT_EQ(run.outbound.dirs, (std::vector<std::string>{out, out + "plain" + sep,
                                                         out + "plain" + sep + "below" + sep}));
}

}  // namespace
}  // namespace kelpie::test

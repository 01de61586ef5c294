// A volume that reports no file ids (some network redirectors give every
// file the index 0, and ReFS does not promise its 64-bit index is unique):
// the platform then makes each file's identity from the file's own full
// path, so that two files never share one and one file, by whatever way
// it is reached, keeps it. A file system put between the program and the
// real one gives every status such an identity; the whole program runs
// through it on a node with zone and point directories, and decides as it
// does where ids are real.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "witness/stop.h"
#include "support.h"

namespace kelpie::test {
namespace {

namespace fs = std::filesystem;

// Every identity replaced by one made from the file's full path, as the
// platform makes it when the system gives none: device and inode compare
// equal for one file only.
class NoFileIdsFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  /// When set, every identity is the system's zero instead: what the
  /// program saw before it made identities of its own.
  bool all_zero = false;

  Status status(const std::string& path, FileStatus& s) override {
    return after(ForwardingFileSystem::status(path, s), path, s);
  }
  Status open_directory(const std::string& path, std::unique_ptr<DirHandle>& dir) override {
    Status opened = ForwardingFileSystem::open_directory(path, dir);
    if (opened.ok()) paths_[dir.get()] = full(path.empty() ? "." : path);
    return opened;
  }
  Status open_directory_at(DirHandle& parent, const std::string& name,
                           std::unique_ptr<DirHandle>& dir) override {
    Status opened = ForwardingFileSystem::open_directory_at(parent, name, dir);
    if (opened.ok()) paths_[dir.get()] = full(paths_[&parent] + "/" + name);
    return opened;
  }
  Status status_at(DirHandle& dir, const std::string& name, FileStatus& s) override {
    return after(ForwardingFileSystem::status_at(dir, name, s), paths_[&dir] + "/" + name, s);
  }
  Status entry_status_at(DirHandle& dir, const std::string& name, FileStatus& s) override {
    return after(ForwardingFileSystem::entry_status_at(dir, name, s), paths_[&dir] + "/" + name, s);
  }
  Status directory_status(DirHandle& dir, FileStatus& s) override {
    return after(ForwardingFileSystem::directory_status(dir, s), paths_[&dir], s);
  }
  Status open_checked_at(DirHandle& dir, const std::string& name, OpenedFile& opened) override {
    return after(ForwardingFileSystem::open_checked_at(dir, name, opened), paths_[&dir] + "/" + name, opened.status);
  }

 private:
  static std::string full(const std::string& path) {
    return fold_case(fs::weakly_canonical(fs::absolute(path)).string());
  }
  bool made(const std::string& path, FileStatus& s) {
    s.device = 0;
    s.inode = all_zero ? 0 : std::hash<std::string>{}(full(path));
    return true;
  }
  Status after(Status status, const std::string& path, FileStatus& s) {
    if (status.ok()) made(path, s);
    return status;
  }

  std::map<const DirHandle*, std::string> paths_;  // the full path each open directory was opened by
};

// The program on the real file system, seen through NoFileIdsFileSystem.
using Session = ProgramSession<NoFileIdsFileSystem>;

// The outbound walk lists the whole tree (the flow files of a zone and a
// point directory keep what they name), no inbound file is taken for one
// of the program's own, and the log and the journal beside it, which lie in
// the inbound, are.
TEST(UnknownIdentity, FilesWithoutIdsAreToldApartByTheirPaths) {
  for (bool all_zero : {false, true}) {
    SCOPED_TRACE(all_zero ? "every id zero" : "identities made from paths");
    TempDir dir;
    write_file(dir / "out/00010002.flo", "^" + dir / "in/direct.pkt" + "\n");
    write_file(dir / "out.002/00030004.flo", "^" + dir / "in/zone.pkt" + "\n");
    write_file(dir / "out/00010002.pnt/00000005.flo", "^" + dir / "in/point.pkt" + "\n");
    for (const char* name : {"direct.pkt", "zone.pkt", "point.pkt", "stray.pkt"}) {
      write_file(dir / (std::string("in/") + name), "data\n");
    }
    make_dirs(dir / "move");
    write_file(dir / "bin/KELPIE.CFG", "OUTBOUND " + dir / "out" + "\nINBOUND " + dir / "in" +
                                           "\nMOVE " + dir / "move" + "\nLOGFILE " +
                                           dir / "in/kelpie.log" + "\nJOURNAL " + dir / "bin/KELPIE.JNL" +
                                           "\nBINKSTYLE no\n");
    Session session;
    session.fs.all_zero = all_zero;
    int code = session.run_program_in(dir.path() + "/bin");
    if (all_zero) {
      // The test tells the two apart: with every id zero, files named in
      // the zone and point directories were moved, or nothing was.
      EXPECT_FALSE(code == exit_ok && list_dir(dir / "move") == std::vector<std::string>{"stray.pkt"});
      continue;
    }
    EXPECT_EQ(code, exit_ok) << session.terminal.out << session.terminal.err;
    EXPECT_EQ(list_dir(dir / "in"),
              (std::vector<std::string>{"direct.pkt", "kelpie.log", "point.pkt", "zone.pkt"}));
    EXPECT_EQ(list_dir(dir / "move"), std::vector<std::string>{"stray.pkt"});
  }
}

}  // namespace
}  // namespace kelpie::test

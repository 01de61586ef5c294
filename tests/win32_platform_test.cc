// The Windows file system as the program sees it: the attributes a listing
// carries and the rules the directory search and the outbound walk apply to
// them. Built and run in the Windows build only (under wine in CI); the
// attributes are set with the system's own attrib command. Wine reports
// every file as archived and cannot give a directory the archive or
// read-only attribute with attrib; tests/attributes_test.cc covers those
// rules with the attributes put into the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dir_search.h"
#include "platform/platform.h"
#include "platform/win32_files.h"
#include "scan/flow_file.h"
#include "scan/outbound.h"
#include "scan/target_names.h"
#include "support.h"

namespace kelpie::test {
namespace {

void attrib(const std::string& flags, const std::string& path) {
  ASSERT_EQ(shell("attrib " + flags + " \"" + path + "\""), 0) << flags << " " << path;
}

TEST(Win32Listing, CarriesTheAttributesTheSystemReports) {
  struct Case {
    std::string name, flags;
    bool hidden, system, read_only, archive;
  };
  const Case cases[] = {
      {"archived.pkt", "+a", false, false, false, true},
      {"hidden.pkt", "+a +h", true, false, false, true},
      {"system.pkt", "+a +s", false, true, false, true},
      {"readonly.pkt", "+a +r", false, false, true, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir / c.name, "data");
    attrib(c.flags, dir / c.name);
  }
  std::unique_ptr<FileSystem> fs = make_system_file_system();
  std::vector<ListedEntry> entries;
  ASSERT_TRUE(fs->list_directory(dir.path() + "\\", entries).ok());
  for (const Case& c : cases) {
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const ListedEntry& e) { return e.name == c.name; });
    ASSERT_NE(entry, entries.end()) << c.name;
    EXPECT_EQ(entry->kind, EntryKind::regular) << c.name;
    EXPECT_EQ(entry->hidden, c.hidden) << c.name;
    EXPECT_EQ(entry->system, c.system) << c.name;
    EXPECT_EQ(entry->read_only, c.read_only) << c.name;
    EXPECT_EQ(entry->archive, c.archive) << c.name;
  }
  // The search of ordinary files passes over hidden and system files only.
  DirSearch search(*fs);
  std::vector<std::string> found;
  for (bool more = search.find_first(dir.path() + "\\*.*", SearchFilter::normal); more;
       more = search.find_next()) {
    found.push_back(search.entry().name);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"archived.pkt", "readonly.pkt"}));
  // The flow search reads every flow file, whatever its attributes.
  for (const Case& c : cases) write_file(dir / (c.name.substr(0, c.name.size() - 4) + ".flo"), "");
  for (const Case& c : cases) attrib(c.flags, dir / (c.name.substr(0, c.name.size() - 4) + ".flo"));
  found.clear();
  for (bool more = search.find_first(dir.path() + "\\" + std::string(flow_file_pattern), SearchFilter::flow_files);
       more; more = search.find_next()) {
    found.push_back(search.entry().name);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"archived.flo", "hidden.flo", "readonly.flo", "system.flo"}));
}

// Hidden and system directories, and all below them, are left out of the
// walk.
TEST(Win32OutboundWalk, HiddenAndSystemDirectoriesAreNotWalked) {
  TempDir dir;
  std::string out = dir / "Out";
  for (const char* name : {"plain", "hidden", "system"}) make_dirs(out + "\\" + name + "\\below");
  attrib("+h", out + "\\hidden");
  attrib("+s", out + "\\system");
  TestRun t;
  t.run.settings.outbound_dir = out + "\\";
  build_outbound_list(t.run);
  EXPECT_EQ(t.run.outbound.dirs,
            (std::vector<std::string>{out + "\\", out + "\\plain\\", out + "\\plain\\below\\"}));
}

TEST(Win32FileSystem, DriveLettersAndBothSeparatorsReachTheSameFile) {
  TempDir dir;
  write_file(dir / "Mixed.Case", "data");
  std::unique_ptr<FileSystem> fs = make_system_file_system();
  FileStatus exact, other;
  ASSERT_TRUE(fs->status(dir.path() + "\\Mixed.Case", exact).ok());
  std::string forward = dir.path();
  std::replace(forward.begin(), forward.end(), '\\', '/');
  forward[0] = static_cast<char>(forward[0] == 'C' ? 'c' : forward[0]);
  ASSERT_TRUE(fs->status(forward + "/MIXED.CASE", other).ok());  // names ignore case here
  EXPECT_TRUE(exact.regular);
  EXPECT_EQ(exact.device, other.device);
  EXPECT_EQ(exact.inode, other.inode);
}

// A name in another case is the same name: never replaced unless it is the
// older file the caller names, which then goes in the same step.
TEST(Win32FileSystem, RenameAndCopyReplaceOnlyTheOlderFile) {
  TempDir dir;
  write_file(dir / "a.pkt", "new");
  write_file(dir / "B.PKT", "old");
  std::unique_ptr<FileSystem> fs = make_system_file_system();
  std::unique_ptr<DirHandle> held;
  ASSERT_EQ(fs->open_directory(dir.path(), held).code(), 0);
  EXPECT_EQ(fs->rename_file(*held, "a.pkt", *held, "b.pkt", "").code(), 183);        // ERROR_ALREADY_EXISTS
  EXPECT_EQ(fs->copy_file(*held, "a.pkt", *held, "b.pkt", "", {}).copy.code(), 80);  // ERROR_FILE_EXISTS
  EXPECT_EQ(read_file(dir / "B.PKT"), "old");
  // Nothing of a refused copy is left behind, not even a hidden file.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"B.PKT", "a.pkt"}));
  ASSERT_EQ(fs->rename_file(*held, "a.pkt", *held, "b.pkt", "B.PKT").code(), 0);
  EXPECT_EQ(list_dir(dir.path()).size(), 1u);
  EXPECT_EQ(read_file(dir / "b.pkt"), "new");
}

// A flow file's and a directory's status taken in place, by name, is the
// status through a handle to the byte and the tick (else every look-up
// would read every flow file again), follows a change at once, and reports
// a file gone in the system's words.
TEST(Win32FileSystem, StatusInPlaceIsTheStatusThroughAHandle) {
  TempDir dir;
  write_file(dir / "00010002.flo", "^C:\\in\\a.pkt\r\n");
  std::unique_ptr<FileSystem> fs = make_system_file_system();
  std::unique_ptr<DirHandle> held;
  ASSERT_EQ(fs->open_directory(dir.path(), held).code(), 0);
  FileStatus known, now;
  ASSERT_EQ(fs->status_at(*held, "00010002.flo", known).code(), 0);
  ASSERT_EQ(fs->status_in_place_at(*held, "00010002.flo", known, now).code(), 0);
  EXPECT_TRUE(same_state(now, known));
  {
    std::ofstream writer(std::filesystem::path(dir / "00010002.flo"), std::ios::app | std::ios::binary);
    writer << "^C:\\in\\b.pkt\r\n";
  }
  ASSERT_EQ(fs->status_in_place_at(*held, "00010002.flo", known, now).code(), 0);
  EXPECT_FALSE(same_state(now, known));
  EXPECT_EQ(now.size, known.size + 14);
  FileStatus through_handle;
  ASSERT_EQ(fs->status_at(*held, "00010002.flo", through_handle).code(), 0);
  EXPECT_TRUE(same_state(now, through_handle));
  EXPECT_EQ(fs->status_in_place_at(*held, "gone.flo", known, now).code(), 2);  // ERROR_FILE_NOT_FOUND
  // The directory's, the same way: unchanged, then a new entry.
  ASSERT_EQ(fs->directory_status(*held, known).code(), 0);
  ASSERT_EQ(fs->directory_status_in_place(*held, known, now).code(), 0);
  EXPECT_TRUE(same_state(now, known));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file(dir / "00010003.flo", "");
  ASSERT_EQ(fs->directory_status_in_place(*held, known, now).code(), 0);
  EXPECT_FALSE(same_state(now, known));
}

// A file that another program still writes is neither renamed nor copied
// (sharing violation, 32), and nothing appears under the target's name.
TEST(Win32FileSystem, MoveRefusesAFileStillBeingWritten) {
  TempDir dir;
  write_file(dir / "busy.pkt", "part");
  std::ofstream writer(std::filesystem::path(dir / "busy.pkt"), std::ios::app);
  ASSERT_TRUE(writer.is_open());
  std::unique_ptr<FileSystem> fs = make_system_file_system();
  std::unique_ptr<DirHandle> held;
  ASSERT_EQ(fs->open_directory(dir.path(), held).code(), 0);
  EXPECT_EQ(fs->rename_file(*held, "busy.pkt", *held, "MOVED.PKT", "").code(), 32);
  EXPECT_EQ(fs->copy_file(*held, "busy.pkt", *held, "COPY.PKT", "", {}).copy.code(), 32);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"busy.pkt"}));
  writer.close();
  CopyOutcome outcome = fs->copy_file(*held, "busy.pkt", *held, "COPY.PKT", "", {});
  EXPECT_EQ(outcome.copy.code(), 0);
  EXPECT_EQ(outcome.remove.code(), 0);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"COPY.PKT"}));
}

TEST(Win32FileSystem, CopyKeepsTheReadOnlyAttributeAndAppendsEndLinesInCrLf) {
  TempDir dir;
  write_file(dir / "ro.pkt", "data");
  attrib("+r", dir / "ro.pkt");
  std::unique_ptr<FileSystem> fs = make_system_file_system();
  std::unique_ptr<DirHandle> held;
  ASSERT_EQ(fs->open_directory(dir.path(), held).code(), 0);
  // The copy stands; the read-only source cannot be deleted and stays.
  CopyOutcome outcome = fs->copy_file(*held, "ro.pkt", *held, "COPY.PKT", "", {});
  EXPECT_EQ(outcome.copy.code(), 0);
  EXPECT_EQ(outcome.remove.code(), 5);  // ERROR_ACCESS_DENIED
  EXPECT_EQ(read_file(dir / "COPY.PKT"), "data");
  EXPECT_EQ(read_file(dir / "ro.pkt"), "data");
  std::vector<ListedEntry> entries;
  ASSERT_TRUE(fs->list_directory(dir.path() + "\\", entries).ok());
  for (const ListedEntry& entry : entries) {
    if (entry.name == "COPY.PKT") {
      EXPECT_TRUE(entry.read_only);
    }
  }
  std::unique_ptr<DirHandle> handle;
  ASSERT_EQ(fs->open_directory(dir.path(), handle).code(), 0);
  ASSERT_EQ(fs->append_at(*handle, "log", "one\ntwo\n").code(), 0);
  std::unique_ptr<ByteReader> reader;
  ASSERT_EQ(fs->open_read(dir / "log", reader).code(), 0);
  ASSERT_NE(reader, nullptr);
  char bytes[32];
  long count = reader->read(bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max(count, 0L))), "one\r\ntwo\r\n");
  // A record file's last line cut short is ended before the next record;
  // it is read back as it stands, never through a reparse point.
  write_file(dir / "records", "{\"cut");
  ASSERT_EQ(fs->append_durable_at(*handle, "records", "{}\n", AppendRule::own_records).code(), 0);
  ASSERT_EQ(fs->open_own_at(*handle, "records", reader).code(), 0);
  count = reader->read(bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max(count, 0L))), "{\"cut\r\n{}\r\n");
}

}  // namespace
}  // namespace kelpie::test

namespace kelpie::test {
namespace {

// The lock on an inbound directory between two processes: a moving run is
// refused while another holds the directory (exit code 3, nothing moved),
// and runs that move nothing share it.
// The system matches names in any case itself, so the mover's question
// about one name is answered without listing the move directory.
TEST(Win32TargetNames, AskTheSystemForTheOneName) {
  TempDir dir;
  std::string move = dir.path() + "\\";
  write_file(move + "Old.Pkt", "old");
  write_file(move + "Hid.Pkt", "hidden");
  attrib("+h", move + "Hid.Pkt");
  std::filesystem::create_directory(move + "sub.pkt");
  std::unique_ptr<FileSystem> fs = make_system_file_system();
  FixedClock clock;
  TargetNames names(*fs, clock, nullptr);
  std::unique_ptr<DirHandle> held;
  ASSERT_EQ(fs->open_directory(move, held).code(), 0);

  TargetLookup old = names.find(move, *held, "OLD.PKT");
  EXPECT_EQ(old.error.code(), 0);
  EXPECT_EQ(old.existing, "Old.Pkt");
  EXPECT_EQ(old.taken, std::vector<std::string>{"Old.Pkt"});
  // Every letter's case is folded as the system folds it, not only a to z.
  write_file(move + "Файл.Pkt", "cyrillic");
  EXPECT_EQ(names.find(move, *held, "фАЙЛ.pkt").existing, "Файл.Pkt");
  for (const char* name : {"HID.PKT", "SUB.PKT"}) {
    TargetLookup lookup = names.find(move, *held, name);
    EXPECT_EQ(lookup.existing, "") << name << ": not an ordinary file";
    EXPECT_EQ(lookup.taken.size(), 1u) << name;
  }
  TargetLookup none = names.find(move, *held, "NEW.PKT");
  EXPECT_EQ(none.error.code(), 0);
  EXPECT_TRUE(none.existing.empty() && none.taken.empty());
  write_file(move + "new.pkt", "new");
  EXPECT_EQ(names.find(move, *held, "NEW.PKT").existing, "new.pkt");
  EXPECT_EQ(names.listings(), 0);
}

TEST(Win32Lock, AnInboundHeldByAnotherProcessIsNotTidied) {
  for (bool moving : {true, false}) {
    SCOPED_TRACE(moving ? "a moving run" : "a run with moving off");
    TempDir node;
    make_dirs(node / "in");
    make_dirs(node / "move");
    make_dirs(node / "out");
    write_file(node / "in/stray.zip", "data");
    write_file(node / "KELPIE.CFG", "OUTBOUND out\r\nINBOUND in\r\nMOVE move\r\nLOGONLY " +
                                        std::string(moving ? "no" : "yes") + "\r\n");
    std::unique_ptr<FileSystem> fs = make_system_file_system();
    LockNote note;
    ASSERT_EQ(fs->lock_directory(node / "in", /*shared=*/true, note).code(), 0);
    ProgramResult result = run_kelpie(node.path());
    EXPECT_EQ(result.exit_code, moving ? 3 : 0);
    EXPECT_EQ(result.out.find("is in use by another Kelpie") != std::string::npos, moving) << result.out;
    EXPECT_EQ(list_dir(node / "in"), (std::vector<std::string>{"stray.zip"}));
  }
}

}  // namespace
}  // namespace kelpie::test

namespace kelpie::test {
namespace {

// Every path form reaches the system in its "\\?\" form, the last name
// exactly as written; the device namespace stays as it is.
TEST(Win32Paths, EveryFormReachesTheSystemInItsOwnForm) {
  std::string cwd = working_directory();  // ends in '\'
  ASSERT_FALSE(cwd.empty());
  std::string parent = cwd.substr(0, cwd.find_last_of('\\', cwd.size() - 2) + 1);
  struct Case {
    std::string path, expected;
  };
  const Case cases[] = {
      {"..\\x", "\\\\?\\" + parent + "x"},
      {"../x/", "\\\\?\\" + parent + "x\\"},
      {"\\\\server\\share\\dir\\f.pkt", "\\\\?\\UNC\\server\\share\\dir\\f.pkt"},
      {"//?/C:/x/y", "\\\\?\\C:\\x\\y"},
      {"\\\\?\\C:\\x\\y", "\\\\?\\C:\\x\\y"},
      {"\\\\.\\pipe\\p", "\\\\.\\pipe\\p"},
      {"NUL", "\\\\?\\" + cwd + "NUL"},
      {"sub\\name.", "\\\\?\\" + cwd + "sub\\name."},
      {"sub\\name ", "\\\\?\\" + cwd + "sub\\name "},
      {"sub.\\x", "\\\\?\\" + cwd + "sub\\x"},
  };
  for (const Case& c : cases) {
    std::wstring wide;
    ASSERT_TRUE(system_path(c.path, wide)) << c.path;
    EXPECT_EQ(from_system(wide), c.expected) << c.path;
  }
  // A drive with no separator behind it: the drive's own current directory.
  std::wstring wide;
  ASSERT_TRUE(system_path("C:foo", wide));
  std::string drive = from_system(wide);
  EXPECT_EQ(drive.rfind("\\\\?\\C:\\", 0), 0u) << drive;
  EXPECT_TRUE(drive.ends_with("\\foo")) << drive;
  // A path that is no UTF-8 says why.
  EXPECT_FALSE(system_path("caf\xe9", wide));
  EXPECT_EQ(last_system_error(), error_text(1113));  // ERROR_NO_UNICODE_TRANSLATION
}

TEST(Win32Paths, TheLongPathPrefixWithForwardSlashesReachesTheFile) {
  TempDir dir;
  write_file(dir / "f.pkt", "data");
  std::string forward = "//?/" + dir.path() + "/F.PKT";
  std::replace(forward.begin(), forward.end(), '\\', '/');
  std::unique_ptr<FileSystem> fs = make_system_file_system();
  FileStatus status;
  ASSERT_TRUE(fs->status(forward, status).ok()) << forward;
  EXPECT_TRUE(status.regular);
}

TEST(Win32Names, DevicesInAnyCaseWithOrWithoutAnExtension) {
  // The superscript digits one to three, in UTF-8, name ports as well.
  for (const char* name : {"NUL", "nul", "Con", "PRN", "aux", "COM1", "com9", "LPT1", "lpt9", "nul.txt",
                           "CON.tar.gz", "NUL ", "aux .log", "COM0", "lpt0.log", "COM\xC2\xB9",
                           "Com\xC2\xB2.txt", "LPT\xC2\xB3", "lpt\xC2\xB9.x.y"}) {
    EXPECT_TRUE(names_device(name)) << name;
  }
  for (const char* name : {"NULL", "CONSOLE", "COM10", "LPT", "xnul", "nul-x.txt", ".nul", "",
                           "COM\xC2\xB9" "0", "COM\xE2\x81\xB4", "LPT\xC2\xB0"}) {
    EXPECT_FALSE(names_device(name)) << name;
  }
}

TEST(Win32Names, CaseIsFoldedBeyondAscii) {
  struct Case {
    std::string text, folded;
  };
  const Case cases[] = {
      {"abc.pkt", "ABC.PKT"},
      {"файл2.txt", "ФАЙЛ2.TXT"},
      {"~Z:\\x\\привет.pkt", "~Z:\\X\\ПРИВЕТ.PKT"},
      {"café naïve", "CAFÉ NAÏVE"},
      {"bad \xff byte \xd0", "BAD \xff BYTE \xd0"},  // bytes that are no UTF-8 stay
      {"\xf0\x9f\x98\x80 emoji", "\xf0\x9f\x98\x80 EMOJI"},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_case(c.text), c.folded) << c.text;
}

// A flow file is read folded as the names are: a character whose bytes
// fall across two reads is folded whole.
TEST(Win32Names, FlowFilesAreReadFolded) {
  TempDir dir;
  std::string text = std::string(16383, 'x') + "привет\r\n";  // "п" across the first block's end
  write_file(dir / "a.flo", text);
  std::unique_ptr<FileSystem> fs = make_system_file_system();
  std::unique_ptr<DirHandle> held;
  ASSERT_EQ(fs->open_directory(dir.path(), held).code(), 0);
  std::unique_ptr<FlowFileReader> reader;
  FileStatus status;
  std::string why;
  ASSERT_EQ(open_flow_file(*fs, *held, "a.flo", reader, status, why), FlowOpen::opened) << why;
  std::string read;
  char buffer[1000];
  for (long count; (count = reader->read(buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(count));
  EXPECT_EQ(read, std::string(16383, 'X') + "ПРИВЕТ\r\n");
}

}  // namespace
}  // namespace kelpie::test

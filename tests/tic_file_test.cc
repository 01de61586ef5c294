// The .tic reader and the index of an inbound's .tic files.
#include "scan/tic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scan/tic_index.h"
#include "support.h"

namespace kelpie::test {
namespace {

TEST(TicText, NamesTheFilesOfItsFileLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> names;
    std::vector<std::string> refused;
    bool names_a_file;
  } cases[] = {
      {"plain", "Area NEWS\nFile NEWS2.ZIP\nDesc news\nCrc 1234ABCD\n", {"NEWS2.ZIP"}, {}, true},
      {"CR LF and long name",
       "Area NEWS\r\nFile NEWS2.ZIP\r\nLfile News of the week.zip\r\nFullname news2-full.zip\r\n",
       {"NEWS2.ZIP", "News of the week.zip", "news2-full.zip"}, {}, true},
      {"keywords in any case, blanks and tabs around", "  FILE \t a.zip \t\nlFiLe\tb.zip\nfullNAME c.zip",
       {"a.zip", "b.zip", "c.zip"}, {}, true},
      {"CR alone ends a line", "Area X\rFile a.zip\rDesc y", {"a.zip"}, {}, true},
      {"byte-order mark", "\xEF\xBB\xBF" "File a.zip\n", {"a.zip"}, {}, true},
      {"Ctrl-Z ends the text", "File a.zip\n\x1A" "File b.zip\n", {"a.zip"}, {}, true},
      {"other keywords that hold File", "Files x.zip\nFileX y.zip\nReplaces z.zip\nDesc File w.zip\n",
       {}, {}, false},
      {"keyword without a value", "File\nFile   \t\nArea X\n", {}, {}, false},
      {"empty", "", {}, {}, false},
      {"UTF-16", std::string("F\0i\0l\0e\0 \0a\0.\0z\0i\0p\0", 20), {}, {}, false},
      {"paths, dots and control bytes name nothing",
       "File ../../etc/passwd\nFile sub/a.zip\nLfile c:\\x\\b.zip\nFile ..\nFile .\n"
       "File a\x01.zip\nFile a\x7F.zip\n" + std::string("File a\0b.zip\n", 13) + "File ok..zip\n",
       {"ok..zip"},
       {"../../etc/passwd", "sub/a.zip", "c:\\x\\b.zip", "..", ".", "a\x01.zip", "a\x7F.zip",
        std::string("a\0b.zip", 7)},
       true},
      {"only a refused name", "File /tmp/a.zip\n", {}, {"/tmp/a.zip"}, true},
      {"a long value is taken whole", "File " + std::string(300, 'n') + ".zip\n",
       {std::string(300, 'n') + ".zip"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TicText tic = read_tic_text(c.text);
    EXPECT_EQ(tic.names, c.names);
    EXPECT_EQ(tic.refused, c.refused);
    EXPECT_EQ(tic.names_a_file, c.names_a_file);
    EXPECT_EQ(tic.not_a_tic, "");
  }
}

// More naming lines, or a longer name, than any .tic holds: what such a
// text describes cannot be told, and nothing of it is kept.
TEST(TicText, BeyondWhatATicHoldsIsNoTic) {
  std::string many;
  for (std::size_t i = 0; i <= tic_names_at_most; ++i) many += "File f" + std::to_string(i) + ".zip\n";
  const std::pair<std::string, std::string> cases[] = {
      {many, "more than 16 File, Lfile and Fullname lines, no .TIC file has as many"},
      {"File a.zip\nLfile " + std::string(tic_value_at_most + 1, 'n') + "\n",
       "a Lfile line longer than 1024 bytes, no .TIC file has one"},
  };
  for (const auto& [text, why] : cases) {
    TicText tic = read_tic_text(text);
    EXPECT_TRUE(tic.names_a_file);
    EXPECT_EQ(tic.not_a_tic, why);
  }
}

// A .tic read from its directory: what cannot be read, or is bounded out,
// is unreadable with its reason; a name that went or is a directory is no
// .tic at all.
TEST(TicFile, ReadsBoundedAndTellsWhy) {
  TempDir dir;
  write_file(dir / "a.tic", "File a.zip\n");
  write_file(dir / "empty.tic", "");
  write_file(dir / "big.tic", "File a.zip\n" + std::string(tic_file_bound, 'x'));
  make_dirs(dir / "sub.tic");
  std::unique_ptr<FileSystem> fs = make_system_file_system();
  std::unique_ptr<DirHandle> handle;
  ASSERT_EQ(fs->open_directory(dir.path(), handle).code(), 0);
  struct Case {
    const char* name;
    TicRead how;
    std::string why;
  } cases[] = {
      {"a.tic", TicRead::read, ""},
      {"empty.tic", TicRead::unreadable, "it names no file (no File line)"},
      {"big.tic", TicRead::unreadable, "larger than 1 MiB, no .TIC file is"},
      {"sub.tic", TicRead::directory, ""},
      {"gone.tic", TicRead::gone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TicText text;
    FileStatus status;
    bool link = true;
    std::string why;
    EXPECT_EQ(read_tic_file(*fs, *handle, c.name, text, status, link, why), c.how);
    EXPECT_EQ(why, c.why);
    EXPECT_FALSE(link);
  }
}

// The index answers as a fresh reading of the inbound would, on both paths:
// a .tic that comes, changes or goes between two answers counts at once.
TEST(TicIndex, AnswersAsTheInboundStandsNow) {
  for (bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "watched" : "by status");
    TempDir dir;
    write_file(dir / "a.tic", "File A.ZIP\n");
    std::unique_ptr<FileSystem> fs = make_system_file_system();
    // A monotonic clock that stands still: no pass serves the next answer.
    FixedClock clock;
    std::unique_ptr<DirHandle> handle;
    ASSERT_EQ(fs->open_directory(dir.path(), handle).code(), 0);
    TicIndex index(*fs, clock);
    index.begin(*handle, 0, watched ? tic_watching_pays_from : 1);
    EXPECT_EQ(index.verdict("a.zip").answer, TicAnswer::described);
    EXPECT_EQ(index.verdict("a.zip").tic, "a.tic");
    EXPECT_EQ(index.verdict("b.zip").answer, TicAnswer::none);

    write_file(dir / "B.TIC", "File b.zip\nFile ../x\n");
    index.update();
    EXPECT_EQ(index.verdict("B.ZIP").answer, TicAnswer::described);
    std::vector<TicRefusal> refused = index.take_refusals();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].tic, "B.TIC");
    EXPECT_EQ(refused[0].value, "../x");

    write_file(dir / "a.tic", "File c.zip\n");  // rewritten in place
    std::filesystem::remove(dir / "B.TIC");
    index.update();
    EXPECT_EQ(index.verdict("a.zip").answer, TicAnswer::none);
    EXPECT_EQ(index.verdict("b.zip").answer, TicAnswer::none);
    EXPECT_EQ(index.verdict("c.zip").answer, TicAnswer::described);

    // One that cannot be read leaves every name unknown, until it can.
    write_file(dir / "d.tic", "Area NEWS\n");
    index.update();
    TicVerdict unknown = index.verdict("z.zip");
    EXPECT_EQ(unknown.answer, TicAnswer::unknown);
    EXPECT_EQ(unknown.tic, "d.tic");
    EXPECT_EQ(unknown.why, "it names no file (no File line)");
    EXPECT_EQ(index.verdict("c.zip").answer, TicAnswer::described);
    write_file(dir / "d.tic", "Area NEWS\nFile d.zip\n");
    index.update();
    EXPECT_EQ(index.verdict("z.zip").answer, TicAnswer::none);
    EXPECT_TRUE(index.take_refusals().empty());
  }
}

}  // namespace
}  // namespace kelpie::test

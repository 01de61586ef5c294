/*
 * Runs the name search, the word reader and the flow-text search on small made-up inputs and
 * compares the results with fixed expectations. The search tests build a fresh directory through
 * the system's file system and walk it with a search that begins with find_first and goes on with
 * find_next. The reader tests need no disk: a string source hands out text in chunks of a set
 * size, and a failing source ends in a read error, so the same answer is demanded wherever the
 * text is cut. Name order, letter case and links differ between Windows and POSIX, hence the two
 * sets of expectations.
 */
#include "platform/dir_search.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config_support.h"
#include "platform/words.h"
#include "scan/flow_text.h"
#include "support.h"

namespace kelpie::test {
namespace {

// One row of the wildcard table: a pattern, a name, and whether the whole name must match. The
// comparison is not symmetric, so swapping the two strings changes the question.
struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// A question mark takes exactly one character: "*.?lo" refuses "abc.lo", which has nothing between
// the dot and "lo". A trailing ".*" may match nothing, so "x.*" takes "x" but not "xy". The match
// must reach the end of the name: in "*a*b" the stars take "x" and "xx" of "xaxxb", while the
// extra "c" of "xaxxbc" makes it fail.
TEST(WildcardMatch, Table) {
  const MatchCase cases[] = {
      {"*", "anything.at.all", true},
      {"*.*", "name.ext", true},
      {"*.*", "noext", true},
      {"x.*", "x", true},
      {"x.*", "x.pkt", true},
      {"x.*", "xy", false},
      {"x.*", "y", false},
      {"*.?lo", "0000ffff.flo", true},
      {"*.?lo", "0000FFFF.CLO", true},
      {"*.?lo", "abc.lo", false},
      {"*.?lo", "abc.hlo.bak", false},
      {"*.?lo", "abc.hlox", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"?", "", false},
      {"a?c", "abc", true},
      {"abc", "abcd", false},
      {"abc", "ab", false},
      {"a*", "ba", false},
      {"*a*b", "xaxxb", true},
      {"*a*b", "xaxxbc", false},
      {"ABC.PKT", "abc.pkt", true},
      {"abc.pkt", "ABC.PKT", true},
      {"MiXeD", "mIxEd", true},
      // Only a to z fold: neighbours of the letters in ASCII stay apart.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      // Letters above 127 are not folded (Latin-1 a-umlaut and A-umlaut).
      {"\xe4", "\xc4", false},
      {"\xe4", "\xe4", true},
  };
  for (const MatchCase& c : cases) {
    // The message carries pattern and name because the rows have no titles; without it a failure
    // would not tell which row broke.
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

// Every name a search returns, in order.
std::vector<std::string> found(FileSystem& fs, const std::string& pattern, SearchFilter filter) {
  std::vector<std::string> names;
  DirSearch search(fs);
  // A failed find_first gives an empty list, so a missing directory and a pattern without matches
  // look alike to the callers here.
  if (!search.find_first(pattern, filter)) return names;
  // find_first already stands on the first entry, so the entry is read before find_next moves on.
  // A plain while loop over find_next would lose the first name.
  do {
    names.push_back(search.entry().name);
  } while (search.find_next());
  return names;
}

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// by the next.
class DirSearchTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystem> fs = make_system_file_system();
  TempDir dir;
};

TEST_F(DirSearchTest, ReturnsNamesInFoldedThenByteOrder) {
#ifdef _WIN32
  // Names ignore case here, so "A" and "a" are one name, and a name is
  // UTF-8 (an a-umlaut in two bytes).
  for (const char* name : {"b", "aa", "Ab", "a", "C", "_x", "\xc3\xa4"}) write_file(dir / name, "");
  EXPECT_EQ(found(*fs, dir / "*", SearchFilter::normal),
            (std::vector<std::string>{"a", "aa", "Ab", "b", "C", "_x", "\xc3\xa4"}));
#else
  for (const char* name : {"b", "aa", "Ab", "A", "a", "C", "_x", "\xe4"}) write_file(dir / name, "");
  // The order shows that letters fold to upper case: "_" is 0x5F, after "C" (0x43) but before "c"
  // (0x63), and "_x" comes after "C". "A" and "a" are equal once folded, so their bytes decide and
  // 0x41 goes first. The byte 0xE4 comes last, which needs an unsigned comparison.
  EXPECT_EQ(found(*fs, dir / "*", SearchFilter::normal),
            (std::vector<std::string>{"A", "a", "aa", "Ab", "b", "C", "_x", "\xe4"}));
#endif
}

TEST_F(DirSearchTest, ReturnsOnlyVisibleOrdinaryFilesAndDirectoriesWhenAsked) {
  ASSERT_TRUE(make_passed_over_entries(dir.path()));
  write_file(dir / "file.pkt", "");
#ifdef _WIN32
  // No symbolic links here: the directory and the file are found by name.
  const std::vector<std::string> files = {"file.pkt"};
  const std::vector<std::string> with_directories = {"dir.pkt", "file.pkt"};
  const std::string directory = "DIR.PKT", file = "file.PKT";
#else
  ASSERT_EQ(symlink((dir / "file.pkt").c_str(), (dir / "linked.pkt").c_str()), 0);
  ASSERT_EQ(symlink((dir / "dir.pkt").c_str(), (dir / "linkeddir").c_str()), 0);
  // A link is listed as what it points to: linked.pkt counts as a file, and linkeddir shows up
  // only when directories are asked for.
  const std::vector<std::string> files = {"file.pkt", "linked.pkt"};
  const std::vector<std::string> with_directories = {"dir.pkt", "file.pkt", "linked.pkt", "linkeddir"};
  // The case differs from the names on disk, so a pattern without wildcards must still go through
  // the caseless match instead of being opened as a path.
  const std::string directory = "LINKEDDIR", file = "linked.PKT";
#endif

  EXPECT_EQ(found(*fs, dir / "*", SearchFilter::normal), files);
  EXPECT_EQ(found(*fs, dir / "*", SearchFilter::with_directories), with_directories);

  DirSearch search(*fs);
  ASSERT_TRUE(search.find_first(dir / directory, SearchFilter::with_directories));
  EXPECT_TRUE(search.entry().directory);
  // The same search object is used again: a new find_first drops the old position and pattern.
  ASSERT_TRUE(search.find_first(dir / file, SearchFilter::normal));
  EXPECT_FALSE(search.entry().directory);
  EXPECT_FALSE(search.entry().hidden);
  EXPECT_FALSE(search.entry().system);
  // A hidden name is never returned, even when the pattern names it exactly.
  EXPECT_FALSE(search.find_first(dir / ".hidden.pkt", SearchFilter::normal));
  EXPECT_FALSE(search.find_first(dir / ".hiddendir", SearchFilter::with_directories));
}

#ifndef _WIN32
// Permission bits are no read-only attribute: nothing is read-only on POSIX.
// (The Windows attribute is tested in win32_platform_test.cc.)
TEST_F(DirSearchTest, PermissionBitsAreNoReadOnlyAttribute) {
  write_file(dir / "r444", "");
  write_file(dir / "r400", "");
  write_file(dir / "w200", "");
  write_file(dir / "w644", "");
  // The modes are set after the files are written, as chmod is not subject to the umask. Listing
  // needs no read permission on the files themselves, so w200 appears like the others.
  chmod((dir / "r444").c_str(), 0444);
  chmod((dir / "r400").c_str(), 0400);
  chmod((dir / "w200").c_str(), 0200);
  chmod((dir / "w644").c_str(), 0644);
  DirSearch search(*fs);
  ASSERT_TRUE(search.find_first(dir / "*", SearchFilter::with_directories));
  std::vector<std::pair<std::string, bool>> seen;
  do {
    seen.emplace_back(search.entry().name, search.entry().read_only);
  } while (search.find_next());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"r400", false}, {"r444", false}, {"w200", false}, {"w644", false}}));
}
#endif

TEST_F(DirSearchTest, PatternHoldsADirectoryPartAndMatchesNamesInAnyCase) {
  write_file(dir / "in/sub/A.PKT", "");
  write_file(dir / "in/sub/b.pkt", "");
  // Has the wrong extension, so that the pattern has something to leave out.
  write_file(dir / "in/sub/c.tic", "");
  EXPECT_EQ(found(*fs, dir / "in/sub/*.pkt", SearchFilter::normal),
            (std::vector<std::string>{"A.PKT", "b.pkt"}));
  // The directory part is taken as written, not folded: on POSIX another
  // case is another directory; on Windows it is the same one.
#ifdef _WIN32
  EXPECT_EQ(found(*fs, dir / "IN/sub/*.pkt", SearchFilter::normal),
            (std::vector<std::string>{"A.PKT", "b.pkt"}));
#else
  EXPECT_TRUE(found(*fs, dir / "IN/sub/*.pkt", SearchFilter::normal).empty());
#endif
}

TEST_F(DirSearchTest, MissingDirectoryReturnsNothing) {
  DirSearch search(*fs);
  EXPECT_FALSE(search.find_first(dir / "missing/*", SearchFilter::with_directories));
  // find_next after a failed find_first must answer false too; there is no entry to stand on.
  EXPECT_FALSE(search.find_next());
}

TEST_F(DirSearchTest, SearchesKeepTheirOwnPositions) {
  write_file(dir / "one/a", "");
  write_file(dir / "one/b", "");
  write_file(dir / "two/x", "");
  write_file(dir / "two/y", "");
  // Both searches share one file system object, so the position has to live in each search. The
  // inner one moves on to "y" before the outer entry is read; shared state would show there as
  // something other than "a".
  DirSearch outer(*fs), inner(*fs);
  ASSERT_TRUE(outer.find_first(dir / "one/*", SearchFilter::normal));
  ASSERT_TRUE(inner.find_first(dir / "two/*", SearchFilter::normal));
  ASSERT_TRUE(inner.find_next());
  EXPECT_EQ(inner.entry().name, "y");
  EXPECT_EQ(outer.entry().name, "a");
  ASSERT_TRUE(outer.find_next());
  EXPECT_EQ(outer.entry().name, "b");
  EXPECT_FALSE(outer.find_next());
}

// A held directory lists whole however many entries it has (more than one
// read from the system returns), and each listing of the same handle shows
// what the directory holds then: names added and removed since the last.
TEST_F(DirSearchTest, AHeldDirectoryListsWholeAndAnewEachTime) {
  const std::string padding(60, 'n');
  std::vector<std::string> names;
  // Counting from 10000 to 11499 keeps all numbers at five digits, so the order of creation is
  // also the order of the search and the list can be compared unsorted. Each name is 5 + 60 + 4 =
  // 69 bytes, over 100,000 bytes in all.
  for (int i = 0; i < 1500; ++i) names.push_back(std::to_string(10000 + i) + padding + ".pkt");
  for (const std::string& name : names) write_file(dir / name, "");
  std::unique_ptr<DirHandle> held;
  ASSERT_EQ(fs->open_directory(dir.path(), held).code(), 0);
  DirSearch search(*fs);
  // Takes the pattern without a directory part, since the held handle supplies the directory.
  // Handle and search are both reused from call to call, which is what the repeated listings test.
  auto listed = [&] {
    std::vector<std::string> seen;
    if (!search.find_first_in(*held, "*", SearchFilter::normal)) return seen;
    do {
      seen.push_back(search.entry().name);
    } while (search.find_next());
    return seen;
  };
  EXPECT_EQ(listed(), names);
  ASSERT_EQ(std::remove((dir / names.front()).c_str()), 0);
  ASSERT_EQ(std::remove((dir / names[700]).c_str()), 0);
  write_file(dir / "added.pkt", "");
  // Index 700 goes before the front: erasing the front first would shift the list, and index 700
  // would then be a file still on disk. "added.pkt" may go to the end because letters sort after
  // digits.
  names.erase(names.begin() + 700);
  names.erase(names.begin());
  names.push_back("added.pkt");
  EXPECT_EQ(listed(), names);
  EXPECT_EQ(listed(), names);  // unchanged between these two
}

struct WordCase {
  const char* title;
  // A std::string and not a C string, because one row holds a NUL byte that would end a C string
  // early.
  std::string text;
  bool fails_after_text;  // the file answers a read error once its text is read
  std::vector<std::string> words;
  WordResult last;
};

// The two ways a file can stop inside a word differ. Ctrl-Z is an end, so "one tw" before it still
// yields "tw"; a read error drops the unfinished word, so "abc de" yields only "abc".
TEST(WordReader, Table) {
  const std::string long_word(300, 'w');
  const WordCase cases[] = {
      {"empty file", "", false, {}, WordResult::end},
      {"white space only", " \t\r\n\v\f ", false, {}, WordResult::end},
      {"every kind of white space separates", "a b\tc\r\nd\ve\ff\r\n", false,
       {"a", "b", "c", "d", "e", "f"}, WordResult::end},
      {"last word without a line end", "OUTBOUND /fido/out", false, {"OUTBOUND", "/fido/out"},
       WordResult::end},
      {"semicolons and NUL bytes belong to the word", std::string(";x a\0b", 6), false,
       {";x", std::string("a\0b", 3)}, WordResult::end},
      {"Ctrl-Z ends the file between words", "one\r\n\x1atwo\r\n", false, {"one"},
       WordResult::end},
      {"Ctrl-Z ends the file inside a word", "one tw\x1ao three", false, {"one", "tw"},
       WordResult::end},
      {"Ctrl-Z first", "\x1a words", false, {}, WordResult::end},
      {"a long word comes back whole", "x " + long_word + " y", false, {"x", long_word, "y"},
       WordResult::end},
      {"read error at once", "", true, {}, WordResult::error},
      {"read error after a word and its blank", "abc ", true, {"abc"}, WordResult::error},
      {"read error inside a word drops the partial word", "abc de", true, {"abc"},
       WordResult::error},
  };
  for (const WordCase& c : cases) {
    // Small chunks make words span several reads.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
      std::unique_ptr<ByteReader> source;
      if (c.fails_after_text) {
        source = std::make_unique<FailingReader>(c.text);
      } else {
        source = std::make_unique<StringReader>(c.text, chunk);
      }
      // The reader takes ownership of the source and uses it up, so each pass of the loop builds
      // both anew.
      WordReader reader(std::move(source));
      std::vector<std::string> words;
      std::string word;
      WordResult result;
      while ((result = reader.next(word)) == WordResult::word) words.push_back(word);
      EXPECT_EQ(words, c.words) << c.title << ", chunk " << chunk;
      EXPECT_EQ(result, c.last) << c.title << ", chunk " << chunk;
      // The output word is emptied at the end and on an error, so a caller cannot mistake the
      // previous word for a new one.
      EXPECT_TRUE(word.empty()) << c.title;
      EXPECT_EQ(reader.next(word), c.last) << c.title << ": the end stays the end";
    }
  }
}

// The flow-file search's question, for every way the file can be cut into
// reads: does the upper-cased name lie inside a line?
TEST(FindInLines, Table) {
  // The name stands at the very end of 40,012 bytes without a blank or line end, so a search that
  // gave up on long words, or kept only their start, would miss it.
  const std::string long_word = "^" + std::string(40000, 'w') + "/in/ABC.PKT";
  struct Case {
    const char* title;
    std::string text;
    // Must come upper-cased, as the search folds the file's text and not the name. Folding covers
    // a to z alone: in "\xe9t\xe9.pkt" the "t" becomes "T", but 0xE9 stays and does not equal
    // 0xC9.
    std::string name;
    FindResult result;
  } cases[] = {
      {"a path with a prefix", "^/fido/in/abc.pkt\r\n", "ABC.PKT", FindResult::found},
      {"inside a longer name", "xabc.pkt.bak", "ABC.PKT", FindResult::found},
      {"a shorter word does not, a later one does", "abc.pk abc.pkt_", "ABC.PKT", FindResult::found},
      {"no word holds it", "abc.pk bc.pkt", "ABC.PKT", FindResult::not_found},
      {"a separator cuts it", "abc. pkt", "ABC.PKT", FindResult::not_found},
      {"a name with a blank, inside its line", "^/out/my file.zip\r\n", "MY FILE.ZIP", FindResult::found},
      {"the line end is no part of a line", "x\r\ny", "X\r\nY", FindResult::not_found},
      {"a CR LF line end is taken off", "x\r\n", "X\r", FindResult::not_found},
      {"a CR alone is text", "x\ry", "X\rY", FindResult::found},
      {"after Ctrl-Z nothing counts", "one\x1a abc.pkt", "ABC.PKT", FindResult::not_found},
      {"Ctrl-Z inside the name", "abc.\x1apkt", "ABC.PKT", FindResult::not_found},
      {"letters above 127 are not folded", "\xe9t\xe9.pkt", "\xc9T\xc9.PKT", FindResult::not_found},
      {"letters above 127 as they are", "\xc9t\xc9.pkt", "\xc9T\xc9.PKT", FindResult::found},
      {"a very long word", long_word, "ABC.PKT", FindResult::found},
      {"an empty file", "", "ABC.PKT", FindResult::not_found},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{65536}}) {
      StringReader reader(c.text, chunk);
      EXPECT_EQ(find_in_lines(reader, c.name), c.result) << c.title << ", chunk " << chunk;
    }
  }
  FailingReader after_a_match("abc.pkt more words");
  // The name is in the first seven bytes, yet the later read error decides the result. An error
  // therefore does not mean that the name was absent.
  EXPECT_EQ(find_in_lines(after_a_match, "ABC.PKT"), FindResult::error);
}

}  // namespace
}  // namespace kelpie::test

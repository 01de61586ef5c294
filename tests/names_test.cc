// Splitting paths and crossing the Windows system boundary: the portable
// helpers, on both systems.
#include <gtest/gtest.h>

#include <string>

#include "platform/names.h"
#include "platform/utf16.h"

namespace kelpie {
namespace {

TEST(PathParts, Table) {
  struct Case {
    std::string path, directory, name;
  };
  const Case cases[] = {
      {"a.pkt", "", "a.pkt"},
      {"/fido/in/a.pkt", "/fido/in/", "a.pkt"},
      {"/fido/in/", "/fido/in/", ""},
#ifdef _WIN32
      {"C:\\FIDO\\IN\\a.pkt", "C:\\FIDO\\IN\\", "a.pkt"},
      {"c:/fido\\in/a.pkt", "c:/fido\\in/", "a.pkt"},
      {"C:a.pkt", "C:", "a.pkt"},
      {"\\\\server\\share\\a.pkt", "\\\\server\\share\\", "a.pkt"},
#else
      {"/fido/in\\a.pkt", "/fido/", "in\\a.pkt"},  // '\' is a name's byte
      {"C:a.pkt", "", "C:a.pkt"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(directory_part(c.path), c.directory) << c.path;
    EXPECT_EQ(name_part(c.path), c.name) << c.path;
  }
}

TEST(PathParts, SeparatorBehindAStoredDirectory) {
  EXPECT_TRUE(ends_in_separator("/fido/in/"));
  EXPECT_FALSE(ends_in_separator("/fido/in"));
  EXPECT_FALSE(ends_in_separator(""));
#ifdef _WIN32
  EXPECT_TRUE(ends_in_separator("C:\\FIDO\\"));
  EXPECT_FALSE(ends_in_separator("C:"));  // a bare drive gets "\": its root
#else
  EXPECT_FALSE(ends_in_separator("/fido/in\\"));
#endif
}

// A claim name records the file's own name whole, or not at all; only what
// claim_name makes reads back as a claim.
// Paths that Windows resolves against a current directory other than the
// working directory of the process.
TEST(PathParts, DriveRelativeWindowsPaths) {
  for (const char* path : {"Z:", "z:", "Z:dir", "Z:dir\\sub", "\\dir", "/dir", "\\"}) {
    EXPECT_TRUE(drive_relative(path)) << path;
  }
  for (const char* path : {"Z:\\", "Z:/dir", "C:\\Fido\\In", "\\\\server\\share", "//server/share",
                           "\\\\?\\C:\\x", "dir", "dir\\sub", "1:dir", ""}) {
    EXPECT_FALSE(drive_relative(path)) << path;
  }
}

TEST(ClaimNames, RecordTheNameWholeOrNotAtAll) {
  std::string name;
  EXPECT_EQ(claim_name(1234, 7, "a-1-b.pkt"), ".kelpie-claim-1234-7-a-1-b.pkt");
  ASSERT_TRUE(claimed_name(".kelpie-claim-1234-7-a-1-b.pkt", name));
  EXPECT_EQ(name, "a-1-b.pkt");

  std::string longest(longest_name - claim_name(1234, 7, "").size() - 1, 'x');
  EXPECT_EQ(claim_name(1234, 7, longest).size(), longest_name);
  ASSERT_TRUE(claimed_name(claim_name(1234, 7, longest), name));
  EXPECT_EQ(name, longest);
  std::string too_long = longest + "x";
  EXPECT_EQ(claim_name(1234, 7, too_long), ".kelpie-claim-1234-7");
  ASSERT_TRUE(claimed_name(claim_name(1234, 7, too_long), name));
  EXPECT_EQ(name, "") << "a name that did not fit is not recorded, never cut";

  for (const char* other : {".kelpie-claim-", ".kelpie-claim-12", ".kelpie-claim-12-",
                            ".kelpie-claim-12-x", ".kelpie-claim-a-1-b", ".kelpie-claim-1-2-",
                            ".kelpie-copy-1-2", "kelpie-claim-1-2-a"}) {
    EXPECT_FALSE(claimed_name(other, name)) << other;
  }
}

TEST(Utf16, RoundTripsEveryNameExactly) {
  const std::u16string names[] = {
      u"plain.pkt", u"caf\u00e9.zip", u"\u0436\u0443\u0440\u043d\u0430\u043b.txt",
      u"\U0001F600.pkt",          // a pair of surrogates
      u"lone\xD800high.pkt",      // lone surrogates, which Windows allows in names
      u"lone\xDC00low.pkt", u"end\xD83D"};
  for (const std::u16string& name : names) {
    std::string utf8 = utf16_to_utf8(name);
    std::u16string back;
    ASSERT_TRUE(utf8_to_utf16(utf8, back));
    EXPECT_EQ(back, name);
  }
  EXPECT_EQ(utf16_to_utf8(u"caf\u00e9"), "caf\xc3\xa9");
}

TEST(Utf16, RefusesWhatIsNotUtf8) {
  // A Latin-1 byte, a cut sequence, an overlong '/', a code point past U+10FFFF.
  for (const char* text : {"caf\xe9.zip", "\xc3", "\xc0\xaf", "\xf4\x90\x80\x80"}) {
    std::u16string out = u"x";
    EXPECT_FALSE(utf8_to_utf16(text, out)) << text;
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace kelpie

// The flow-file index gives the answer of the search it stands in for: a
// name is held by a text exactly when find_in_lines finds it there, however
// the text is cut into reads, whatever bytes the names and the lines hold.
#include "scan/name_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "config_support.h"
#include "platform/names.h"
#include "scan/flow_text.h"

namespace kelpie::test {
namespace {

std::string upper(std::string text) {
  upper_case_letters(text);
  return text;
}

// Names and texts drawn from a few bytes that matter: letters in both cases,
// a blank, the line ends and Ctrl-Z.
TEST(NameIndexScan, AgreesWithTheLineSearchOnRandomTexts) {
  const std::string alphabet = "aAbB .\r\n\x1a";
  std::mt19937 random(19);
  auto draw = [&](std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> names;
    NameIndex index;
    for (int i = 0; i < 12; ++i) {
      names.push_back(draw(1 + random() % 5));
      index.add(names.back());
    }
    index.seal();
    std::string text = draw(random() % 200);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
      StringReader reader(text, chunk);
      std::vector<std::uint32_t> ids;
      ASSERT_TRUE(index.scan(reader, ids));
      index.count(ids, 1);
      for (const std::string& name : names) {
        StringReader again(text, chunk);
        bool found = find_in_lines(again, upper(name)) == FindResult::found;
        long id = index.id(upper(name));
        ASSERT_GE(id, 0);
        EXPECT_EQ(index.held(id), found) << "name '" << name << "' in '" << text << "'";
      }
      index.count(ids, -1);
    }
  }
}

// Windows that run on from one read into the next, in a line far longer
// than the block a scan reads at once.
TEST(NameIndexScan, FindsNamesAcrossReadsInALongLine) {
  NameIndex index;
  for (const char* name : {"my file.zip", "Z", "zz"}) index.add(name);
  index.seal();
  std::string text = std::string(16380, 'x') + "/MY FILE.ZIP" + std::string(40000, 'y') + "\r\n";
  StringReader reader(text, 16384);
  std::vector<std::uint32_t> ids;
  ASSERT_TRUE(index.scan(reader, ids));
  index.count(ids, 1);
  EXPECT_TRUE(index.held(index.id("MY FILE.ZIP")));
  EXPECT_TRUE(index.held(index.id("Z")));
  EXPECT_FALSE(index.held(index.id("ZZ")));
  EXPECT_EQ(ids.size(), 2u) << "each name once";
}

}  // namespace
}  // namespace kelpie::test

// The manual page is the complete reference: every option --help lists,
// every exit code it names, every configuration keyword the reader knows
// and every KELPIE_* variable the program reads has its paragraph there.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "config/config_file.h"
#include "support.h"

namespace kelpie::test {
namespace {

// The tags (the line after each .TP) of the section `name` of the manual
// page, with roff's escapes of '-' and its font changes taken out.
std::vector<std::string> tags_of_section(const std::string& page, const std::string& name) {
  std::vector<std::string> tags;
  std::istringstream lines(page);
  std::string line;
  bool in_section = false, after_tp = false;
  while (std::getline(lines, line)) {
    if (line.starts_with(".SH ")) {
      in_section = line == ".SH " + name;
      continue;
    }
    if (!in_section) continue;
    if (after_tp) {
      line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
      line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
      tags.push_back(line);
    }
    after_tp = line == ".TP";
  }
  return tags;
}

// True when `word` stands in one of `tags` with no letter, digit, '-' or
// '_' right before or after it.
bool tagged(const std::vector<std::string>& tags, const std::string& word) {
  for (const std::string& tag : tags) {
    for (std::size_t at = tag.find(word); at != std::string::npos; at = tag.find(word, at + 1)) {
      auto part_of_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
      bool starts = at == 0 || !part_of_word(tag[at - 1]);
      std::size_t end = at + word.size();
      bool ends = end == tag.size() || !part_of_word(tag[end]);
      if (starts && ends) return true;
    }
  }
  return false;
}

TEST(Manual, NamesEveryOptionKeywordAndVariable) {
  const std::string page = read_file(std::string(KELPIE_SOURCE_DIR) + "/man/kelpie.1");
  ASSERT_FALSE(page.empty());
  TempDir dir;
  ProgramResult help = run_kelpie_args(dir.path(), {"--help"});
  ASSERT_EQ(help.exit_code, 0) << help.err;

  // The options of --help stand at the start of their lines, within the
  // first columns; the exit codes follow "Exit codes:".
  std::set<std::string> options, codes;
  std::istringstream lines(help.out);
  std::string line;
  bool in_codes = false;
  const std::regex option_line(R"(^ {2,6}(-.*?)(  |$))"), option(R"(--?[A-Za-z][-A-Za-z]*|--)");
  const std::regex code_line(R"(^  (\d)  )");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (line == "Exit codes:") in_codes = true;
    if (in_codes && std::regex_search(line, match, code_line)) codes.insert(match[1]);
    if (in_codes || !std::regex_search(line, match, option_line)) continue;
    std::string names = match[1];
    for (std::sregex_iterator it(names.begin(), names.end(), option), end; it != end; ++it) {
      options.insert(it->str());
    }
  }
  EXPECT_TRUE(options.contains("--config") && options.contains("-c") && options.contains("--"))
      << "the options were not found in --help:\n" << help.out;
  EXPECT_TRUE(codes.contains("0") && codes.contains("3")) << help.out;

  const std::vector<std::string> option_tags = tags_of_section(page, "OPTIONS");
  for (const std::string& name : options) {
    EXPECT_TRUE(tagged(option_tags, name)) << name << " has no paragraph in OPTIONS";
  }
  const std::vector<std::string> code_tags = tags_of_section(page, "EXIT STATUS");
  for (const std::string& code : codes) {
    EXPECT_TRUE(tagged(code_tags, code)) << "exit code " << code << " has no paragraph";
  }
  const std::vector<std::string> keyword_tags = tags_of_section(page, "CONFIGURATION");
  ASSERT_FALSE(config_keywords().empty());
  for (std::string_view keyword : config_keywords()) {
    EXPECT_TRUE(tagged(keyword_tags, std::string(keyword)))
        << keyword << " has no paragraph in CONFIGURATION";
  }

  // The variables: every "KELPIE_..." string the program's sources hold.
  std::set<std::string> variables;
  const std::regex variable(R"re("(KELPIE_[A-Z_]+)")re");
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(KELPIE_SOURCE_DIR) + "/src")) {
    if (!entry.is_regular_file()) continue;
    const std::string text = read_file(entry.path().string());
    for (std::sregex_iterator it(text.begin(), text.end(), variable), end; it != end; ++it) {
      variables.insert((*it)[1]);
    }
  }
  EXPECT_TRUE(variables.contains("KELPIE_NO_WATCH")) << "no variable was found in src/";
  const std::vector<std::string> variable_tags = tags_of_section(page, "ENVIRONMENT");
  for (const std::string& name : variables) {
    EXPECT_TRUE(tagged(variable_tags, name)) << name << " has no paragraph in ENVIRONMENT";
  }
}

}  // namespace
}  // namespace kelpie::test

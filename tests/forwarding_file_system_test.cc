// The forwarding file system of the tests overrides every method of
// FileSystem: a method it inherits would run the interface's default rather
// than the real system's own, so that a fault injected around it would take
// a path the program never takes. Read from the two headers, so that a
// method added to the interface and not forwarded fails here.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "support.h"

namespace kelpie::test {
namespace {

// The text of the class that `opening` begins, up to the "};" that ends it
// at the start of a line; empty when there is none.
std::string class_body(const std::string& text, const std::string& opening) {
  std::size_t start = text.find(opening);
  if (start == std::string::npos) return std::string();
  std::size_t end = text.find("\n};", start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

// The names of the functions in `body` that match `declaration`, whose first
// group is the name.
std::set<std::string> names_in(const std::string& body, const std::regex& declaration) {
  std::set<std::string> names;
  for (std::sregex_iterator it(body.begin(), body.end(), declaration), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

TEST(ForwardingFileSystem, OverridesEveryMethodOfTheInterface) {
  std::string source = KELPIE_SOURCE_DIR;
  std::string interface =
      class_body(read_file(source + "/src/platform/file_system.h"), "class FileSystem {");
  std::string forwarding = class_body(read_file(source + "/tests/support.h"),
                                      "class ForwardingFileSystem : public FileSystem {");
  ASSERT_FALSE(interface.empty()) << "class FileSystem not found in src/platform/file_system.h";
  ASSERT_FALSE(forwarding.empty()) << "class ForwardingFileSystem not found in tests/support.h";

  std::set<std::string> methods =
      names_in(interface, std::regex(R"(virtual\s[^;{}()~]*?\b(\w+)\s*\()"));
  std::set<std::string> overridden =
      names_in(forwarding, std::regex(R"(\b(\w+)\s*\([^;{}()]*\)\s*(const\s*)?override\b)"));
  ASSERT_GT(methods.size(), 20u) << "the interface's methods were not read";
  for (const std::string& method : methods) {
    EXPECT_TRUE(overridden.count(method)) << "ForwardingFileSystem does not override " << method;
  }
}

}  // namespace
}  // namespace kelpie::test

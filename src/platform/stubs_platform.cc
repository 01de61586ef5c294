// Placeholder until the platform layer lands.
#include "platform/dir_search.h"
#include "platform/words.h"
namespace kelpie {
std::unique_ptr<FileSystem> make_posix_file_system() { return nullptr; }
std::unique_ptr<Terminal> make_posix_terminal() { return nullptr; }
std::unique_ptr<Clock> make_posix_clock() { return nullptr; }
std::string executable_directory(const char*) { return ""; }
bool wildcard_match(std::string_view, std::string_view) { return false; }
// Plain byte order, in which case counts: "Z" sorts before "a", and a name sorts before any longer
// name that it begins.
bool search_order_less(std::string_view a, std::string_view b) { return a < b; }
bool DirSearch::find_first(std::string_view, SearchFilter) { return false; }
bool DirSearch::find_next() { return false; }
// The reader takes over the source and keeps it alive as long as itself; next() reports the end at
// once without reading from it.
WordReader::WordReader(std::unique_ptr<ByteReader> source) : source_(std::move(source)) {}
WordResult WordReader::next(std::string&) { return WordResult::end; }
bool WordReader::fill() { return false; }
}  // namespace kelpie

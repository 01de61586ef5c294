// What the process gets from the system at its start: the words of its
// command line.
#pragma once

#include <string>
#include <vector>

namespace kelpie {

/// The words of the command line after the program's name, in UTF-8. On
/// Windows they are read from the system in UTF-16 (the `argv` that main
/// gets is in the ANSI code page, which cannot hold every name); elsewhere
/// they are `argv` as given.
std::vector<std::string> command_line_words(int argc, char** argv);

}  // namespace kelpie

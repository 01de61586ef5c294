/*
 * Reads a .tic file by its directory handle and collects the names its File, Lfile and Fullname
 * lines give. read_tic_file rules out what is not a regular file of bounded size, then passes the
 * bytes to read_tic_text, which cuts them into lines for take_line. That sorts each value into
 * names or refused, or sets not_a_tic at a passed limit, which read_tic_file reports as
 * unreadable.
 */
#include "scan/tic_file.h"

#include <utility>

#include "platform/names.h"

namespace kelpie {

namespace {

constexpr std::string_view blanks = " \t";

std::string_view trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Whether `keyword` is one of the lines that name the described file: File
// (the name as sent), Lfile and Fullname (its long name, where the sender
// gives one).
bool names_the_file(std::string_view keyword) {
  return equal_folded(keyword, "File") || equal_folded(keyword, "Lfile") ||
         equal_folded(keyword, "Fullname");
}

// Whether `value` can only be the bare name of a file in the .tic's own
// directory: no separator of either system, no "." or "..", no control
// byte.
bool bare_name(std::string_view value) {
  if (value == "." || value == "..") return false;
  for (char c : value) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not taken for control bytes
    // where char is signed.
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

void take_line(std::string_view line, TicText& tic) {
  line = trimmed(line);
  std::size_t end = line.find_first_of(blanks);
  std::string_view keyword = line.substr(0, end);
  if (end == std::string_view::npos || !names_the_file(keyword)) return;
  std::string_view value = trimmed(line.substr(end));
  // The first limit passed ends the collecting, so its reason is the one kept.
  if (value.empty() || !tic.not_a_tic.empty()) return;
  // Set before the value is judged, so a refused name still counts as a File line.
  tic.names_a_file = true;
  if (value.size() > tic_value_at_most) {
    tic.not_a_tic = "a " + std::string(keyword) + " line longer than " +
                    std::to_string(tic_value_at_most) + " bytes, no .TIC file has one";
  } else if (tic.names.size() + tic.refused.size() == tic_names_at_most) {
    tic.not_a_tic = "more than " + std::to_string(tic_names_at_most) +
                    " File, Lfile and Fullname lines, no .TIC file has as many";
  } else {
    (bare_name(value) ? tic.names : tic.refused).emplace_back(value);
  }
}

}  // namespace

TicText read_tic_text(std::string_view text) {
  TicText tic;
  // A byte order mark left in place would stick to the first keyword and keep it from matching.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Ctrl-Z ends a DOS text; what follows it is ignored.
  text = text.substr(0, text.find('\x1A'));
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    take_line(text.substr(0, end), tic);
    if (end == std::string_view::npos) break;
    // CR LF is one line end.
    std::size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    // For "File a.zip\r\nDesc x", end is 10 and next 12; a lone CR or LF advances by one.
    text.remove_prefix(next);
  }
  return tic;
}

TicRead read_tic_file(FileSystem& fs, DirHandle& dir, const std::string& name, TicText& text,
                      FileStatus& status, bool& link, std::string& why) {
  FileSystem::OpenedFile opened;
  Status error = fs.open_checked_at(dir, name, opened);
  // Set ahead of every return, so the caller has it for failures too.
  link = opened.link;
  if (error.kind() == ErrorKind::not_found) return TicRead::gone;
  if (!error.ok()) {
    why = error.text();
    return TicRead::unreadable;
  }
  if (!opened.link_trusted) {
    why = "a symbolic link owned by user " + std::to_string(opened.link_owner) +
          ", neither root nor the user Kelpie runs as";
    return TicRead::unreadable;
  }
  status = opened.status;
  if (opened.status.directory) return TicRead::directory;
  if (!opened.reader || !opened.status.regular) {
    why = "not a regular file";
    return TicRead::unreadable;
  }
  if (opened.status.size > tic_file_bound) {
    why = "larger than 1 MiB, no .TIC file is";
    return TicRead::unreadable;
  }
  std::string bytes;
  char block[16384];
  for (;;) {
    long count = opened.reader->read(block, sizeof block);
    if (count < 0) {
      Status failed = opened.reader->error();
      why = !failed.ok() ? failed.text() : "read error";
      return TicRead::unreadable;
    }
    if (count == 0) break;
    bytes.append(block, static_cast<std::size_t>(count));
    // Checked again while reading, since the file may grow after its status was taken; at most one
    // block is held beyond the bound.
    if (bytes.size() > tic_file_bound) {
      why = "it reads on past 1 MiB, no .TIC file does";
      return TicRead::unreadable;
    }
  }
  text = read_tic_text(bytes);
  if (!text.names_a_file) {
    why = "it names no file (no File line)";
    return TicRead::unreadable;
  }
  if (!text.not_a_tic.empty()) {
    why = text.not_a_tic;
    return TicRead::unreadable;
  }
  // Names may be empty here, when every value went to refused.
  return TicRead::read;
}

}  // namespace kelpie

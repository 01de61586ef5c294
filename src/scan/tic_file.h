// A .tic file: the description a file echo sends beside the file it
// carries. The file processor looks for the file it names in the same
// inbound, so that file must stay as long as the .tic stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kelpie {

/// The most Kelpie reads of one .tic file: 1 MiB. A .tic is a few dozen
/// short lines (the longest descriptions a few KiB); a larger file, or one
/// that reads on past it, is no .tic, and what it would describe cannot be
/// known.
inline constexpr std::uint64_t tic_file_bound = std::uint64_t{1} << 20;

/// The .tic name pattern: any name with the extension TIC, in any case.
inline constexpr std::string_view tic_file_pattern = "*.tic";

/// What the text of a .tic says about the files it describes.
struct TicText {
  /// The values of its File, Lfile and Fullname lines that can name a file
  /// in the .tic's own directory, as written.
  std::vector<std::string> names;
  /// The values of those lines that name no file there: a path (a '/' or
  /// '\\' in it), "." or "..", or a control byte (NUL included). They are
  /// never used as names.
  std::vector<std::string> refused;
  /// The text has at least one of those lines with a value. Without one the
  /// .tic cannot be told from one that is still being written.
  bool names_a_file = false;
  /// Why the text is no .tic that can be trusted to name its files, where it
  /// is not (more such lines, or a longer value, than any .tic holds);
  /// empty when it is.
  std::string not_a_tic;
};

/// The most File, Lfile and Fullname lines a .tic may hold, and the longest
/// value one may have: a .tic describes one file, and a name is at most 255
/// characters on every system Kelpie runs on.
inline constexpr std::size_t tic_names_at_most = 16;
inline constexpr std::size_t tic_value_at_most = 1024;

/// Reads the lines of a .tic (LF, CR LF or CR line ends; a Ctrl-Z ends the
/// text; a UTF-8 byte-order mark at its start is passed over). A line is a
/// keyword, a to z in any case, then blanks or tabs and the value, which
/// runs to the line's end without the blanks and tabs at either end.
TicText read_tic_text(std::string_view text);

/// How reading a .tic ended.
enum class TicRead {
  read,        ///< `text` holds what it says
  gone,        ///< it no longer exists: it describes nothing
  directory,   ///< the name is a directory: no .tic at all
  unreadable   ///< it cannot be read as a .tic: `why` tells why
};

/// Opens and reads the .tic `name` in the open directory `dir`, as a flow
/// file is opened (a symbolic link is followed only when root or the
/// process's user owns it), no further than tic_file_bound. `status` is
/// the status of the file read; `link` tells that its name is a symbolic
/// link. A text without a File, Lfile or Fullname line (an empty file
/// included), or one with `not_a_tic` set, is `unreadable` as well.
TicRead read_tic_file(FileSystem& fs, DirHandle& dir, const std::string& name, TicText& text,
                      FileStatus& status, bool& link, std::string& why);

}  // namespace kelpie

// The operating system as Kelpie sees it: a file system, a terminal, a clock.
// Every call into the system goes through these interfaces; the POSIX
// realisation lives in posix_*.cc, the Windows one in win32_*.cc, and they
// are the only code that includes system headers. Tests put fakes (or forwarding wrappers that fail one call) behind
// the same interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

/// What the system says of one path (symbolic links followed).
struct FileStatus {
  bool directory = false;
  bool regular = false;    ///< an ordinary file
  bool read_only = false;  ///< no write permission bit set at all
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

/// What a directory listing says of an entry's kind, where the system tells
/// it without a further look-up.
enum class EntryKind { unknown, regular, directory, other };

/// One entry of a directory listing, with the attributes the listing gives.
/// Windows reports all four itself; on POSIX a name beginning with '.' is
/// hidden and the other three are never set.
struct ListedEntry {
  std::string name;
  EntryKind kind = EntryKind::unknown;  ///< the entry itself (a link is `other`)
  bool hidden = false;
  bool system = false;
  bool read_only = false;
  bool archive = false;
};

/// A file opened for reading, byte by byte.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  /// Reads up to `size` bytes into `buffer`. Returns the count read, 0 at the
  /// end of the file, -1 on a read error.
  virtual long read(char* buffer, std::size_t size) = 0;
};

/// The file system. Paths are taken exactly as written.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Puts every entry of directory `dir` into `entries`, in no particular
  /// order ("." and ".." included where the system lists them). An empty
  /// `dir` means the current directory. Returns false, with `entries` empty,
  /// when the directory cannot be opened.
  virtual bool list_directory(const std::string& dir, std::vector<ListedEntry>& entries) = 0;

  /// Fills `status` for `path`, following symbolic links. Returns false when
  /// the path does not exist (a dangling link included) or cannot be examined.
  virtual bool status(const std::string& path, FileStatus& status) = 0;

  /// Opens `path` for reading. Returns null when it cannot be opened or is a
  /// directory.
  virtual std::unique_ptr<ByteReader> open_read(const std::string& path) = 0;

  /// Appends `text` to `path` by its own open (creating the file), write and
  /// close. Returns false only when the file cannot be opened; errors of the
  /// write and the close are not reported.
  virtual bool append(const std::string& path, std::string_view text) = 0;

  /// Renames `from` to `to` without ever replacing an existing `to`.
  /// Returns 0, or the system's error number (on POSIX the errno value,
  /// EEXIST when `to` exists; on Windows the GetLastError value); across
  /// file systems a code of the kind `ErrorKind::not_same_device`.
  virtual int rename_no_replace(const std::string& from, const std::string& to) = 0;

  /// Copies `from` to `to`: never replaces an existing `to` (EEXIST), never
  /// shows a partial copy under the name `to`, keeps permission bits and
  /// modification time, and makes the copy durable before naming it. Fails
  /// (and removes the copy) when `from` changed while it was copied.
  /// Returns 0, or the system's error number of the failing call.
  virtual int copy_no_replace(const std::string& from, const std::string& to) = 0;

  /// Deletes the file `path`. Returns 0, or the system's error number.
  virtual int remove(const std::string& path) = 0;
};

/// Broken-down local time.
struct LocalTime {
  int year = 1970;
  int month = 0;    ///< 0 to 11
  int day = 1;      ///< 1 to 31
  int weekday = 0;  ///< 0 Sunday to 6 Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// The clock.
class Clock {
 public:
  virtual ~Clock() = default;
  /// The local date and time now.
  virtual LocalTime now() = 0;
  /// Milliseconds from an arbitrary fixed point, never going back.
  virtual std::int64_t monotonic_ms() = 0;
};

/// One cell for a console that shows cells itself: the glyph and a PC
/// attribute (bits 0-3 foreground, 4-6 background, 7 blink).
struct GlyphCell {
  char16_t glyph = u' ';
  std::uint8_t attr = 7;
};

/// Standard output, standard error and the terminal behind them.
class Terminal {
 public:
  virtual ~Terminal() = default;
  /// True when standard output is a terminal that can be drawn on (and TERM
  /// is not "dumb"); false when the program runs headless.
  virtual bool is_screen() const = 0;
  /// True when standard error writes to the same screen as standard output.
  virtual bool stderr_is_screen() const = 0;
  /// True when the terminal takes UTF-8 (box-drawing glyphs can be shown).
  virtual bool utf8() const = 0;
  /// The terminal's size in columns and rows (80 by 25 when unknown).
  virtual void size(int& columns, int& rows) const = 0;
  /// Writes bytes to standard output, entire, in one call where possible.
  virtual void write_stdout(std::string_view bytes) = 0;
  /// Writes bytes to standard error.
  virtual void write_stderr(std::string_view bytes) = 0;

  /// True when the screen is a console of cells that is drawn by writing
  /// cells (the Windows console) rather than a byte stream of escape
  /// sequences. The calls below are used only then.
  virtual bool takes_cells() const { return false; }
  /// Blanks the whole visible screen in light grey on black.
  virtual void clear_cells() {}
  /// Writes the rectangle of `width` by `height` cells, given row by row,
  /// with its top-left cell at column `column`, row `row` (1-based, of the
  /// visible screen); cells outside the screen are left out.
  virtual void write_cells(int column, int row, int width, int height, const GlyphCell* cells) {
    (void)column, (void)row, (void)width, (void)height, (void)cells;
  }
  /// Puts the console's cursor at column `column`, row `row` (1-based).
  virtual void set_cursor(int column, int row) { (void)column, (void)row; }
};

/// The file system of the system the program was built for.
std::unique_ptr<FileSystem> make_system_file_system();
/// The process's own standard output and standard error.
std::unique_ptr<Terminal> make_system_terminal();
/// The system clock.
std::unique_ptr<Clock> make_system_clock();

/// What a system error code means, where the program's logic must tell.
enum class ErrorKind {
  other,
  not_found,        ///< the name, or a directory on its way, does not exist
  not_directory,    ///< a directory was expected and something else was found
  held_by_other,    ///< another process holds a lock that excludes this one
  not_same_device,  ///< a rename between two file systems (volumes)
};

/// The kind of the system's error code `code` (an errno value on POSIX, a
/// GetLastError value on Windows).
ErrorKind error_kind(int code);

/// The directory of the running executable, ending in a separator: the
/// system's own record of it (symbolic links resolved), else the directory
/// part of `argv0`, else empty.
std::string executable_directory(const char* argv0);

}  // namespace kelpie

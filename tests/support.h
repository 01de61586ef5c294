// Shared test helpers: temporary node trees on disk, running the real kelpie
// binary, and a forwarding file system for injecting faults.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"
#include "run/run.h"

namespace kelpie::test {

/// A temporary directory, removed with everything in it at the end of scope.
class TempDir {
 public:
  /// Makes a new directory below `base` (default: the system's temp dir).
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// The directory's path, without a trailing '/'.
  const std::string& path() const { return path_; }
  /// path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

/// Writes `content` to `path`, making missing parent directories.
void write_file(const std::string& path, const std::string& content);
/// The whole content of `path`; empty when it cannot be read. On Windows a
/// carriage return before a line feed is dropped, so that a log compares in
/// the program's internal form.
std::string read_file(const std::string& path);
/// Makes `path` and its missing parents.
void make_dirs(const std::string& path);
/// True when `path` exists (without following a final symbolic link).
bool exists(const std::string& path);
/// The names in directory `dir`, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& dir);

/// What a run of the kelpie binary gave.
struct ProgramResult {
  int exit_code = -1;
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

/// Copies the kelpie binary into `dir` and runs it there, headless, with
/// standard input closed, `dir` as the working directory and the binary's
/// path `dir`/kelpie. `prefix` is put ahead of the command (for example a
/// setpriv call that drops privileges).
ProgramResult run_kelpie(const std::string& dir, const std::string& prefix = "");

/// Runs a shell command; returns its exit status (or -1).
int shell(const std::string& command);

/// A terminal that records what would be written, for console tests.
class RecordingTerminal : public Terminal {
 public:
  bool screen = false;
  bool stderr_screen = false;
  bool unicode = true;
  int columns = 80, rows = 25;
  std::string out, err;
  int writes = 0;  ///< calls of write_stdout

  bool is_screen() const override { return screen; }
  bool stderr_is_screen() const override { return stderr_screen; }
  bool utf8() const override { return unicode; }
  void size(int& c, int& r) const override { c = columns; r = rows; }
  void write_stdout(std::string_view bytes) override { out += bytes; ++writes; }
  void write_stderr(std::string_view bytes) override { err += bytes; }
};

/// A clock that stands still unless told otherwise.
class FixedClock : public Clock {
 public:
  LocalTime time{1996, 1, 18, 0, 14, 5, 9};
  std::int64_t ms = 0;
  LocalTime now() override { return time; }
  std::int64_t monotonic_ms() override { return ms; }
};

/// Forwards every call to another file system; set a hook to fail one.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}
  /// When set, open_read returns what this gives (null: cannot open).
  std::function<std::unique_ptr<ByteReader>(const std::string&)> on_open_read;
  /// When set and it returns nonzero, remove fails with that code.
  std::function<int(const std::string&)> on_remove;
  /// When set and it returns nonzero, rename_no_replace fails with that code.
  std::function<int(const std::string&, const std::string&)> on_rename;

  bool list_directory(const std::string& dir, std::vector<ListedEntry>& entries) override {
    return inner_.list_directory(dir, entries);
  }
  bool status(const std::string& path, FileStatus& s) override { return inner_.status(path, s); }
  std::unique_ptr<ByteReader> open_read(const std::string& path) override {
    return on_open_read ? on_open_read(path) : inner_.open_read(path);
  }
  bool append(const std::string& path, std::string_view text) override {
    return inner_.append(path, text);
  }
  int rename_no_replace(const std::string& from, const std::string& to) override {
    if (on_rename) {
      if (int code = on_rename(from, to)) return code;
    }
    return inner_.rename_no_replace(from, to);
  }
  int copy_no_replace(const std::string& from, const std::string& to) override {
    return inner_.copy_no_replace(from, to);
  }
  int remove(const std::string& path) override {
    if (on_remove) {
      if (int code = on_remove(path)) return code;
    }
    return inner_.remove(path);
  }

 private:
  FileSystem& inner_;
};

/// A ByteReader over a fixed text that fails with a read error after it.
class FailingReader : public ByteReader {
 public:
  explicit FailingReader(std::string text) : text_(std::move(text)) {}
  long read(char* buffer, std::size_t size) override;

 private:
  std::string text_;
  std::size_t position_ = 0;
};

/// A run context on the real file system with a recording terminal, for
/// tests that call the program's operations directly.
struct TestRun {
  TestRun();
  std::unique_ptr<FileSystem> real_fs;
  ForwardingFileSystem fs;
  RecordingTerminal terminal;
  FixedClock clock;
  Console console;
  Run run;
};

/// The screen's text, row by row (25 lines of 80 characters, code page 437
/// bytes as they are), for comparing with a golden picture.
std::vector<std::string> screen_text(const Console& console);

}  // namespace kelpie::test

// Shared test helpers: temporary node trees on disk, running the real kelpie
// binary, and a forwarding file system for injecting faults.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/display.h"
#include "console/console.h"
#include "platform/move_by_copy.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "run/run.h"
#include "run/scan_run.h"
#include "scan/scan_state.h"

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
  /// path() + "/" + relative, with the system's own separators (on Windows
  /// every '/' written as '\\', as the program writes paths).
  std::string operator/(const std::string& relative) const {
    return with_own_separators(path_ + "/" + relative);
  }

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
/// Makes `path` (an existing file or directory) hidden as its name says: on
/// POSIX a name beginning with '.' is hidden already; on Windows every part
/// of `path` whose name begins with '.' gets the hidden attribute, so that
/// it means the same there. Returns false when an attribute could not be set.
bool hide_dot_names(const std::string& path);
/// Takes the write permission from the file `path` (on Windows: gives it
/// the read-only attribute). Returns false when that failed.
bool make_read_only(const std::string& path);
/// The names in directory `dir`, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& dir);

/// What a run of the kelpie binary gave.
struct ProgramResult {
  int exit_code = -1;
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

/// The name run_kelpie gives the binary in its directory: "kelpie", or
/// "kelpie.exe" on Windows.
extern const char* const binary_name;

/// Copies the kelpie binary into `dir` and runs it there, headless, with
/// standard input closed, `dir` as the working directory and the binary's
/// path `dir`/kelpie. `prefix` is put ahead of the command (for example a
/// setpriv call that drops privileges).
ProgramResult run_kelpie(const std::string& dir, const std::string& prefix = "");

#ifndef _WIN32
/// Starts `dir`/kelpie (already in place) in the background, headless, with
/// `dir` as the working directory. Returns its process id, for waitpid and
/// kill.
pid_t start_kelpie(const std::string& dir);
#endif

#ifndef _WIN32
/// Starts `command` with /bin/sh in the background. Returns its process id.
pid_t start_shell(const std::string& command);

/// Waits, up to half a minute, until the process whose id the file
/// `pid_file` holds (written by the command that starts it) stands stopped
/// for good: seen stopped in every look over a fifth of a second (a traced
/// process stands still only for moments at other calls). Returns whether
/// it did; `pid` is the process id, 0 when the file never held one.
bool wait_until_stopped(const std::string& pid_file, pid_t& pid);

/// Lets the stopped kelpie process `kelpie` (0 when unknown) go on and waits
/// for the shell `child` that started it. Returns the shell's exit code, or
/// -1, failing the test, when it does not end within a minute (kelpie is
/// then killed).
int resume_and_wait(pid_t child, pid_t kelpie);
#endif

/// As run_kelpie, with `args` (each quoted for the shell) after the binary.
ProgramResult run_kelpie_args(const std::string& dir, const std::vector<std::string>& args,
                              const std::string& prefix = "");

/// The configuration that the kelpie binary copied into `dir` tries to read
/// when none lies beside it and none is named: KELPIE.CFG in the system's
/// configuration directory, or in `dir` where there is none. Empty when that
/// directory exists on this machine: its configuration is no test's to run.
std::string missing_config_path(const std::string& dir);

/// `text` quoted for the shell in single quotes.
std::string shell_quote(const std::string& text);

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
  /// When set, runs after every wait.
  std::function<void()> on_sleep;
  void sleep_ms(std::int64_t wait) override {
    ms += wait;
    if (on_sleep) on_sleep();
  }
};

/// The steps of a move by copy with places where a test acts (the hooks'
/// after_bytes and before_delete; the caller's give_up stays the caller's).
class HookedCopySteps : public CopySteps {
 public:
  HookedCopySteps(std::unique_ptr<CopySteps> inner, CopyHooks hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}
  Status hold_source() override { return inner_->hold_source(); }
  Status target_free() override { return inner_->target_free(); }
  Status open_copy() override { return inner_->open_copy(); }
  Status copy_bytes(std::uint64_t& copied) override { return inner_->copy_bytes(copied); }
  Status seal_copy() override { return inner_->seal_copy(); }
  // Right after the copy is sealed.
  Status source_unchanged(std::uint64_t copied) override {
    if (hooks_.after_bytes) hooks_.after_bytes();
    return inner_->source_unchanged(copied);
  }
  Status stage_copy() override { return inner_->stage_copy(); }
  Status claim_source() override { return inner_->claim_source(); }
  void unstage_copy() override { inner_->unstage_copy(); }
  Status name_copy() override { return inner_->name_copy(); }
  Status sync_target() override { return inner_->sync_target(); }
  bool unname_copy() override { return inner_->unname_copy(); }
  // A failed delete leaves the copy standing beside the source, as a copy
  // that may no longer stand does.
  Status copy_stands(bool& lost) override {
    if (hooks_.before_delete) {
      if (Status refused = hooks_.before_delete(); !refused.ok()) {
        lost = false;
        return refused;
      }
    }
    return inner_->copy_stands(lost);
  }
  Status delete_source() override { return inner_->delete_source(); }
  bool copy_still_named() override { return inner_->copy_still_named(); }
  Status write_back(std::string& name) override { return inner_->write_back(name); }
  Status sync_source() override { return inner_->sync_source(); }

 private:
  std::unique_ptr<CopySteps> inner_;
  CopyHooks hooks_;
};

/// Forwards every call to another file system; set a hook to fail one. It
/// overrides every method of FileSystem, so that a call takes the inner
/// system's own path, as in production (a test reads both classes and fails
/// on a method left out).
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}
  /// When set, open_read returns what this gives (null: cannot open).
  std::function<std::unique_ptr<ByteReader>(const std::string&)> on_open_read;
  /// When set, open_read_at returns what this gives for the name (0 with
  /// `file` set, or an errno value).
  std::function<int(const std::string& name, std::unique_ptr<ByteReader>& file)> on_open_read_at;
  /// When set, runs before every open_directory_at with the name to open.
  std::function<void(const std::string& name)> before_open_directory_at;
  /// When set, open_directory opens the path this gives instead.
  std::function<std::string(const std::string&)> redirect_directory;
  /// When set and it returns nonzero, rename_file fails with that code
  /// (given the source's and the target's names).
  std::function<int(const std::string&, const std::string&)> on_rename;

  Status status(const std::string& path, FileStatus& s) override { return inner_.status(path, s); }
  Status open_read(const std::string& path, std::unique_ptr<ByteReader>& file) override {
    if (!on_open_read) return inner_.open_read(path, file);
    file = on_open_read(path);
    return file ? Status() : Status::of(2);  // ENOENT, and ERROR_FILE_NOT_FOUND on Windows
  }
  Status open_directory(const std::string& path, std::unique_ptr<DirHandle>& dir) override {
    return inner_.open_directory(redirect_directory ? redirect_directory(path) : path, dir);
  }
  Status open_directory_at(DirHandle& parent, const std::string& name,
                           std::unique_ptr<DirHandle>& dir) override {
    if (before_open_directory_at) before_open_directory_at(name);
    return inner_.open_directory_at(parent, name, dir);
  }
  Status list_directory_at(DirHandle& dir, std::vector<ListedEntry>& entries) override {
    return inner_.list_directory_at(dir, entries);
  }
  // Through this file system's own open_directory_at (see open_read_trusted).
  Status open_directory_checked_at(DirHandle& parent, const std::string& name,
                                   std::unique_ptr<DirHandle>& dir, LinkCheck& link) override {
    return FileSystem::open_directory_checked_at(parent, name, dir, link);
  }
  Status status_at(DirHandle& dir, const std::string& name, FileStatus& s) override {
    return inner_.status_at(dir, name, s);
  }
  Status status_in_place_at(DirHandle& dir, const std::string& name, const FileStatus& known,
                            FileStatus& s) override {
    return inner_.status_in_place_at(dir, name, known, s);
  }
  Status directory_status_in_place(DirHandle& dir, const FileStatus& known, FileStatus& s) override {
    return inner_.directory_status_in_place(dir, known, s);
  }
  Status directory_status(DirHandle& dir, FileStatus& s) override {
    return inner_.directory_status(dir, s);
  }
  std::unique_ptr<HeldFile> hold_read_file(std::unique_ptr<ByteReader>& file) override {
    return inner_.hold_read_file(file);
  }
  Status held_status(HeldFile& file, FileStatus& s) override { return inner_.held_status(file, s); }
  std::string watch_path(DirHandle& dir) override { return inner_.watch_path(dir); }
  bool folds_case() const override { return inner_.folds_case(); }
  Status list_named(DirHandle& dir, const std::string& name, std::vector<ListedEntry>& entries) override {
    return inner_.list_named(dir, name, entries);
  }
  Status open_read_at(DirHandle& dir, const std::string& name,
                      std::unique_ptr<ByteReader>& file) override {
    return on_open_read_at ? Status::of(on_open_read_at(name, file)) : inner_.open_read_at(dir, name, file);
  }
  /// With on_open_read_at set, what it gives stands for a regular file.
  Status open_checked_at(DirHandle& dir, const std::string& name, OpenedFile& opened) override {
    if (!on_open_read_at) return inner_.open_checked_at(dir, name, opened);
    opened = OpenedFile{};
    opened.status.regular = true;
    return Status::of(on_open_read_at(name, opened.reader));
  }
  Status entry_status_at(DirHandle& dir, const std::string& name, FileStatus& s) override {
    return inner_.entry_status_at(dir, name, s);
  }
  Status rename_file(DirHandle& from_dir, const std::string& from, DirHandle& to_dir,
                     const std::string& to, const std::string& older) override {
    if (on_rename) {
      if (int code = on_rename(from, to)) return Status::of(code);
    }
    return inner_.rename_file(from_dir, from, to_dir, to, older);
  }
  Status copy_steps(DirHandle& from_dir, const std::string& from, DirHandle& to_dir, const std::string& to,
                    const std::string& older, std::unique_ptr<CopySteps>& steps) override {
    return inner_.copy_steps(from_dir, from, to_dir, to, older, steps);
  }
  Status remove_stale_copy(DirHandle& dir, const std::string& name) override {
    return inner_.remove_stale_copy(dir, name);
  }
  Status may_access(const std::string& path, bool write) override {
    return inner_.may_access(path, write);
  }
  Status open_append_at(DirHandle& dir, const std::string& name, AppendRule rule,
                        std::unique_ptr<AppendFile>& file, FileStatus& s) override {
    return inner_.open_append_at(dir, name, rule, file, s);
  }
  bool keeps_appended_files() const override { return inner_.keeps_appended_files(); }
  Status open_own_at(DirHandle& dir, const std::string& name, std::unique_ptr<ByteReader>& file) override {
    return inner_.open_own_at(dir, name, file);
  }
  Status lock_directory_at(DirHandle& dir, bool shared, LockNote& note) override {
    return inner_.lock_directory_at(dir, shared, note);
  }
  Status hold_shared_lock(DirHandle& dir, long wait_ms) override { return inner_.hold_shared_lock(dir, wait_ms); }
  bool only_root_can_change(const std::string& dir, ForeignPath& found) override {
    return inner_.only_root_can_change(dir, found);
  }
  // The opens that check who can change a path and the links on the way
  // open through this file system's own open_directory, open_directory_at
  // and open_read, so that a wrapper that fails one of those fails them too
  // (open_directory_trusted and open_directory_checked_at by FileSystem's
  // own versions); the checks themselves are the real system's to test.
  Status open_directory_trusted(const std::string& path, std::unique_ptr<DirHandle>& dir,
                                ForeignPath& found) override {
    return FileSystem::open_directory_trusted(path, dir, found);
  }
  Status open_read_trusted(const std::string& path, std::unique_ptr<ByteReader>& file,
                           ForeignPath& found) override {
    found = ForeignPath{};
    static_cast<void>(open_read(path, file));
    return file ? Status() : Status::of(2);  // ENOENT, and ERROR_FILE_NOT_FOUND on Windows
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
/// tests that call the program's operations directly. Its display is drawn
/// on the console's model, as in a terminal.
struct TestRun {
  TestRun();
  std::unique_ptr<FileSystem> real_fs;
  ForwardingFileSystem fs;
  RecordingTerminal terminal;
  FixedClock clock;
  Console console;
  Run run;
  std::unique_ptr<ScreenWitness> screen;
};

/// Runs the whole program in this process (start-up from `program_dir`, the
/// configuration, the session) on `run`; returns the exit code of its fatal
/// stop, or exit_ok.
int run_program_here(Run& run, const std::string& program_dir);

/// The whole program on the real file system, seen through `Seen` (a
/// ForwardingFileSystem that fails or changes some calls), run in this
/// process.
template <class Seen>
struct ProgramSession {
  ProgramSession() : real(make_system_file_system()), fs(*real), console(terminal, clock), run(fs, clock, console) {}
  int run_program_in(const std::string& program_dir) { return run_program_here(run, program_dir); }

  std::unique_ptr<FileSystem> real;
  Seen fs;
  RecordingTerminal terminal;
  FixedClock clock;
  Console console;
  Run run;
};

/// The screen's text, row by row (25 lines of 80 characters, code page 437
/// bytes as they are), for comparing with a golden picture.
std::vector<std::string> screen_text(const Console& console);

}  // namespace kelpie::test

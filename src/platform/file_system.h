// The file system as Kelpie sees it: what a path or an open directory
// holds, and every call that reads or changes it. The POSIX realisation
// lives in posix_*.cc, the Windows one in win32_*.cc, and what is the same
// on every system, over their calls, in file_system.cc and move_by_copy.cc;
// tests put fakes (or forwarding wrappers that fail one call) behind the
// same interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace kelpie {

class CopySteps;

/// What the system says of one path (symbolic links followed).
struct FileStatus {
  bool directory = false;
  bool regular = false;  ///< an ordinary file
  /// The system's read-only attribute. POSIX has none (permission bits say
  /// who may write, not that nobody should), so it is always false there.
  bool read_only = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  /// Whether the three fields below were filled. A system that leaves them
  /// out makes every comparison of status say "changed".
  bool times_known = false;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  ///< last change of the contents, ns since 1970
  std::int64_t changed_ns = 0;   ///< last change of the contents or the attributes, ns since 1970
  /// A symbolic link itself (only FileSystem::entry_status_at says so; every
  /// other status follows links).
  bool link = false;
};

/// True when `a` and `b` describe the same file (device and inode).
inline bool same_file(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

/// True when `a` and `b` describe the same file with nothing changed between
/// them: identity, size and both times. False when either lacks its times.
inline bool same_state(const FileStatus& a, const FileStatus& b) {
  return a.times_known && b.times_known && same_file(a, b) && a.size == b.size &&
         a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

/// A file whose times lie this close to the moment it was read (or later)
/// may change again within the same tick of a coarse file-system clock
/// without its status showing it.
inline constexpr std::int64_t racy_window_ns = 2'000'000'000;

/// True when `status`, taken when the file was read at `read_at` (ns since
/// 1970), cannot show a later change: the file counts as changed until it
/// is read again later.
inline bool racy(const FileStatus& status, std::int64_t read_at) {
  std::int64_t edge = read_at - racy_window_ns;
  return status.modified_ns >= edge || status.changed_ns >= edge;
}

/// What a directory listing says of an entry's kind, where the system tells
/// it without a further look-up.
enum class EntryKind { unknown,
                       regular,
                       directory,
                       other };

/// One entry of a directory listing, with the attributes the listing gives.
/// Windows reports all four itself; on POSIX a name beginning with '.' is
/// hidden and the other three are never set.
struct ListedEntry {
  std::string name;
  /// The entry itself; a symbolic link is `unknown` (it counts as what it
  /// leads to).
  EntryKind kind = EntryKind::unknown;
  bool hidden = false;
  bool system = false;
  bool read_only = false;
  bool archive = false;
  /// The inode number the listing gives for the entry itself (POSIX d_ino),
  /// without a look-up; 0 where the listing gives none (Windows).
  std::uint64_t inode = 0;
};

/// A file opened for reading, byte by byte.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  /// Reads up to `size` bytes into `buffer`. Returns the count read, 0 at the
  /// end of the file, -1 on a read error.
  virtual long read(char* buffer, std::size_t size) = 0;
  /// The system's error code of the last read that returned -1; ok when no
  /// read failed or the reader cannot tell.
  virtual Status error() const { return Status(); }
};

/// An open directory. Names looked up through it are found in that very
/// directory, however the path that led to it changes afterwards (renamed,
/// replaced by a symbolic link). Only the file system that opened it can use
/// it; what it holds is the file system's own business.
class DirHandle {
 public:
  virtual ~DirHandle() = default;
};

/// A file held only so that its status can be taken again without looking
/// its name up. It cannot be read or written through; what it holds is the
/// file system's own business.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
};

/// How a move by copy ended: the errno value of the copy (ok: the copy
/// stands under its name), and, once it stands, of deleting the source.
/// `given_up` tells that the caller's last check gave the move up: the copy
/// went and the source stands under its name (`copy` is then not ok).
struct CopyOutcome {
  Status copy;
  Status remove;
  bool given_up = false;
  /// The source went, and right after it the copy no longer stood under
  /// its name (another process removed or replaced it in that instant):
  /// neither place holds the file by its name, and `remove` holds the code
  /// of writing it back. With the write-back done, `written_back` is the
  /// name the file took again in its own directory (its own name, or a
  /// claim name when a new file took that), and `copy_gone` is false.
  bool copy_gone = false;
  std::string written_back = {};
};

/// Asked by FileSystem::copy_file once the copy is complete, right before
/// the source goes: true gives the move up.
using CopyGiveUp = std::function<bool()>;

/// What FileSystem::lock_directory tells beside its result.
struct LockNote {
  /// The lock file (or, with `foreign_directory`, the directory meant for
  /// it); empty where the lock is no file.
  std::string file;
  /// The process id that the lock file records, when another process holds
  /// the lock; 0 when it records none.
  long holder = 0;
  /// The directory meant for the lock file is a symbolic link, not its
  /// user's, or writable by others: no lock was taken.
  bool foreign_directory = false;
  /// The directory meant for the lock file is missing, and only root may
  /// make it: no lock was taken.
  bool missing_directory = false;
};

/// What FileSystem::open_directory_checked_at tells of a symbolic link it
/// did not follow, or of a directory it did not open for its owner's sake.
struct LinkCheck {
  bool trusted = true;      ///< no link, or only links of root's or this process's user's
  std::uint64_t owner = 0;  ///< the owner of the link not followed (POSIX user id)
  /// Run as root on POSIX: the user (not root) who owns the directory that
  /// holds the entry (no link) and could not enter and list it; the entry
  /// was not opened. 0: none.
  std::uint64_t withheld_from = 0;
};

/// A path on the way to a directory that a user other than root can change.
struct ForeignPath {
  std::string path;             ///< the directory or symbolic link, as the check reached it
  std::string owner;            ///< its owner's user name (the number when it has none)
  bool root_owned = false;      ///< root owns it, and others may write it
  std::string writer;           ///< when root owns it: the group's name that may write it, or empty for every user
  bool writer_is_user = false;  ///< `writer` names a user (by an ACL entry), not a group
  bool link = false;            ///< `path` is a symbolic link
  Status error;                 ///< not ok: `path` could not be examined, with this errno value
};

/// What an append asks of its file beyond taking the text.
enum class AppendRule {
  any_file,  ///< any regular file (the log)
  /// A record file that is the program's own (the journal): it must be the
  /// process's user's own file that no other user can write - its owner,
  /// its mode bits and, where the system has them, its ACL entries, read on
  /// the open file (a file system that cannot tell counts as "can write") -
  /// else a code of the kind `ErrorKind::not_own`; a file made by the
  /// append is writable by its owner alone. The text starts on a line of
  /// its own: a last line left without its end (a write cut short by a full
  /// disk or a crash) is ended first.
  own_records,
};

/// A file that FileSystem::append_kept_at holds open between appends.
class KeptFile {
 public:
  virtual ~KeptFile() = default;
  /// Closes the file. Returns ok, or the system's error number of a close
  /// that reports a write the file system could not keep (NFS, a quota).
  virtual Status close() = 0;
};

/// A file opened by FileSystem::open_append_at: every write goes to its
/// end. It must not outlive the open directory it was opened in.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  /// Sets `ended` false when the file's last byte is there and ends no
  /// line (a write cut short), else true. Returns 0, or the system's error
  /// number when the last byte cannot be read.
  virtual Status ends_line(bool& ended) = 0;
  /// Writes every byte of `text`, its line ends as the system's text files
  /// have them (CR LF on Windows). Returns 0, or the system's error number.
  virtual Status write(std::string_view text) = 0;
  /// Puts what was written on the disk: the file's data, and the name of a
  /// file that was empty when it was opened (perhaps made by the open) in
  /// its directory, where the system needs that. Returns 0, or the
  /// system's error number.
  virtual Status sync() = 0;
  /// Closes the file (once; a file destroyed unclosed is closed). Returns
  /// 0, or the system's error number of a close that reports a write the
  /// file system could not keep (NFS, a full quota).
  virtual Status close() = 0;
};

/// The file system. Paths are taken exactly as written. Every call that can
/// fail returns a Status: where a call's comment says it returns 0 or an
/// errno value, it returns the Status of that code (ok for 0), and the
/// Windows build's holds the GetLastError value; code that must tell codes
/// apart asks Status::kind.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Puts every entry of directory `dir` into `entries`, in no particular
  /// order ("." and ".." included where the system lists them). An empty
  /// `dir` means the current directory. Returns false, with `entries` empty,
  /// when the directory cannot be opened or its listing fails part way.
  /// Opens the directory and lists it through the handle, the same on
  /// every system.
  Status list_directory(const std::string& dir, std::vector<ListedEntry>& entries);

  /// Fills `status` for `path`, following symbolic links. Returns the errno
  /// value when the path does not exist (a dangling link included) or
  /// cannot be examined.
  virtual Status status(const std::string& path, FileStatus& status) = 0;

  /// Opens `path` for reading into `file`. Returns 0, or the errno value
  /// when it cannot be opened (or, where the system will not open one, is a
  /// directory); `file` is then null.
  virtual Status open_read(const std::string& path, std::unique_ptr<ByteReader>& file) = 0;

  /// Opens the directory `path` (symbolic links followed; empty: the current
  /// directory) into `dir`. Returns 0, or the errno value (ENOTDIR when it is
  /// no directory); `dir` is then null. A directory that may be entered but
  /// not listed opens, and its listings fail.
  virtual Status open_directory(const std::string& path, std::unique_ptr<DirHandle>& dir) = 0;

  /// Opens the directory `name` inside `parent` (symbolic links followed)
  /// into `dir`. Returns 0, or the errno value; `dir` is then null.
  virtual Status open_directory_at(DirHandle& parent, const std::string& name,
                                   std::unique_ptr<DirHandle>& dir) = 0;

  /// Puts every entry of the open directory `dir` into `entries`, from its
  /// beginning, as `list_directory` does. Returns 0, or the errno value of
  /// the failing call (the listing could not start, or failed part way);
  /// `entries` is then empty. A directory deleted while open lists empty.
  virtual Status list_directory_at(DirHandle& dir, std::vector<ListedEntry>& entries) = 0;

  /// As open_directory_at, and a symbolic link in `name`'s place, or on
  /// the way its target leads, is followed only when root or this
  /// process's user owns it. At the first link of another owner nothing is
  /// opened: 0 is returned with `dir` null, `link.trusted` false and
  /// `link.owner` that owner (POSIX). Where links have no such owners
  /// (Windows), as open_directory_at.
  virtual Status open_directory_checked_at(DirHandle& parent, const std::string& name,
                                           std::unique_ptr<DirHandle>& dir, LinkCheck& link) {
    link = LinkCheck{};
    return open_directory_at(parent, name, dir);
  }

  /// Fills `status` for `name` inside `dir`, following symbolic links.
  /// Returns 0, or the errno value (ENOENT when it does not exist, a dangling
  /// link included).
  virtual Status status_at(DirHandle& dir, const std::string& name, FileStatus& status) = 0;

  /// True when the system itself takes names that differ only in case for
  /// the same name (Windows): then list_named answers for one name without
  /// listing the whole directory.
  virtual bool folds_case() const { return false; }

  /// Puts into `entries` the entries of the open directory `dir` that the
  /// system may take for `name`, as list_directory_at gives them: where it
  /// folds case, the entries it matches with `name` (callers compare the
  /// names themselves); elsewhere every entry. Returns 0 (no entry matches:
  /// `entries` empty), or the errno value; `entries` is then empty.
  virtual Status list_named(DirHandle& dir, const std::string& name, std::vector<ListedEntry>& entries) {
    (void)name;
    return list_directory_at(dir, entries);
  }

  /// Fills `status` for the open directory `dir` itself. Returns 0, or the
  /// errno value.
  virtual Status directory_status(DirHandle& dir, FileStatus& status) = 0;

  /// As status_at, for a file asked about again while its directory is
  /// unchanged since `known` was taken (so `name` still leads to the file
  /// `known` describes): its size and times as they are now, taken without
  /// holding the file open where the system can (a handle open on a file
  /// keeps another process from renaming a file over it), its identity
  /// that of `known`.
  virtual Status status_in_place_at(DirHandle& dir, const std::string& name, const FileStatus& known,
                                    FileStatus& status) {
    (void)known;
    return status_at(dir, name, status);
  }

  /// As directory_status, for the open directory `dir` asked about again
  /// since `known` was taken: its times as they are now, taken where the
  /// system can without a call through the handle, its identity that of
  /// `known`.
  virtual Status directory_status_in_place(DirHandle& dir, const FileStatus& known, FileStatus& status) {
    (void)known;
    return directory_status(dir, status);
  }

  /// Holds the file that `file` has read (as open_checked_at opened it), for
  /// held_status: the file stays open rather than its name being opened
  /// again, so the status held is that of the very file that was read.
  /// Takes `file` and returns the held file; returns null, leaving `file`
  /// as it was, when the system holds no file that cheaply (or already holds
  /// as many as it may): the caller then takes the status by name. A held
  /// file stays the same file whatever happens to its name afterwards: a
  /// name that leads elsewhere now shows only in its directory's status.
  virtual std::unique_ptr<HeldFile> hold_read_file(std::unique_ptr<ByteReader>& file) = 0;

  /// Fills `status` for the file `file` holds, as status_at describes it.
  /// Returns 0, or the errno value.
  virtual Status held_status(HeldFile& file, FileStatus& status) = 0;

  /// A path that reaches the open directory `dir` itself however its own
  /// path changes, ending in a separator, for the change watcher; empty when the
  /// system has none (the directory is then not watched).
  virtual std::string watch_path(DirHandle& dir) {
    (void)dir;
    return std::string();
  }

  /// Opens `name` inside `dir` for reading into `file`. Returns 0, or the
  /// errno value (ENOENT when it does not exist); `file` is then null. A
  /// directory opens and fails at its first read.
  virtual Status open_read_at(DirHandle& dir, const std::string& name,
                              std::unique_ptr<ByteReader>& file) = 0;

  // Acting in the directories a run holds open. Every name below is a
  // single entry of the directory handle beside it; no path is resolved and
  // no symbolic link is followed.

  /// Fills `status` for the entry `name` of `dir` itself: a symbolic link is
  /// described as one (`link` set), never followed. Returns 0, or the errno
  /// value (ENOENT when there is no such entry).
  virtual Status entry_status_at(DirHandle& dir, const std::string& name, FileStatus& status) = 0;

  /// Renames the entry `from_name` of `from_dir` to `to_name` in `to_dir` on
  /// one file system. The source must be a regular file at that moment: a
  /// symbolic link is refused with ELOOP (on Windows
  /// ERROR_CANT_ACCESS_FILE), anything else that is no regular file with
  /// EINVAL (ERROR_INVALID_PARAMETER), and it must still be the file that
  /// was examined when the rename is made. No file is replaced except
  /// `older_name`: when not empty, it is the entry of `to_name`'s name (in
  /// any case) in `to_dir`, and it goes only once the new file stands under
  /// `to_name`; when the rename fails it is untouched. Names that differ
  /// from `to_name` only in case are the caller's to check: where the system
  /// folds case it refuses them itself. A source that another process holds
  /// open for writing is not moved. Returns 0, or the system's error number
  /// (on POSIX the errno value: EEXIST when the name is taken, EAGAIN when
  /// the source is open for writing elsewhere, EBUSY when it changed
  /// meanwhile; on Windows the GetLastError value); across file systems a
  /// code of the kind `ErrorKind::not_same_device`.
  virtual Status rename_file(DirHandle& from_dir, const std::string& from_name, DirHandle& to_dir,
                             const std::string& to_name, const std::string& older_name) = 0;

  /// Moves the entry `from_name` of `from_dir` to `to_name` in `to_dir`
  /// across file systems by a copy and a delete of the source, which must be
  /// a regular file as for rename_file (a link is never copied through). The
  /// copy never shows partly under `to_name`, keeps the permission bits
  /// (set-id bits dropped), the modification time and, run as root, the
  /// owner and group, and is durable before it is named. `older_name` is as
  /// for rename_file. A source that is open for writing elsewhere, or that
  /// changes while it is copied, is not moved. Once the copy stands, the
  /// source is taken under a private hidden claim name in its own directory
  /// that records its name where the name fits (see claim_name; a writer
  /// that opens its path from then on makes a new file), checked once more
  /// and deleted; when that check fails it is put back under its name (never
  /// replacing a file that appeared there meanwhile). The source goes only
  /// once the copy's name is on the disk and while the copy still stands
  /// under it; every sync's failure is a failure of the move. Returns in
  /// `copy` 0 or the errno value of the copy (EEXIST, EAGAIN, EBUSY, ELOOP,
  /// EINVAL as for rename_file; a failed sync's code; ENOENT, or EBUSY, when
  /// the copy was removed, or replaced, before the source went): the source
  /// then stands under its name and the copy has none. When the copy
  /// stands, `remove` holds 0 or the errno value of deleting the source
  /// (EBUSY when it changed), or of a sync that failed (before the delete:
  /// the copy took an older file's place and stays), and the file is then in
  /// both places; see also `copy_gone`. `give_up` (may be empty) is asked once the copy is complete
  /// and before the older file or the source goes (on POSIX once the source
  /// is claimed): when it says so the copy is removed, the source keeps its
  /// name and `given_up` is set, with ECANCELED (ERROR_CANCELLED) in `copy`.
  /// Takes the steps of copy_steps in the order of move_by_copy
  /// (move_by_copy.h), the same on every system.
  CopyOutcome copy_file(DirHandle& from_dir, const std::string& from_name, DirHandle& to_dir,
                        const std::string& to_name, const std::string& older_name,
                        const CopyGiveUp& give_up);

  /// The steps of one copy_file from `from_name` in `from_dir` to `to_name`
  /// in `to_dir` (`older_name` as for rename_file), as this system takes
  /// them, into `steps`. Returns 0, or the errno value (ENOENT for an empty
  /// name); `steps` is then null.
  virtual Status copy_steps(DirHandle& from_dir, const std::string& from_name, DirHandle& to_dir,
                            const std::string& to_name, const std::string& older_name,
                            std::unique_ptr<CopySteps>& steps) = 0;

  /// Deletes the entry `name` of `dir` that a run left as a temporary copy
  /// (see copy_prefix), unless a running process is still making it: a copy
  /// in the making is held (locked on POSIX, open on Windows) by the process
  /// that makes it. Returns 0; a code of the kind `ErrorKind::held_by_other`
  /// when it is still held; EINVAL (ERROR_INVALID_PARAMETER) when the entry
  /// is no regular file; or the errno value of the failing call.
  virtual Status remove_stale_copy(DirHandle& dir, const std::string& name) = 0;

  /// Whether this process, as the user and groups it runs as, may use
  /// `path` (symbolic links followed): a directory listed and entered, and
  /// with `write` also given new entries and rid of old ones; a file read,
  /// or with `write` appended to. Returns 0, or the system's error number of
  /// the refusal (ENOENT when the path does not exist).
  virtual Status may_access(const std::string& path, bool write) = 0;

  // ---- A file opened for reading, with what it is and what led to it ----

  /// What open_checked_at opened.
  struct OpenedFile {
    std::unique_ptr<ByteReader> reader;  ///< null when the name was not followed
    /// The status of the file that was opened (of the open file itself, not
    /// of its name looked up again): a device or a FIFO shows here.
    FileStatus status;
    bool link = false;             ///< the name is a symbolic link
    bool link_trusted = true;      ///< not a link, or one owned by root or this process's user
    std::uint64_t link_owner = 0;  ///< the user id that owns the link (POSIX)
    /// Run as root on POSIX: the user (not root) who owns the directory that
    /// holds the file (no link) and could not read it; `reader` is then
    /// null. 0: none.
    std::uint64_t withheld_from = 0;
  };

  /// Opens `name` inside `dir` for reading, as open_read_at does, and tells
  /// what was opened and what the name itself is (see OpenedFile). A name
  /// that is a symbolic link owned by neither root nor this process's user
  /// is not followed, nor one that its target leads through: `opened.reader`
  /// stays null, `opened.link_trusted` false and `opened.link_owner` that
  /// link's owner. Run as root, a file (no link) in a directory of another
  /// user that this user could not read is not read either: `reader` stays
  /// null and `opened.withheld_from` is that user. A name replaced by a
  /// symbolic link while it was opened is opened again. Returns 0, or the errno value (ENOENT when it does not exist, a
  /// dangling link included); `opened.reader` is then null.
  virtual Status open_checked_at(DirHandle& dir, const std::string& name, OpenedFile& opened) = 0;

  // ---- The run's trust: the log through its directory, a lock of the run's
  // own user, and what no other user may change under a run as root ----

  /// Opens the file `name` inside `dir` for appending into `file`, making
  /// it when it is missing (writable by its owner alone with
  /// AppendRule::own_records), and checks it as `rule` asks. The open never
  /// follows a symbolic link in `name`'s place (dangling or not), never
  /// waits (a FIFO without a reader fails at once) and never makes a
  /// terminal the process's own. Fills `status` with the opened file's own
  /// status where the system keeps appended files open (see
  /// keeps_appended_files). Returns 0; else a code of the kind
  /// `ErrorKind::symbolic_link`, `ErrorKind::not_regular` or
  /// `ErrorKind::not_own`, or the errno value of the failing call; `file`
  /// is then null.
  virtual Status open_append_at(DirHandle& dir, const std::string& name, AppendRule rule,
                                std::unique_ptr<AppendFile>& file, FileStatus& status) = 0;

  /// True when append_kept_at may hold a file open between appends. Where
  /// an open file keeps its name from being taken anew (Windows), it does
  /// not.
  virtual bool keeps_appended_files() const = 0;

  /// Appends `text` to the file `name` inside `dir` by its own open
  /// (creating the file), write and close, the open as open_append_at
  /// makes it. Returns 0 when every byte was written and the file closed;
  /// else a code of the kind `ErrorKind::symbolic_link` or
  /// `ErrorKind::not_regular`, or the errno value of the failing open,
  /// write or close.
  Status append_at(DirHandle& dir, const std::string& name, std::string_view text);

  /// As append_at, and the file may stay open in `kept` for the next append
  /// of the same `kept` to the same name in the same `dir`: that append
  /// writes through the open file as long as `name` still leads to that very
  /// file, and opens it anew once it does not (a log renamed away and made
  /// anew by a rotation); a file truncated meanwhile is written at its new
  /// end. Close `kept` (KeptFile::close) to learn of a write the file system
  /// could not keep. Where the system keeps no appended file open, every
  /// append is its own open, write and close (durable with
  /// AppendRule::own_records). `rule` as for append_durable_at.
  Status append_kept_at(DirHandle& dir, const std::string& name, std::string_view text,
                        std::unique_ptr<KeptFile>& kept, AppendRule rule = AppendRule::any_file);

  /// As append_at, and the text is on the disk before the call returns (the
  /// file's data synced, and a new file's name in its directory), so that a
  /// record written before an action outlives a crash of the system. The
  /// file must be as `rule` asks.
  Status append_durable_at(DirHandle& dir, const std::string& name, std::string_view text,
                           AppendRule rule = AppendRule::any_file);

  /// Opens the record file `name` inside `dir` for reading, as
  /// AppendRule::own_records asks it to be: never through a symbolic link,
  /// a regular file, the process's user's own and writable by no other
  /// user, all checked on the open file. Returns 0; a code of the kind
  /// `ErrorKind::symbolic_link`, `ErrorKind::not_regular` or
  /// `ErrorKind::not_own`; or the errno value (ENOENT when it does not
  /// exist); `file` is then null.
  virtual Status open_own_at(DirHandle& dir, const std::string& name, std::unique_ptr<ByteReader>& file) = 0;

  /// Locks the directory `dir` for this process until it ends (the system
  /// drops the lock when the process dies, however it dies): exclusive, or
  /// `shared` with other shared holders. Two paths to one directory are one
  /// lock; locking a directory this process already holds returns 0. Runs
  /// of root and of the directory's owner take the same lock whatever their
  /// environment, and no other user can take or block it: on POSIX it is a
  /// file named by the directory's device and inode in a directory of the
  /// owner's (of the run's user, for a run of neither), never inside `dir`.
  /// Returns 0; a code of the kind
  /// `ErrorKind::held_by_other` when another process holds a lock that
  /// excludes this one; or the system's error number of the failing call.
  /// `note` tells what the system knows beside the code. Opens the
  /// directory and locks it through the handle, the same on every system:
  /// one this user may enter but not list cannot be locked.
  Status lock_directory(const std::string& dir, bool shared, LockNote& note);

  /// Locks the open directory `dir` as lock_directory locks the directory
  /// its path leads to, so that the directory locked is the one the run
  /// holds, whatever its path leads to meanwhile.
  virtual Status lock_directory_at(DirHandle& dir, bool shared, LockNote& note) = 0;

  /// Holds a shared advisory lock on the open directory `dir` itself (on
  /// POSIX flock(2), as flock(1) takes it) for as long as `dir` stays open,
  /// so that a log rotation that takes the lock exclusively (logrotate's
  /// prerotate running flock -x on the directory) waits for the holders to
  /// end. Waits up to `wait_ms` for an exclusive holder to let go. Returns
  /// 0; a code of the kind `ErrorKind::held_by_other` when it did not let
  /// go in time; or the system's error number. Windows has no such rotation
  /// and takes no lock: it returns 0.
  virtual Status hold_shared_lock(DirHandle& dir, long wait_ms) = 0;

  /// Checks that no user but root can change what `dir` (a directory path,
  /// or a file's, relative to the current directory or absolute, a trailing
  /// separator allowed) leads to: `dir` and every directory above it up to
  /// the root must be owned by root and writable by no other user, by their
  /// permission bits or their access ACLs (named users and groups as the
  /// mask lets them; group 0 may write; a sticky directory only on the way,
  /// for the root-owned entry in it). A symbolic link on the way is judged
  /// by who can change it: any link in a directory only root can change,
  /// only root's in a sticky one; its target is checked the same way. A
  /// part that does not exist ends the check there. Whatever cannot be
  /// examined (its ACL unreadable) counts as changeable. Returns true when
  /// so; else false, with `found` filled. Always true where the system has
  /// no such owners (Windows).
  virtual bool only_root_can_change(const std::string& dir, ForeignPath& found) = 0;

  /// Opens the directory `path` into `dir` as open_directory does; when the
  /// process runs as root, part by part from the root on descriptors, each
  /// checked as only_root_can_change describes, and the last kept, so that
  /// the directory checked is the directory opened. Returns 0; nonzero with
  /// `found` filled when the path fails that check (nothing is opened); or
  /// the system's error number, `found` empty, when it cannot be opened.
  virtual Status open_directory_trusted(const std::string& path, std::unique_ptr<DirHandle>& dir,
                                        ForeignPath& found) {
    found = ForeignPath{};
    return open_directory(path, dir);
  }

  /// Opens the file `path` for reading into `file`, as open_read does; when
  /// the process runs as root, by the same walk as open_directory_trusted,
  /// so that no byte of a file another user can change (or that a stranger's
  /// link leads to) is read. Returns as open_directory_trusted; `file` is
  /// null unless 0 is returned.
  virtual Status open_read_trusted(const std::string& path, std::unique_ptr<ByteReader>& file,
                                   ForeignPath& found) = 0;
};

/// The file system of the system the program was built for.
std::unique_ptr<FileSystem> make_system_file_system();

/// A reader of the gzip file that `compressed` reads, giving its bytes as
/// they were before compression (every member, one after another). A read
/// of data that is no gzip file, that is cut short or that fails its check
/// returns -1 with an error() for which is_damaged_compressed is true; a
/// failed read of `compressed` returns -1 with its error. Windows reads no
/// gzip file: every read returns -1.
std::unique_ptr<ByteReader> make_gunzip_reader(std::unique_ptr<ByteReader> compressed);
/// True when `status` is the error of compressed data that is not sound.
bool is_damaged_compressed(Status status);

/// The directory of the running executable, ending in a separator: the
/// system's own record of it (symbolic links resolved), else the directory
/// part of `argv0`, else empty.
std::string executable_directory(const char* argv0);

/// True when `path` leads to the same place whatever the working directory
/// is ("/var/spool", "C:\\FIDO", "\\\\server\\share").
bool is_absolute_path(std::string_view path);

/// The process's working directory, ending in a separator; empty when the
/// system cannot tell it.
std::string working_directory();

/// `text` with its letters folded as the system folds names where its file
/// system ignores case, so that two names the system takes for one fold
/// alike and a name found in a text folds to a part of the folded text: on
/// Windows every character upper-cased as the system's ordinal comparison
/// without case does (bytes that are not UTF-8 kept as they are); elsewhere
/// only the letters a to z.
std::string fold_case(std::string_view text);

/// True when the system takes the name `name` (one name, no directory part)
/// for a device wherever a path ends in it, whatever directory it stands in:
/// on Windows NUL, CON, PRN, AUX, COM0 to COM9 and LPT0 to LPT9, and COM and
/// LPT with a superscript 1, 2 or 3, in any case, with or without an
/// extension or trailing blanks; never on POSIX, whose
/// devices are files of their own.
bool names_device(std::string_view name);

}  // namespace kelpie

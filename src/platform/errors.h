// The system's error codes: their text, and what they mean where the
// program's logic must tell.
#pragma once

#include <string>

namespace kelpie {

/// The system's text for the error code `code` ("Permission denied").
std::string error_text(int code);

/// What a system error code means, where the program's logic must tell.
enum class ErrorKind {
  other,
  not_found,        ///< the name, or a directory on its way, does not exist
  not_directory,    ///< a directory was expected and something else was found
  held_by_other,    ///< another process holds a lock that excludes this one
  not_same_device,  ///< a rename between two file systems (volumes)
  symbolic_link,    ///< a symbolic link stands where a file was to be opened
  not_regular,      ///< a file was to be written, and the name is something else
  not_own,          ///< a file must be the process's user's own, writable by no other user, and is not
};

/// The kind of the system's error code `code` (an errno value on POSIX, a
/// GetLastError value on Windows).
ErrorKind error_kind(int code);

/// The system's error code for a name that is already taken, as its rename
/// gives it, or with `copying` its copy (EEXIST on POSIX; on Windows
/// ERROR_ALREADY_EXISTS, and ERROR_FILE_EXISTS for a copy).
int name_taken_code(bool copying);

/// The system's error code for a name longer than a directory entry takes
/// (ENAMETOOLONG on POSIX, ERROR_FILENAME_EXCED_RANGE on Windows).
int name_too_long_code();

/// The outcome of a call into the system: success, or the system's error
/// code (an errno value on POSIX, a GetLastError value on Windows). Small
/// enough to pass by value; nothing but the code is kept.
class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  /// The status of the system's error code `code` (0: success).
  static constexpr Status of(int code) { return Status(code); }
  constexpr bool ok() const { return code_ == 0; }
  /// The system's error code; 0 when ok().
  constexpr int code() const { return code_; }
  ErrorKind kind() const { return error_kind(code_); }
  std::string text() const { return error_text(code_); }
  friend constexpr bool operator==(Status, Status) = default;

 private:
  constexpr explicit Status(int code) : code_(code) {}
  int code_ = 0;
};

/// The system's error code for a call given up at the caller's word
/// (ECANCELED on POSIX, ERROR_CANCELLED on Windows).
int cancelled_code();

/// The system's own text for why the last failing call on this thread
/// failed (such as "No such file or directory"). Valid only directly after
/// the failing call.
std::string last_system_error();

}  // namespace kelpie

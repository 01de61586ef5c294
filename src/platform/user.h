// Who the process is: the system it runs on, its id, whether it runs as
// root, and becoming another user.
#pragma once

#include <string>

#include "platform/errors.h"

namespace kelpie {

/// The system the program runs on, as the version line names it (such as
/// "Linux x86_64").
std::string platform_name();

/// This process's id.
long process_id();

// ---- Who the run is ----

/// True when the process runs with the power of the system's superuser
/// (effective user id 0 on POSIX; never on Windows).
bool running_as_root();

/// How become_user ended.
enum class UserSwitch {
  done,           ///< the process is now the user, for good
  not_root,       ///< only root can become another user
  no_such_user,   ///< the system knows no such user
  failed,         ///< a system call failed; `error` holds its errno value
  root_regained,  ///< root could be become again afterwards: the drop did not hold
  unsupported,    ///< the system has no such switch (Windows)
};

/// Makes the process the user `name` (a user name, or a user id in digits
/// that the system knows), with that user's group and supplementary groups,
/// for good: real, effective and saved ids all. Sets `error` when `failed`.
UserSwitch become_user(const std::string& name, Status& error);

}  // namespace kelpie

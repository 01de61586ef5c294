// The operating system as Kelpie sees it: a file system, a terminal, a clock,
// the system's error codes and who the process is. Every call into the
// system goes through these interfaces; the POSIX realisation lives in
// posix_*.cc, the Windows one in win32_*.cc, and they are the only code that
// includes system headers. This header gathers the focused ones, for code
// that uses several.
#pragma once

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/terminal.h"
#include "platform/user.h"

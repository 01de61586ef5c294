// The check: what a configuration means, told without touching anything.
#pragma once

namespace kelpie {

struct Run;

/// After start_up: reads the configuration and the exception file and walks
/// every directory and read every flow file as a run does, then prints each setting with its line,
/// each inbound directory with the exceptions found there, the outbound tree
/// and its flow files, the words the configuration passed over, and warnings
/// for a risky layout. Writes no log line and moves nothing; what a run
/// reports on the screen and in the log goes to standard error. It also
/// tests what the run needs as the user it runs as (the log, each tidied and
/// target directory), and warns of what a run would not do as meant. Returns
/// the exit code: 0, or 1 when it printed a warning; a configuration a run
/// would stop on is the same fatal stop (FatalStop with exit 1 or 2). When
/// the console is quiet only the warnings are printed.
int run_check(Run& run);

}  // namespace kelpie

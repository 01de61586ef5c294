/*
 * Ends the run through Reporter::stop with exit_read_error when a directory or flow file cannot be
 * read, or when another user may change a path on the way. The two read errors hand over path and
 * reason separately for the report channel, while the third builds its whole message here for
 * standard output.
 */
#include "scan/stops.h"

#include "witness/visible.h"

namespace kelpie {

void stop_inbound_unreadable(Reporter& reporter, const std::string& dir, Status error) {
  reporter.stop("ERROR!!:Error while reading the Inbound!\n", dir, error.text(),
                Channel::report, true, exit_read_error);
}

void stop_outbound_unreadable(Reporter& reporter, const std::string& path,
                              const std::string& reason) {
  reporter.stop("ERROR!!:Error while reading the ?.LO-File!\n", path, reason, Channel::report, true,
                exit_read_error);
}

void stop_foreign(Reporter& reporter, const ForeignPath& found, const std::string& path,
                  std::string_view kind) {
  std::string message = "\nError: Kelpie runs as root, and ";
  message += !found.error.ok() ? "cannot tell who else can change " : "another user can change ";
  message += visible(found.path) + " !\n";
  // The error is tested first: owner and writer are used only when the path could be examined.
  if (!found.error.ok()) {
    message += "It cannot be examined: " + found.error.text();
  } else if (!found.root_owned) {
    message += std::string(found.link ? "It is a symbolic link" : "It is") + " owned by " +
               visible(found.owner);
  } else if (found.writer.empty()) {
    message += "It is writable by every user";
  } else {
    message += std::string("It is writable by the ") + (found.writer_is_user ? "user " : "group ") +
               visible(found.writer);
  }
  message += ", on the way to the ";
  message += kind;
  message += " " + visible(path) + "\n";
  // Only a known foreign owner gives a user name to suggest; a path that could not be examined, or
  // a root-owned one that others can write, gets the general advice.
  if (found.error.ok() && !found.root_owned) {
    message += "Run Kelpie as that user: --user " + visible(found.owner) + "\n";
  } else {
    message += "Make it root's alone, or run Kelpie as the mailer's user with --user\n";
  }
  reporter.stop(message, Channel::standard_output, true, exit_read_error);
}

}  // namespace kelpie

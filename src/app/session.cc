#include "app/session.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "config/exceptions.h"
#include "config/layout.h"
#include "app/display.h"
#include "console/console.h"
#include "platform/names.h"
#include "run/held_dirs.h"
#include "run/journal.h"
#include "run/run.h"
#include "run/scan_run.h"
#include "scan/inbound.h"
#include "scan/leftovers.h"
#include "scan/outbound.h"
#include "scan/stops.h"
#include "witness/stop.h"
#include "witness/visible.h"

namespace kelpie {

const std::string_view system_config_dir = KELPIE_SYSTEM_CONFIG_DIR;

namespace {

// The banner's note on the tool chain and the system built for.
#ifdef _WIN32
constexpr const char* tool_chain_note = ", built with MinGW-w64 GNU C++ for Windows\n\n";
#else
constexpr const char* tool_chain_note = ", built with GNU C++ for POSIX systems\n\n";
#endif

void print_banner(Run& run) {
  std::string text = "\nKelpie ";
  text += version_text;
  text += "- the inbound cleaner, ";
  text += maker_notice;
  text += "\nCompiled on ";
  text += build_date_text;
  text += tool_chain_note;
  text += "Outbounddirectory to use:  ";
  text += visible(run.settings.outbound_dir);
  text += "\n";
  run.witnesses.tell(Banner{text});
}

}  // namespace

void lock_inbounds(Run& run) {
  bool shared = !run.settings.moving;
  for (const std::string& dir : run.settings.inbound_dirs) {
    // The lock is taken on the directory the run holds and acts in, opened
    // once: a path swapped meanwhile leads the lock nowhere else.
    LockNote note;
    Status locked;
    ForeignPath found;
    HeldDir* held = run.held_dirs.hold(dir, locked, &found);
    if (!found.path.empty()) stop_foreign(run.reporter, found, dir, "Inbounddirectory");
    if (held) locked = run.fs.lock_directory_at(*held->handle, shared, note);
    if (locked.ok()) continue;
    std::string message = "\nError: Inbounddirectory ";
    bool in_use = locked.kind() == ErrorKind::held_by_other;
    message += in_use ? "is in use by another Kelpie: " : "cannot be locked: ";
    message += visible(dir);
    message += " !\n";
    if (in_use && note.holder > 0) {
      message += "Its lock " + visible(note.file) + " is held by process " +
                 std::to_string(note.holder) + "\n";
    }
    if (!in_use) {
      message += "System error code = ";
      message += std::to_string(locked.code());
      message += "\n";
    }
    if (note.foreign_directory) {
      message += "The lock directory " + visible(note.file) +
                 " must be a directory of the user it serves, no link, that nobody else may write\n";
    }
    if (note.missing_directory) {
      message += "The lock directory " + visible(note.file) +
                 " is missing: only root can make it, for a user without a home of its own\n";
    }
    run.reporter.stop(message, Channel::standard_output, true,
                      in_use ? exit_inbound_in_use : exit_read_error);
  }
}

namespace {

// Without OUTBOUND no flow file is read, and every file that is no exception
// would be moved: a run that moves stops before it touches anything, naming
// the configuration that lacks it. A run with moving off goes on, and its
// log says that no flow file is searched.
void refuse_moving_without_outbound(Run& run) {
  if (!run.settings.outbound_dir.empty() || !run.settings.moving) return;
  run.reporter.stop(
      "Error while reading the Configfile\nOUTBOUND is missing: without it no flow file "
      "is read, and every file would be moved\n" +
          visible(run.settings.config_path) + ": no line sets OUTBOUND\n",
      Channel::standard_error, true, exit_read_error);
}

// Without MOVE a file that no SMOVE entry takes has nowhere to go: every
// such move would fail, one by one. And an inbound inside the outbound tree
// (or the tree inside an inbound) puts queued mail among the strays. Either
// mistake stops a run that moves before it touches anything; a run with
// moving off goes on and reports, and --check warns of both.
void refuse_queued_mail_layout(Run& run) {
  if (!run.settings.moving) return;
  std::string why;
  if (run.settings.move_dir.empty()) {
    why = visible(run.settings.config_path) +
          ": MOVE is missing: a file to move would have no directory to go to";
  } else {
    why = tree_overlap(run.fs, run.settings, run.config_record);
  }
  if (why.empty()) return;
  run.reporter.stop("Error while reading the Configfile\n" + why +
                        "\nA run that moves files stops here, before it touches any file\n",
                    Channel::standard_error, true, exit_read_error);
}

void open_session(Run& run, const std::string& start_text) {
  build_outbound_list(run);
  std::string start_line = "KELPIE ";
  start_line += version_text;
  start_line += "started on ";
  start_line += start_text;
  start_line += "\n\n";
  run.log_witness.write(start_line);
  run.witnesses.tell(SessionOpened{start_text});
  if (run.settings.outbound_dir.empty()) run.reporter.report("No OUTBOUND: no flow file is searched");
  tell_unread(run.reporter, run.outbound);
}

void close_session(Run& run) {
  // Every record of the run's moves is on the disk before the run ends.
  if (run.journal) run.journal->settle();
  run.reporter.report("NO MORE FILES IN INBOUNDDIRECTORY!");
  std::string closing = "--- KELPIE SESSION FINISHED ";
  closing += maker_notice;
  // The id that --undo takes, where the log tells what the run moved.
  if (run.journal && run.journal->moves() > 0) closing += ", run id " + run.journal->run_id();
  closing += "\n\n";
  run.log_witness.write(closing);
  run.witnesses.tell(SessionEnded{});
}

// Stops a run as root when another user can change `dir` (a directory the
// run acts in, named `kind`) or a directory above it: as root the run could
// be led anywhere by that user's links and renames.
void refuse_foreign(Run& run, const std::string& dir, std::string_view kind) {
  ForeignPath found;
  if (!run.fs.only_root_can_change(dir.empty() ? "." : dir, found)) stop_foreign(run.reporter, found, dir, kind);
}

}  // namespace

void refuse_foreign_directories(Run& run) {
  if (!running_as_root()) return;
  const Settings& settings = run.settings;
  // What the configuration and the exception file say decides where the run
  // acts, so they must be root's alone too.
  refuse_foreign(run, settings.config_path, "configuration");
  refuse_foreign(run, settings.exception_path, "exception file");
  if (!settings.outbound_dir.empty()) refuse_foreign(run, settings.outbound_dir, "Outbounddirectory");
  for (const std::string& dir : settings.inbound_dirs) refuse_foreign(run, dir, "Inbounddirectory");
  if (!settings.move_dir.empty()) refuse_foreign(run, settings.move_dir, "Movedirectory");
  for (const SubmoveEntry& entry : settings.submoves) refuse_foreign(run, entry.dir, "Submovedirectory");
  refuse_foreign(run, directory_part(settings.log_path), "directory of the log");
  // The log itself too: a line that another user may rewrite is no record
  // of what the run did. One not there yet is made by the run, as root's;
  // one that is no regular file stops the run with its own error.
  FileStatus log;
  if (run.fs.status(settings.log_path, log).ok() && log.regular) refuse_foreign(run, settings.log_path, "log");
  if (!settings.journal_path.empty()) {
    refuse_foreign(run, directory_part(settings.journal_path), "directory of the journal");
  }
}

std::string format_stamp(const LocalTime& time) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", days[time.weekday % 7],
                months[time.month % 12], time.day, time.hour, time.minute, time.second,
                time.year);
  return text;
}

std::string find_program_file(FileSystem& fs, const std::string& dir, std::string_view name,
                              bool& listed, bool* found) {
  std::string exact = dir + std::string(name);
  FileStatus status;
  listed = true;
  if (found) *found = true;
  if (fs.status(exact, status).ok()) return exact;
  std::vector<ListedEntry> entries;
  listed = fs.list_directory(dir, entries).ok();
  std::string best;
  for (const ListedEntry& entry : entries) {
    if (equal_folded(entry.name, name) && (best.empty() || entry.name < best)) best = entry.name;
  }
  if (found) *found = !best.empty();
  return best.empty() ? exact : dir + best;
}

void start_up(Run& run, const std::string& program_dir, const std::string& config_path,
              std::string_view system_dir) {
  run.program_dir = config_path.empty() ? program_dir : directory_part(config_path);
  run.settings = Settings{};
  // A listing that fails here leaves the exact names: the configuration then
  // cannot be opened (a stop), and the exception file is looked up again,
  // with its listing checked, when it is read.
  bool listed = true;
  bool found = true;
  run.settings.config_path =
      config_path.empty() ? find_program_file(run.fs, program_dir, "KELPIE.CFG", listed, &found)
                          : config_path;
  // Only a whole listing without one beside the executable sends Kelpie to
  // the system's configuration directory: a file it could not see there may
  // be the configuration that was meant.
  if (!found && listed && !system_dir.empty()) {
    run.program_dir = system_dir;
    run.settings.config_path = find_program_file(run.fs, run.program_dir, "KELPIE.CFG", listed);
  }
  run.settings.exception_path =
      find_program_file(run.fs, run.program_dir, "KELPIE.EXC", listed);
  run.exceptions = ExceptionTable{};
}

void stop_on(Run& run, const ConfigError& error) {
  if (!error.foreign.path.empty()) stop_foreign(run.reporter, error.foreign, error.what, error.kind);
  if (error.detailed) {
    run.reporter.stop(error.message, error.what, error.reason, error.channel, true, error.code);
  }
  run.reporter.stop(error.message, error.channel, true, error.code);
}

void load_config(Run& run) {
  ConfigRead read = read_config(run.fs, std::move(run.settings));
  run.settings = std::move(read.settings);
  run.config_record = std::move(read.record);
  if (read.error) stop_on(run, *read.error);
}

void load_exceptions(Run& run) {
  run.witnesses.tell(Text{Stream::standard_output, "\nReading the exceptionfile...\n"});
  ExceptionsRead read = read_exceptions(run.fs, run.held_dirs, run.settings);
  run.exceptions = std::move(read.table);
  if (read.error) stop_on(run, *read.error);
}

void read_settings(Run& run) {
  load_config(run);
  if (run.dry_run) run.settings.moving = false;
  if (run.min_age_option >= 0) run.settings.min_age_minutes = run.min_age_option;
  refuse_moving_without_outbound(run);
  if (run.settings.binkley_style) run.log_witness.set_stamp(format_stamp(run.clock.now()));
  if (run.settings.log_path.empty()) {
    // Without a whole listing the log's real name is unknown: writing to a
    // new file beside it would split the log, and the real one would not be
    // known as the program's own file.
    bool listed = true;
    run.settings.log_path = find_program_file(run.fs, run.program_dir, "KELPIE.OUT", listed);
    if (!listed) run.log_witness.stop_unusable("its directory cannot be listed to find its name in any case");
  }
  // Beside the log, under its exact name: a file of that name in another
  // case is no journal of Kelpie's.
  if (run.settings.journal_path.empty()) {
    run.settings.journal_path = directory_part(run.settings.log_path) + "KELPIE.JNL";
  }
  refuse_foreign_directories(run);
  refuse_queued_mail_layout(run);
  // Only a run that moves files writes it.
  if (run.settings.moving) refuse_misplaced_journal(run.fs, run.reporter, run.settings);
  // A check tells what is wrong with the log among its warnings instead.
  if (!run.checking) run.log_witness.refuse_unusable();
}

void run_program(Run& run) {
  read_settings(run);
  lock_inbounds(run);
  open_run_directories(run.settings, run.held_dirs, run.reporter);
  print_banner(run);
  load_exceptions(run);
  std::string start_text = format_stamp(run.clock.now());
  open_session(run, start_text);
  // The journal stands, and is known as the program's own file, before the
  // first file is decided.
  if (run.settings.moving) {
    open_journal(run.fs, run.clock, run.reporter, run.settings.journal_path, run.journal);
  }
  mend_leftovers(run.fs, run.settings, run.held_dirs, run.reporter);
  InboundScan(scan_parts(run)).run();
  close_session(run);
}

std::string account_line(const Run& run, bool finished) {
  const RunCounts& counts = run.account.counts();
  std::string line = finished ? "Kelpie finished: " : "Kelpie stopped: ";
  line += std::to_string(counts.seen) + " files seen, ";
  line += std::to_string(counts.exceptions) + " exceptions, ";
  line += std::to_string(counts.in_flow) + " named in flow files, ";
  line += std::to_string(counts.moved) + " moved, ";
  line += std::to_string(counts.failed) + " failed";
  if (!run.settings.moving) {
    line += ", " + std::to_string(counts.not_moved) + " not moved (moving is off)";
  }
  if (run.settings.min_age_minutes > 0) {
    line += ", " + std::to_string(counts.too_young) + " too young";
  }
  if (counts.busy > 0) line += ", " + std::to_string(counts.busy) + " left for busy nodes";
  if (counts.described > 0) {
    line += ", " + std::to_string(counts.described) + " described by .TIC files";
  }
  // The id that --undo takes, once the run has moved a file.
  if (run.journal && run.journal->moves() > 0) line += ", run id " + run.journal->run_id();
  line += "\n";
  return line;
}

}  // namespace kelpie

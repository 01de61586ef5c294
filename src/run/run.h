// The run context: everything one run of the program knows, made by main
// (or by a test) and passed by reference to every operation.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/exception_table.h"
#include "config/settings.h"
#include "platform/held_dirs.h"
#include "platform/platform.h"
#include "platform/watcher.h"
#include "run/journal.h"
#include "run/journal_witness.h"
#include "run/log_witness.h"
#include "scan/own_files.h"
#include "witness/account.h"
#include "witness/event.h"
#include "witness/output_witness.h"
#include "witness/reporter.h"

namespace kelpie {

class Console;
struct OutboundDirList;
struct ScanState;

/// The version text and the build date text shown in the banner and the log.
/// The build defines KELPIE_VERSION from the project's version.
inline constexpr std::string_view version_text = "V" KELPIE_VERSION " OS/2 ";
/// The version alone, for the version line.
inline constexpr std::string_view version_number = KELPIE_VERSION;
inline constexpr std::string_view build_date_text = "Feb 18 1996";
/// Who made the program: in the banner, the screen's title and the log's
/// closing line.
inline constexpr std::string_view maker_notice = "by the Kelpie developers";

/// The run context. Made with the console it shows on: its witnesses are
/// the console's plain output, the closing account, the log and the
/// journal, told in that order. The program puts the screen (see
/// show_on_screen) ahead of them when the console draws on a terminal.
struct Run {
  Run(FileSystem& file_system, Clock& system_clock, Console& screen);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  FileSystem& fs;
  Clock& clock;
  Console& console;

  std::string program_dir;  ///< where the program's files are looked up, ending in '/', or empty
  bool dry_run = false;     ///< moving is off, whatever the configuration says
  bool checking = false;    ///< a --check: reports go to standard error, never to the log
  bool verbose = false;     ///< a --check lists every word the configuration passed over
  long min_age_option = -1; ///< --min-age in minutes (it wins over MINAGE), or -1
  Settings settings;
  ConfigRecord config_record;  ///< what read_config saw in the file
  ExceptionTable exceptions;
  /// The journal of a run that moves files (see open_journal); null in a
  /// dry run, a check, and before the session opens.
  std::shared_ptr<Journal> journal;
  std::unique_ptr<ScanState> scan_state;
  ScanState& scan;  ///< *scan_state
  OutboundDirList& outbound;  ///< the outbound tree, scan.outbound
  /// The directories the run acts in, by their configured paths, each opened
  /// once (see open_run_directories).
  HeldDirs held_dirs{fs};
  /// The identities of the program's own files, taken once, at their first
  /// use (a missing one is left out).
  OwnFiles own_files{fs, {&settings.config_path, &settings.exception_path, &settings.log_path, &settings.journal_path}};
  /// The system's change watcher for the flow-file index; null to compare
  /// file status instead.
  std::unique_ptr<ChangeWatcher> watcher;
  /// The system's change watcher for the names in the move directories;
  /// null to compare directory status instead.
  std::unique_ptr<ChangeWatcher> move_watcher;

  /// Who is told what the run does (see the constructor).
  Witnesses witnesses;
  /// Reports and stops through the witnesses.
  Reporter reporter{witnesses, checking};
  OutputWitness output_witness;
  Account account;
  LogWitness log_witness{fs, reporter, settings, checking, journal};
  JournalWitness journal_witness{journal, held_dirs, fs};
};

}  // namespace kelpie

// What a run does, as values: every step the scan takes and every message
// the program gives is told as an Event to the run's witnesses (the log, the
// screen, the plain output and the closing account), which each show it in
// their own way. The scan knows none of them.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform.h"

namespace kelpie {

/// A message of the program's own, as one line of the log and of the
/// message window. Outside data in it has been made visible already; a
/// trailing "\n" leaves an empty line after it.
struct Message {
  std::string_view text;
};

/// Where plain text goes.
enum class Stream { standard_output, standard_error };

/// Plain text for standard output or standard error. `always`: also when
/// the console is quiet (an error that must be seen).
struct Text {
  Stream stream = Stream::standard_output;
  std::string_view text;
  bool always = false;
};

/// The bell.
struct Bell {};

/// The banner at the start: the screen is cleared, then `text` is plain
/// output.
struct Banner {
  std::string_view text;
};

/// The outbound tree is walked: the walk's header line, and the directories
/// it adds one by one, then its end.
struct WalkBegins {};
struct WalkAdded {
  std::string_view dir;
};
struct WalkEnded {};

/// The session opens: the display's frame, the settings and the declared
/// exceptions. `start_text` is the start time as the log shows it.
struct SessionOpened {
  std::string_view start_text;
};

/// The scan turns to the inbound directory `dir`.
struct InboundBegins {
  std::string_view dir;
};

/// The scan finds the file `name` in the inbound `dir`: a file's story
/// begins (it ends with FileDone).
struct FileFound {
  std::string_view dir;
  std::string_view name;
};

/// Whether the file in hand is declared as an exception.
struct ExceptionAnswer {
  bool declared = false;
};

/// The flow files are searched for the name `name`.
struct LookUp {
  std::string_view name;
};

/// A step of the search: the flow file `flow` of the outbound directory
/// `dir` (for a display of the walk; nothing is logged).
struct FlowPosition {
  std::string_view dir;
  std::string_view flow;
};

/// What the scan decided for the file in hand.
enum class Fate {
  exception,   ///< declared as an exception: it stays
  in_flow,     ///< named in a flow file: it stays
  age_unknown, ///< its age cannot be told: it stays (`error`: the system's code, 0 unknown)
  unread_link, ///< a link of the outbound that is not followed may name it: it stays (`target_dir`: the log line that told of the link)
  unread_entry, ///< as unread_link, for an entry of another user's directory that this user could not read
  too_young,   ///< younger than the age limit (`minutes`): left for the next run
  not_moved,   ///< it would be moved to `target_dir`, but moving is off
  to_move,     ///< it is moved to `target_dir` (a move follows, or its failure)
  described,   ///< a .tic in its inbound (`tic`) describes it: it stays
  tic_unknown  ///< a .tic in its inbound (`tic`) cannot be read (`why`): it stays
};

struct Decided {
  Fate fate = Fate::exception;
  std::string_view target_dir;  ///< for not_moved and to_move
  long minutes = 0;             ///< for too_young
  Status error;                 ///< for age_unknown
  std::string_view tic;         ///< for described and tic_unknown
  std::string_view why;         ///< for tic_unknown
};

/// A move is about to begin: the entry `source_name` of `source_dir` (as it
/// is now: size, modification time, identity) goes to `target_name` in
/// `target_dir`. `replacing`: an older file of that name there is replaced,
/// of `replaced_size` bytes.
struct MoveBegins {
  std::string_view source_dir;
  std::string_view source_name;
  std::string_view target_dir;
  std::string_view target_name;
  FileStatus source;
  bool replacing = false;
  std::uint64_t replaced_size = 0;
  std::string_view replaced_name;  ///< the older file's name there (its case may differ)
};

/// A system call of a move failed with `status`. `source_stayed`: the move was
/// refused before the source went (a name of the target may be taken).
struct MoveFailed {
  const char* call = "";
  Status status;
  bool source_stayed = true;
};

/// How a move ended.
enum class MoveResult {
  moved,     ///< the file stands under the target name
  replaced,  ///< the same, in place of an older file of `replaced_size` bytes
  kept_as,   ///< moved under the free name `kept_name` beside a file of the target name
  queued,    ///< the file was queued while it was being moved: it stays
  busy,      ///< its node stayed busy while the move waited: it is left for the next run
  failed,    ///< not moved, or not completely (the failure was told)
  /// right before the move a .tic describes the file now (`kept_name`: the
  /// .tic): it stays
  described,
  /// right before the move a .tic cannot be read (`kept_name`: the .tic, a
  /// colon and why): it stays
  tic_unknown
};

struct MoveEnded {
  std::string_view source_dir;
  std::string_view source_name;
  std::string_view target_dir;
  std::string_view target_name;
  MoveResult result = MoveResult::failed;
  std::uint64_t replaced_size = 0;
  std::string_view kept_name;
};

/// The run waits a moment (for a busy node): what it told so far is shown
/// and written before it does.
struct Waiting {};

/// The file in hand is done with: its story ends.
struct FileDone {};

/// The run stops early (a fatal stop): what it wrote so far must reach the
/// log and the screen before the program ends.
struct Stopped {};

/// The session ends normally.
struct SessionEnded {};

using Event = std::variant<Message, Text, Bell, Banner, WalkBegins, WalkAdded, WalkEnded,
                           SessionOpened, InboundBegins, FileFound, ExceptionAnswer, LookUp,
                           FlowPosition, Decided, MoveBegins, MoveFailed, MoveEnded, Waiting, FileDone,
                           Stopped, SessionEnded>;

/// One who is told what the run does.
class Witness {
 public:
  virtual ~Witness() = default;
  virtual void tell(const Event& event) = 0;
  /// True for a witness that shows every step (a display): the scan tells
  /// the steps of a walk that none would see only when one does.
  virtual bool shows_steps() const { return false; }
};

/// The run's witnesses, each told every event in the order they were added.
class Witnesses {
 public:
  void add(Witness& witness) {
    list_.push_back(&witness);
    shows_steps_ = shows_steps_ || witness.shows_steps();
  }
  /// As add, to be told before every other witness.
  void add_first(Witness& witness) {
    list_.insert(list_.begin(), &witness);
    shows_steps_ = shows_steps_ || witness.shows_steps();
  }
  void tell(const Event& event) {
    for (Witness* witness : list_) witness->tell(event);
  }
  bool shows_steps() const { return shows_steps_; }

 private:
  std::vector<Witness*> list_;
  bool shows_steps_ = false;
};

}  // namespace kelpie

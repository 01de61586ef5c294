#include "witness/narration.h"

#include "witness/visible.h"

namespace kelpie {

namespace {

constexpr std::string_view not_found = "File NOT found in .?LO File!";
constexpr std::string_view described = "File is described by a .TIC file: ";
constexpr std::string_view unreadable = "A .TIC file cannot be read, the file stays: ";

// `text` followed by `data` (outside data, shown through `visible`).
std::string_view joined(std::string& scratch, std::string_view text, std::string_view data) {
  scratch.assign(text);
  scratch += visible(data);
  return scratch;
}

// The line of a file that stays because the .tic `tic` in its inbound
// cannot be read, for the reason `why`.
std::string_view tic_unreadable(std::string& scratch, std::string_view tic, std::string_view why) {
  joined(scratch, unreadable, tic);
  scratch += ": ";
  scratch += why;
  return scratch;
}

// The lines of one event, gathered into the caller's array.
struct Lines {
  std::string_view* texts;
  int count = 0;
  void add(std::string_view text) { texts[count++] = text; }
};

// The lines that tell what was decided for the file in hand.
void decided_lines(const Decided& decided, Lines& out, std::string& scratch) {
  switch (decided.fate) {
    case Fate::exception: break;
    case Fate::in_flow: out.add("File found in .?LO File!"); break;
    case Fate::age_unknown:
      out.add(not_found);
      out.add(joined(scratch, "File's age cannot be told, it stays: ",
                     !decided.error.ok() ? decided.error.text() : ""));
      break;
    case Fate::unread_link:
      out.add(not_found);
      out.add("A link in the outbound that is not followed may name it, it stays!");
      break;
    case Fate::unread_entry:
      out.add(not_found);
      out.add("A file or directory of the outbound that is not read may name it, it stays!");
      break;
    case Fate::too_young:
      out.add(not_found);
      scratch = "File is younger than " + std::to_string(decided.minutes) +
                " minutes: left for the next run!";
      out.add(scratch);
      break;
    case Fate::described:
      out.add(not_found);
      out.add(joined(scratch, described, decided.tic));
      break;
    case Fate::tic_unknown:
      out.add(not_found);
      out.add(tic_unreadable(scratch, decided.tic, decided.why));
      break;
    case Fate::not_moved:
    case Fate::to_move:
      out.add(not_found);
      out.add(joined(scratch, "Moving file to ", decided.target_dir));
      if (decided.fate == Fate::not_moved) out.add("Moving is turned off !");
      break;
  }
}

// The lines of a move that failed: the call and its code, then why.
void failed_lines(const MoveFailed& failed, Lines& out, std::string* scratch) {
  scratch[0] = std::string(failed.call) + " error: return code = " + std::to_string(failed.status.code());
  out.add(scratch[0]);
  // The old hint where it is true, a name taken in the target; else the
  // system's own reason, since a guess would send the sysop astray.
  if (failed.source_stayed &&
      (failed.status.code() == name_taken_code(false) || failed.status.code() == name_taken_code(true))) {
    out.add("Perhaps file with same name exists!");
  } else if (failed.source_stayed) {
    out.add(joined(scratch[1], "Reason: ", failed.status.text()));
  }
}

// The line of a move's end, when it says more than the move's own lines;
// a failed move that was decided ends in the general error line.
void ended_lines(const MoveEnded& ended, bool move_decided, Lines& out, std::string& scratch) {
  if (ended.result == MoveResult::queued) out.add("File was queued while being moved, it stays!");
  if (ended.result == MoveResult::busy) out.add("Node is busy, file left for the next run!");
  if (ended.result == MoveResult::described) out.add(joined(scratch, described, ended.kept_name));
  if (ended.result == MoveResult::tic_unknown) out.add(joined(scratch, unreadable, ended.kept_name));
  if (ended.result == MoveResult::failed && move_decided) out.add("!!ERROR: ERROR WHILE MOVING FILES!");
}

}  // namespace

int Narration::lines_of(const Event& event, std::string_view* texts, std::string* scratch) {
  Lines out{texts};
  if (const auto* message = std::get_if<Message>(&event)) {
    out.add(message->text);
  } else if (const auto* found = std::get_if<FileFound>(&event)) {
    move_decided_ = false;
    out.add(joined(scratch[0], "##File in Inbound : ", found->name));
  } else if (const auto* answer = std::get_if<ExceptionAnswer>(&event)) {
    out.add(answer->declared ? "File is declared as an exception!" : "File is NOT declared as an exception!");
  } else if (const auto* look_up = std::get_if<LookUp>(&event)) {
    out.add(joined(scratch[0], "Scanning .?lo files for : ", look_up->name));
  } else if (const auto* decided = std::get_if<Decided>(&event)) {
    decided_lines(*decided, out, scratch[0]);
    if (decided->fate == Fate::not_moved || decided->fate == Fate::to_move) {
      move_decided_ = decided->fate == Fate::to_move;
    }
  } else if (const auto* failed = std::get_if<MoveFailed>(&event)) {
    failed_lines(*failed, out, scratch);
  } else if (const auto* ended = std::get_if<MoveEnded>(&event)) {
    ended_lines(*ended, move_decided_, out, scratch[0]);
  } else if (std::holds_alternative<FileDone>(event)) {
    move_decided_ = false;
  }
  return out.count;
}

}  // namespace kelpie

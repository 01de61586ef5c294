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

}  // namespace

int Narration::lines_of(const Event& event, std::string_view* texts, std::string* scratch) {
  int count = 0;
  auto add = [&](std::string_view text) { texts[count++] = text; };
  if (const auto* message = std::get_if<Message>(&event)) {
    add(message->text);
  } else if (const auto* found = std::get_if<FileFound>(&event)) {
    move_decided_ = false;
    add(joined(scratch[0], "##File in Inbound : ", found->name));
  } else if (const auto* answer = std::get_if<ExceptionAnswer>(&event)) {
    add(answer->declared ? "File is declared as an exception!" : "File is NOT declared as an exception!");
  } else if (const auto* look_up = std::get_if<LookUp>(&event)) {
    add(joined(scratch[0], "Scanning .?lo files for : ", look_up->name));
  } else if (const auto* decided = std::get_if<Decided>(&event)) {
    switch (decided->fate) {
      case Fate::exception: break;
      case Fate::in_flow: add("File found in .?LO File!"); break;
      case Fate::age_unknown:
        add(not_found);
        add(joined(scratch[0], "File's age cannot be told, it stays: ",
                   decided->error > 0 ? error_text(decided->error) : ""));
        break;
      case Fate::unread_link:
        add(not_found);
        add("A link in the outbound that is not followed may name it, it stays!");
        break;
      case Fate::unread_entry:
        add(not_found);
        add("A file or directory of the outbound that is not read may name it, it stays!");
        break;
      case Fate::too_young:
        add(not_found);
        scratch[0] = "File is younger than " + std::to_string(decided->minutes) +
                     " minutes: left for the next run!";
        add(scratch[0]);
        break;
      case Fate::described:
        add(not_found);
        add(joined(scratch[0], described, decided->tic));
        break;
      case Fate::tic_unknown:
        add(not_found);
        add(tic_unreadable(scratch[0], decided->tic, decided->why));
        break;
      case Fate::not_moved:
      case Fate::to_move:
        add(not_found);
        add(joined(scratch[0], "Moving file to ", decided->target_dir));
        if (decided->fate == Fate::not_moved) add("Moving is turned off !");
        move_decided_ = decided->fate == Fate::to_move;
        break;
    }
  } else if (const auto* failed = std::get_if<MoveFailed>(&event)) {
    scratch[0] = std::string(failed->call) + " error: return code = " + std::to_string(failed->code);
    add(scratch[0]);
    // The old hint where it is true, a name taken in the target; else the
    // system's own reason, since a guess would send the sysop astray.
    if (failed->source_stayed && (failed->code == name_taken_code(false) ||
                                  failed->code == name_taken_code(true))) {
      add("Perhaps file with same name exists!");
    } else if (failed->source_stayed) {
      add(joined(scratch[1], "Reason: ", error_text(failed->code)));
    }
  } else if (const auto* ended = std::get_if<MoveEnded>(&event)) {
    if (ended->result == MoveResult::queued) add("File was queued while being moved, it stays!");
    if (ended->result == MoveResult::busy) add("Node is busy, file left for the next run!");
    if (ended->result == MoveResult::described) add(joined(scratch[0], described, ended->kept_name));
    if (ended->result == MoveResult::tic_unknown) add(joined(scratch[0], unreadable, ended->kept_name));
    if (ended->result == MoveResult::failed && move_decided_) add("!!ERROR: ERROR WHILE MOVING FILES!");
  } else if (std::holds_alternative<FileDone>(event)) {
    move_decided_ = false;
  }
  return count;
}

}  // namespace kelpie

/*
 * Maps each run event to console calls by testing its alternatives in turn. An event of a kind not
 * tested for, such as Message, falls through and leaves the console untouched.
 */
#include "witness/output_witness.h"

#include "console/console.h"

namespace kelpie {

void OutputWitness::tell(const Event& event) {
  if (const auto* text = std::get_if<Text>(&event)) {
    if (text->stream == Stream::standard_error) {
      console_.write_stderr(text->text);
    } else if (text->always) {
      console_.write_stdout_always(text->text);
    } else {
      console_.write_stdout(text->text);
    }
  } else if (const auto* banner = std::get_if<Banner>(&event)) {
    console_.write_stdout(banner->text);
  } else if (std::holds_alternative<Bell>(event)) {
    console_.ring_bell();
  } else if (std::holds_alternative<Stopped>(event)) {
    // The last frame, with whatever a human must read before the program
    // ends.
    console_.set_window(1, 1, screen_columns, screen_rows);
    // Reporter::stop throws FatalStop once the witnesses have been told, so the frame is flushed
    // here.
    console_.flush();
  } else if (std::holds_alternative<SessionEnded>(event)) {
    console_.set_window(1, 1, screen_columns, screen_rows);
  }
}

}  // namespace kelpie

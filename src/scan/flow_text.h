// The text of a flow file as a mailer reads it, and a name looked for in it.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kelpie {

/// The text of a flow file as a mailer reads its lines, fed block by block:
/// the bytes before the first Ctrl-Z (0x1A), each CR LF line end as a bare
/// LF, letters a to z upper-cased. A CR not followed by LF is text.
class FlowText {
 public:
  /// Appends the text of the next block `data` to `out`. Returns false
  /// once a Ctrl-Z was met: nothing after it is text.
  bool feed(std::string_view data, std::string& out);
  /// Appends what the end of the file completes (a CR held back in case a
  /// LF followed it).
  void finish(std::string& out);

 private:
  bool held_cr_ = false;
  bool ended_ = false;
};

/// What `find_in_lines` found.
enum class FindResult { found,
                        not_found,
                        error };

/// Reads the file `source` to its end (a Ctrl-Z ends it) and tells whether
/// `upper`, whose letters a to z are upper-case, occurs inside one of its
/// lines (FlowText), blanks and all. The whole file is read even after a
/// match, so that a read error anywhere in it is `error`. An empty name, or
/// one that holds a line feed, is never found.
FindResult find_in_lines(ByteReader& source, std::string_view upper);

}  // namespace kelpie

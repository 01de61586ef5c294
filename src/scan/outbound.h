// The outbound directory tree.
#pragma once

namespace kelpie {

struct Run;

/// Lists the outbound directory and every directory below it, breadth first,
/// into run.outbound, showing each added directory on row 24 when `show` is
/// set (a check walks the same tree without drawing).
void build_outbound_list(Run& run, bool show = true);

}  // namespace kelpie

// The outbound directory tree.
#pragma once

namespace kelpie {

struct Run;

/// Lists the outbound directory and every directory below it, breadth first,
/// into run.outbound, showing each added directory on row 24.
void build_outbound_list(Run& run);

}  // namespace kelpie

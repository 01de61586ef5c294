// Directories that the configuration puts in one another.
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

struct Run;

/// What puts queued mail in a run's way: an INBOUND that is the outbound
/// directory or lies inside it or inside a zone directory beside it, or an
/// OUTBOUND that lies inside an INBOUND. Returns what the first such
/// directive is, the configuration's place first and without a line end, or
/// empty when the tree and the tidied directories lie apart. Directories
/// are compared by identity, each one's parents followed up to the root.
std::string tree_overlap(Run& run);

/// The line of the `nth` (from 0) directive of `keyword` that took its
/// values, or of the last one when `nth` is negative; 0 when there is none.
int directive_line(const Run& run, std::string_view keyword, int nth);

}  // namespace kelpie

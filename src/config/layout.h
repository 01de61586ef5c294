// Directories that the configuration puts in one another.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"
#include "platform/platform.h"

namespace kelpie {

/// True when `name` is `base` followed by a dot and three hexadecimal
/// digits (letters in any case), as BinkleyTerm names the outbound of
/// another zone beside its own ("outbound.002").
bool is_zone_name(std::string_view name, std::string_view base);

/// What puts queued mail in a run's way: an INBOUND that is the outbound
/// directory or lies inside it or inside a zone directory beside it, or an
/// OUTBOUND that lies inside an INBOUND. Returns what the first such
/// directive is, the configuration's place first and without a line end, or
/// empty when the tree and the tidied directories lie apart. Directories
/// are compared by identity, each one's parents followed up to the root.
std::string tree_overlap(FileSystem& fs, const Settings& settings, const ConfigRecord& record);

/// The line of the `nth` (from 0) directive of `keyword` that took its
/// values, or of the last one when `nth` is negative; 0 when there is none.
int directive_line(const ConfigRecord& record, std::string_view keyword, int nth);

}  // namespace kelpie

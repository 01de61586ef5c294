// The exception list: files in the inbound directories that stay put.
#pragma once

namespace kelpie {

struct Run;

/// Expands every pattern of the exception file in every inbound directory
/// into run.exceptions. No file is no error; one that cannot be opened or
/// read, and a directory (its own or an inbound) that cannot be listed, is a
/// fatal stop with exit 1.
void read_exceptions(Run& run);

}  // namespace kelpie

// Reading the journal back: every record of the journal and of the journals
// a rotation renamed beside it, oldest first, as --undo needs them.
#pragma once

#include <functional>
#include <string>

#include "run/json_lines.h"

namespace kelpie {

class FileSystem;
class Reporter;

/// Reads the journal `path` as one, oldest record first, handing each
/// record to `each`: the journals a rotation renamed beside it (NAME.1 the
/// newest of them, up to the first number that is missing; NAME.N.gz where
/// the rotation compressed it), then the journal itself. A run whose
/// records straddle a rotation is read whole. A line that is no record (cut
/// short by a crash, or far longer than any record) is passed over. Only
/// the run's own journals are read: no link followed, a regular file that
/// is the user's own and that no other user can write, checked on the file
/// that is read. With no journal at all, or one that cannot be read, the
/// run stops through `reporter`: "Error while reading the Kelpie journal"
/// and why, on standard output, exit 1.
void read_journal(FileSystem& fs, Reporter& reporter, const std::string& path,
                  const std::function<void(const JournalFields&)>& each);

}  // namespace kelpie

// The flow-file search: the flow files of the outbound tree, one directory
// after another, each read for a name.
#pragma once

#include <string>

#include "platform/dir_search.h"
#include "platform/platform.h"
#include "scan/outbound_list.h"
#include "witness/reporter.h"

namespace kelpie {

/// Where a walk over the flow files of the tree stands: the directory in
/// hand (an index into the tree) and whether its listing starts anew.
struct FlowWalk {
  int dir = 0;
  bool first = true;
};

/// Finds the next flow file ("*.?lo") of the tree's directory walk.dir with
/// `search`, into `flow_name` (which keeps the last name found otherwise).
/// Returns true when one was found. Always leaves walk.first false. A
/// directory that cannot be listed whole is a fatal stop with exit 1.
bool next_flow_file(Reporter& reporter, const OutboundDirList& tree, DirSearch& search, FlowWalk& walk,
                    std::string& flow_name);

/// What reading one flow file for a name found.
struct FlowRead {
  bool gone = false;   ///< it no longer exists (the mailer deletes a flow file once it is sent)
  bool names = false;  ///< a line of it holds the name
};

/// Reads the flow file `flow_name` of the tree's directory `dir` for a line
/// that holds `name`, and upper-cases `name` once the file is open (the
/// name as the flow search matches it). A flow file that cannot be opened
/// or read, that is no regular file, that is larger than flow_file_bound or
/// reads on past it, or whose name is a symbolic link owned by neither root
/// nor the run's user, is a fatal stop with exit 1. A directory index out
/// of the tree reads as gone.
FlowRead search_flow_file(FileSystem& fs, Reporter& reporter, OutboundDirList& tree, int dir,
                          const std::string& flow_name, std::string& name);

}  // namespace kelpie

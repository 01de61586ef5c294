// The walks under faults, on the real binary: a flow file or directory that
// cannot be read stops the run before anything is moved, read-only and deep
// directories are searched, and tidied directories are no part of the
// outbound tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_support.h"
#include "support.h"

namespace kelpie::test {
namespace {

using Lines = std::vector<std::string>;

const std::string unprivileged = "setpriv --reuid=65534 --regid=65534 --clear-groups";
// LeakSanitizer cannot work under ptrace: a sanitized build leaves it out.
const std::string strace = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null";
// Open to the unprivileged user, so that only the file under test stands in
// its way.
const std::string open_node = "chmod -R a+rwX . && ";
const std::string flow_error = "ERROR!!:Error while reading the ?.LO-File!";

struct WalkCase {
  const char* what;
  std::string setup;   // a shell command run in the node first ('@': the node)
  std::string prefix;  // put ahead of the program's command
  int exit_code;
  Lines log_lines;     // lines the log holds, each after its stamp
  Lines in_after;      // the inbound's names afterwards
  Lines move_after;    // the move directory's names afterwards
  std::string err = "";
  std::string inbound = "in";
  std::string move = "move";
};

// The node: in/b.pkt is named by out/sub/a.flo, in/c.pkt by nothing.
const Lines untouched = {"b.pkt", "c.pkt"};
const Lines tidied = {"b.pkt"};

const WalkCase walk_cases[] = {
    {"flow file with mode 000, run unprivileged", open_node + "chmod 000 out/sub/a.flo",
     unprivileged, 1, {flow_error, "@/out/sub/a.flo: Permission denied"}, untouched, {}},
    {"ENFILE on the flow file's open", "",
     strace + " -P @/out/sub -e trace=openat -e inject=openat:error=ENFILE", 1,
     {flow_error, "@/out/sub/a.flo: Too many open files in system"}, untouched, {}},
    {"EIO midway through the walk's listing", "",
     strace + " -P @/out/sub -e trace=getdents64 -e inject=getdents64:error=EIO:when=2", 1,
     {flow_error, "@/out/sub/: Input/output error"}, untouched, {}},
    // The flow-file search lists a directory again when it may have
    // changed since the walk: here its times lie in the racy window for
    // good (in the future).
    {"EIO midway through the flow-file search's listing", "touch -d '+1 hour' out/sub",
     strace + " -P @/out/sub -e trace=getdents64 -e inject=getdents64:error=EIO:when=4", 1,
     {flow_error, "@/out/sub/: Input/output error"}, untouched, {}},
    // Otherwise, older than the racy window and unchanged, it is listed
    // once at start, by the walk, whether the tree is watched or compared
    // by status: a fault in any later listing is never met.
    {"directory listed once at start, by status", "sleep 2.1",
     strace + " -P @/out/sub -e trace=getdents64 -e inject=getdents64:error=EIO:when=3+", 0,
     {"File found in .?LO File!"}, tidied, {"c.pkt"}},
    {"directory listed once at start, watched", "sleep 2.1",
     "KELPIE_WATCH=1 " + strace + " -P @/out/sub -e trace=getdents64 -e inject=getdents64:error=EIO:when=3+", 0,
     {"File found in .?LO File!"}, tidied, {"c.pkt"}},
    // A hidden name is no directory of the tree, but it may be a flow
    // file: the walk goes on without it, and the flow-file search stops.
    {"hidden link that cannot be followed", "ln -s .loop out/sub/.loop", "", 1,
     {"Scanning .?lo files for : b.pkt", flow_error, "@/out/sub/: Too many levels of symbolic links"},
     untouched, {}},
    {"outbound subdirectory that cannot be opened", open_node + "chmod 000 out/sub", unprivileged,
     1, {flow_error, "@/out/sub/: Permission denied"}, untouched, {}},
    {"EIO midway through the inbound listing that looks for what a killed run left", "",
     strace + " -P @/in -e trace=getdents64 -e inject=getdents64:error=EIO:when=2", 1,
     {"ERROR!!:Error while reading the Inbound!", "@/in/: Input/output error"}, untouched, {}},
    {"EIO midway through the inbound listing of the scan", "",
     strace + " -P @/in -e trace=getdents64 -e inject=getdents64:error=EIO:when=4", 1,
     {"ERROR!!:Error while reading the Inbound!", "@/in/: Input/output error"}, untouched, {}},
    {"EIO midway through the exception patterns' listing",
     "echo '*.dt' >KELPIE.EXC && echo part >in/x.dt",
     strace + " -P @/in -e trace=getdents64 -e inject=getdents64:error=EIO:when=2", 1, {},
     {"b.pkt", "c.pkt", "x.dt"}, {},
     "Error while reading the exceptionfile\n@/in/: Input/output error\n"},
    // The default log is found in any case: without a whole listing of its
    // directory its name is unknown, and nothing is logged or moved.
    {"EIO in the listing that looks for the default log",
     "echo 'KELPIE V1.06 earlier run' >kelpie.out && : >KELPIE.EXC",
     strace + " -P @ -e trace=getdents64 -e inject=getdents64:error=EIO:when=1", 1, {},
     untouched, {}},
    {"zone directory with mode 555 is searched", open_node + "chmod 555 out/sub", unprivileged, 0,
     {"File found in .?LO File!"}, tidied, {"c.pkt"}},
    {"flow file 18 directories of 250 characters deep",
     "rm out/sub/a.flo && n=$(head -c 250 /dev/zero | tr '\\0' D) && cd out && "
     "for i in $(seq 18); do mkdir $n && cd -P $n || exit 1; done && echo '^@/in/b.pkt' >deep.flo",
     "", 0, {"File found in .?LO File!"}, tidied, {"c.pkt"}},
    // A flow file is a regular file no larger than 64 MiB: each of these
    // ends the run at once, naming the file and why.
    {"flow file that is /dev/zero (mounted over it; the listing says regular)", "",
     "unshare -m sh -c 'mount --bind /dev/zero @/out/sub/a.flo && exec \"$0\"'", 1,
     {flow_error, "@/out/sub/a.flo: not a regular file"}, untouched, {}},
    {"flow file linked to /dev/zero", "ln -sf /dev/zero out/sub/a.flo", "", 1,
     {flow_error, "@/out/sub/a.flo: not a regular file"}, untouched, {}},
    {"FIFO named like a flow file", "mkfifo out/sub/p.flo", "", 1,
     {flow_error, "@/out/sub/p.flo: not a regular file"}, untouched, {}},
    {"flow file linked to /proc/self/pagemap (regular, size 0, endless)",
     "ln -sf /proc/self/pagemap out/sub/a.flo", "", 1,
     {flow_error, "@/out/sub/a.flo: it reads on past 64 MiB, no flow file does"}, untouched, {}},
    {"flow file of 20 GB, sparse", "truncate -s 20G out/sub/a.flo", "", 1,
     {flow_error, "@/out/sub/a.flo: larger than 64 MiB, no flow file is"}, untouched, {}},
    // Root runs Kelpie; uid 65534 owns a directory of the outbound tree and
    // points a flow file there at a file only root may read. Which probe names stay would tell its words:
    // the link is not read, no file is moved, and the run goes on.
    {"flow file linked by uid 65534 to a root-only file",
     "chmod a+x . out && chown 65534 out/sub && echo '^@/in/c.pkt' >secret && chmod 600 secret && " + unprivileged +
         " ln -sf @/secret out/sub/a.flo",
     "", 0,
     {"Not read: @/out/sub/a.flo: a symbolic link owned by user 65534, neither root nor the user "
      "Kelpie runs as",
      "A link in the outbound that is not followed may name it, it stays!"},
     untouched, {}},
    {"flow file linked by root is followed", "echo '^@/in/b.pkt' >queue && ln -sf @/queue out/sub/a.flo",
     "", 0, {"File found in .?LO File!"}, tidied, {"c.pkt"}},
    // An inbound below OUTBOUND holds what the tree queues: a run that
    // moves stops before it touches anything.
    {"an inbound under OUTBOUND stops the run",
     "echo OTHER.PKT >out/sub/a.flo && mkdir out/inb out/mv && mv in/b.pkt in/c.pkt out/inb/ && "
     "echo B.PKT >out/inb/r.flo && echo C.PKT >out/mv/old.flo",
     "", 1, {}, {"b.pkt", "c.pkt", "r.flo"}, {"old.flo"},
     "Error while reading the Configfile\n@/KELPIE.CFG: line 1: INBOUND @/out/inb/ lies inside the "
     "outbound tree of OUTBOUND @/out/ (line 1): the mail queued there would be moved\nA run that "
     "moves files stops here, before it touches any file\n",
     "out/inb", "out/mv"},
};

TEST(WalkFaults, NothingIsMovedOnWhatCannotBeRead) {
  for (const WalkCase& c : walk_cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    std::string node = tmp.path();
    write_file(node + "/in/b.pkt", "queued");
    write_file(node + "/in/c.pkt", "stray");
    write_file(node + "/out/sub/a.flo", "^" + node + "/in/b.pkt\n");
    make_dirs(node + "/move");
    if (!c.setup.empty()) {
      ASSERT_EQ(shell("cd '" + node + "' && " + at_root(node, c.setup)), 0);
    }
    write_file(node + "/KELPIE.CFG",
               at_root(node, "OUTBOUND @/out/ INBOUND @/" + c.inbound + "/ MOVE @/" + c.move + "/\n"));
    if (c.prefix == unprivileged) shell("chmod a+r '" + node + "/KELPIE.CFG'");

    ProgramResult result = run_kelpie(node, at_root(node, c.prefix));

    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    std::string log = read_file(node + "/KELPIE.OUT");
    for (const std::string& line : c.log_lines) {
      EXPECT_NE(log.find(" KELPIE " + at_root(node, line) + "\n"), std::string::npos)
          << line << "\n" << log;
    }
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, at_root(node, c.err));
    }
    EXPECT_EQ(list_dir(node + "/" + c.inbound), c.in_after);
    EXPECT_EQ(list_dir(node + "/" + c.move), c.move_after);
    // A tree deeper than a path can name is removed from inside.
    shell("cd '" + node + "' && rm -rf out");
  }
}

}  // namespace
}  // namespace kelpie::test

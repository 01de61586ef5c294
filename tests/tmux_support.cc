#include "tmux_support.h"

#include <cstdio>
#include <sstream>
#include <thread>

#include "support.h"

namespace kelpie::test {

namespace {

// Marks the pane's title once the command has ended. tmux reads the pane's
// output in order, so when it shows this title it has taken in every byte
// the command wrote before.
constexpr const char* done_title = "kelpie-tmux-done";

// Standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

class TmuxServer {
 public:
  TmuxServer() : socket_(private_dir_ / "socket") {}
  ~TmuxServer() { tmux("kill-server >/dev/null 2>&1"); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // Output of one tmux command on this server, run by a UTF-8 client that
  // knows nothing of any tmux it may itself be running in.
  std::string tmux(const std::string& arguments) const { return output_of(command(arguments)); }

  // Starts the server with one detached session; false when tmux fails.
  bool start(const std::string& session_arguments) const {
    return shell(command("new-session -d -s kelpie " + session_arguments)) == 0;
  }

  std::string write_script(const std::string& dir, const std::string& command,
                           const TmuxOptions& options) const {
    std::string locale = options.utf8 ? "C.UTF-8" : "C";
    std::string script = "export TERM=xterm-256color LANG=" + locale + " LC_ALL=" + locale +
                         "\n"
                         "unset TMUX TMUX_PANE\n"
                         "cd " + shell_quote(dir) + " || exit 1\n" +
                         command +
                         "\n"
                         "printf '\\033]2;" + done_title + " %d\\033\\\\' \"$?\"\n"
                         "exec sleep 3600\n";
    std::string path = private_dir_ / "command.sh";
    write_file(path, script);
    return path;
  }

 private:
  std::string command(const std::string& arguments) const {
    return "env -u TMUX LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -f /dev/null -S " +
           shell_quote(socket_) + " " + arguments;
  }

  TempDir private_dir_;
  std::string socket_;
};

std::vector<std::string> split_lines(const std::string& text, int rows) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (static_cast<int>(lines.size()) < rows && std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  lines.resize(static_cast<std::size_t>(rows));
  return lines;
}

// Waits until the pane's title says the command has ended; returns its exit
// status, or -1 when it did not end in time.
int wait_for_end(const TmuxServer& server, int timeout_seconds) {
  std::string prefix = std::string(done_title) + " ";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string title = server.tmux("display-message -p -t kelpie '#{pane_title}' 2>/dev/null");
    if (title.rfind(prefix, 0) == 0) return std::atoi(title.c_str() + prefix.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

}  // namespace

bool tmux_available() { return shell("command -v tmux >/dev/null 2>&1") == 0; }

TmuxScreen run_in_tmux(const std::string& dir, const std::string& command,
                       const TmuxOptions& options) {
  TmuxServer server;
  std::string script = server.write_script(dir, command, options);
  TmuxScreen screen;
  screen.lines.resize(static_cast<std::size_t>(options.rows));
  if (!server.start("-x " + std::to_string(options.columns) + " -y " +
                    std::to_string(options.rows) + " " +
                    shell_quote("exec sh " + shell_quote(script)))) {
    ADD_FAILURE() << "tmux could not start a session";
    return screen;
  }
  screen.exit_code = wait_for_end(server, options.timeout_seconds);
  screen.finished = screen.exit_code >= 0;
  screen.lines = split_lines(server.tmux("capture-pane -p -t kelpie"), options.rows);
  screen.escapes = server.tmux("capture-pane -p -e -t kelpie");
  std::istringstream cursor(server.tmux("display-message -p -t kelpie '#{cursor_x} #{cursor_y}'"));
  cursor >> screen.cursor_column >> screen.cursor_row;
  ++screen.cursor_column;
  ++screen.cursor_row;
  return screen;
}

}  // namespace kelpie::test

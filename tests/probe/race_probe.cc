// The mailer's race, measured as it happens: while one real run of Kelpie
// tidies a node, each time the log shows that inbound file k was decided,
// a writer names file k+G in a flow file, one of five ways (append to a
// flow file, rewrite one in place, replace one by rename, a new flow file,
// a new point directory), and then reads the log once more: when file
// k+G-1's story is not there yet, the look-up of k+G had not begun when the
// write completed, so the run must keep k+G. Such a trial is "proven"; the
// others are counted, not judged.
//
//   race_probe NODE FILES DIRS FLOWS [PATH_PREFIX] -- COMMAND...
//
// Makes the node under NODE (which must not exist): in/ with FILES inbound
// files, out/ with DIRS directories (out/ and its point directories) and
// FLOWS flow files naming files that are not there, move/, and KELPIE.CFG
// in NODE/bin, whose paths start with PATH_PREFIX (for a Windows run:
// "Z:"; the separators are then backslashes). COMMAND runs in NODE/bin.
// Prints one line per trial:
//   trial WAY G proven|late MARGIN_US kept|moved
// MARGIN_US being the time from the write's completion to the moment the
// log showed file k+G-1's story (the look-up of k+G begins after that), and
// a last line "run EXIT". With RACE_WRITER set in the environment, the
// writes are made by that command (run by sh; for a Windows node
// "wine race_writer.exe", which takes its orders on standard input), and a
// line "replaces-refused N" before the last tells how many of its replaces
// by rename another process's open handle refused. Exit status: 0, or 2
// when the run's order of files was not the one expected, or it could not
// be started.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const ways[] = {"append", "rewrite", "rename", "new-flow", "new-point"};

std::string prefix;  // of the paths in the configuration
bool backslash = false;

std::string configured(const std::string& path) {
  std::string out = prefix + path;
  if (backslash) {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
  }
  return out;
}

void die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(2);
}

void write_whole(const std::string& path, const std::string& text, int flags) {
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) die(path);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) die(path);
  if (close(fd) != 0) die(path);
}

void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) die(path);
}

std::string file_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%06d.pkt", i);
  return name;
}

// The log as it grows: how many files' stories it shows.
class LogReader {
 public:
  explicit LogReader(std::string path) : path_(std::move(path)) {}

  // Reads what was added; returns false when the order is not the one
  // expected.
  bool take() {
    if (fd_ < 0) fd_ = open(path_.c_str(), O_RDONLY);
    if (fd_ < 0) return true;
    char buffer[65536];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows log
      const std::string found = "##File in Inbound : ";
      if (line.rfind(found, 0) != 0) continue;
      if (line.substr(found.size()) != file_name(stories_)) {
        std::fprintf(stderr, "race_probe: expected %s, the log shows %s\n", file_name(stories_).c_str(),
                     line.c_str());
        return false;
      }
      ++stories_;
    }
    return true;
  }
  int stories() const { return stories_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::string pending_;
  int stories_ = 0;
};

// The writer process of RACE_WRITER: one order a line on its standard
// input, one answer a line on its standard output.
class Writer {
 public:
  explicit Writer(const char* command) {
    int orders[2], answers[2];
    if (pipe(orders) != 0 || pipe(answers) != 0) die("pipe");
    pid_ = fork();
    if (pid_ < 0) die("fork");
    if (pid_ == 0) {
      dup2(orders[0], 0);
      dup2(answers[1], 1);
      for (int fd : {orders[0], orders[1], answers[0], answers[1]}) close(fd);
      execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(orders[0]);
    close(answers[1]);
    to_ = fdopen(orders[1], "w");
    from_ = fdopen(answers[0], "r");
  }
  ~Writer() {
    std::fclose(to_);
    std::fclose(from_);
    int ignored = 0;
    waitpid(pid_, &ignored, 0);
  }
  // Makes the write; returns when the writer's last call returned.
  void write(const char* way, const std::string& path, const std::string& line) {
    std::fprintf(to_, "%s\t%s\t%s\n", way, configured(path).c_str(), line.c_str());
    std::fflush(to_);
    char answer[256];
    long failures = 0;
    if (std::fgets(answer, sizeof answer, from_) == nullptr || std::sscanf(answer, "done %ld", &failures) != 1) {
      std::fprintf(stderr, "race_probe: the writer answered %s", answer);
      std::exit(2);
    }
    refused += failures;
  }
  long refused = 0;

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

struct Trial {
  int way = 0;
  int gap = 0;
  int target = -1;
  bool proven = false;
  Clock::time_point done;
  long margin_us = -1;
};

}  // namespace

int main(int argc, char** argv) {
  int split = 1;
  while (split < argc && std::strcmp(argv[split], "--") != 0) ++split;
  if (split < 5 || split + 1 >= argc) {
    std::fprintf(stderr, "usage: race_probe NODE FILES DIRS FLOWS [PATH_PREFIX] -- COMMAND...\n");
    return 2;
  }
  const std::string node = argv[1];
  const int files = std::atoi(argv[2]), dirs = std::atoi(argv[3]), flows = std::atoi(argv[4]);
  if (split > 5) {
    prefix = argv[5];
    backslash = true;
  }
  make_dir(node);
  for (const char* sub : {"/in", "/out", "/move", "/bin"}) make_dir(node + sub);
  for (int i = 0; i < files; ++i) write_whole(node + "/in/" + file_name(i), "data\n", O_WRONLY | O_CREAT | O_EXCL);
  std::vector<std::string> dir_paths{node + "/out/"};
  for (int d = 1; d < dirs; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "0001%04x.pnt/", d);
    dir_paths.push_back(node + "/out/" + name);
    make_dir(dir_paths.back());
  }
  std::vector<std::string> flow_paths;
  std::vector<std::string> flow_texts;
  for (int f = 0; f < flows; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x.flo", f);
    flow_paths.push_back(dir_paths[static_cast<std::size_t>(f % dirs)] + name);
    flow_texts.push_back("^/elsewhere/none" + std::to_string(f) + ".pkt\n");
    write_whole(flow_paths.back(), flow_texts.back(), O_WRONLY | O_CREAT | O_EXCL);
  }
  const std::string log = node + "/kelpie.log";
  write_whole(node + "/bin/KELPIE.CFG",
              "OUTBOUND " + configured(node + "/out") + "\nINBOUND " + configured(node + "/in") +
                  "\nMOVE " + configured(node + "/move") + "\nLOGFILE " + configured(log) +
                  "\nBINKSTYLE no\n",
              O_WRONLY | O_CREAT | O_EXCL);
  // The files the log shows, as they come.
  int notify = inotify_init1(IN_CLOEXEC);
  if (notify < 0) die("inotify_init1");
  if (inotify_add_watch(notify, node.c_str(), IN_CREATE) < 0) die(node);
  pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    if (chdir((node + "/bin").c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execvp(argv[split + 1], argv + split + 1);
    _exit(127);
  }
  std::unique_ptr<Writer> writer;
  if (const char* command = std::getenv("RACE_WRITER")) writer = std::make_unique<Writer>(command);
  bool log_watched = false;
  LogReader reader(log);
  std::mt19937 random(static_cast<unsigned>(getpid()));
  std::vector<Trial> trials;
  Trial* open_trial = nullptr;
  int way = 0, point = 0, new_flow = 0;
  bool order_ok = true;
  int status = 0;
  for (;;) {
    if (!log_watched && access(log.c_str(), F_OK) == 0) {
      if (inotify_add_watch(notify, log.c_str(), IN_MODIFY) < 0) die(log);
      log_watched = true;
    }
    if (!(order_ok = reader.take())) break;
    int seen = reader.stories();
    if (open_trial != nullptr && open_trial->margin_us < 0 && seen >= open_trial->target) {
      // file k+G-1's story is in the log: k+G's look-up begins after it.
      open_trial->margin_us = static_cast<long>(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - open_trial->done).count());
      open_trial = nullptr;
    }
    if (open_trial == nullptr && seen > 0) {
      // File k = seen - 1 is decided: name k+G.
      Trial t;
      t.way = way++ % 5;
      t.gap = 2 + static_cast<int>(random() % 7);
      t.target = seen - 1 + t.gap;
      if (t.target < files) {
        // A pause of up to 0.3 ms, so that writes land anywhere between
        // two look-ups.
        long pause = static_cast<long>(random() % 300);
        auto until = Clock::now() + std::chrono::microseconds(pause);
        while (Clock::now() < until) {
        }
        const std::string named = "^" + configured(node + "/in/" + file_name(t.target));
        const std::string line = named + "\n";
        std::size_t f = random() % flow_paths.size();
        char new_name[64];
        if (t.way == 3) std::snprintf(new_name, sizeof new_name, "%08x.hlo", 0x10000 + new_flow++);
        if (t.way == 4) std::snprintf(new_name, sizeof new_name, "0002%04x.pnt", point++);
        if (writer) {
          writer->write(ways[t.way],
                        t.way == 3   ? dir_paths[f % dir_paths.size()] + new_name
                        : t.way == 4 ? node + "/out/" + new_name + "/00000001.flo"
                                     : flow_paths[f],
                        named);
          if (t.way < 3) flow_texts[f] += named + "\r\n";
        } else switch (t.way) {
          case 0:
            write_whole(flow_paths[f], line, O_WRONLY | O_APPEND);
            flow_texts[f] += line;
            break;
          case 1:
            flow_texts[f] += line;
            write_whole(flow_paths[f], flow_texts[f], O_WRONLY | O_TRUNC);
            break;
          case 2:
            flow_texts[f] += line;
            write_whole(flow_paths[f] + ".tmp", flow_texts[f], O_WRONLY | O_CREAT | O_TRUNC);
            if (rename((flow_paths[f] + ".tmp").c_str(), flow_paths[f].c_str()) != 0) die("rename");
            break;
          case 3:
            write_whole(dir_paths[f % dir_paths.size()] + new_name, line, O_WRONLY | O_CREAT | O_EXCL);
            break;
          default:
            make_dir(node + "/out/" + new_name);
            write_whole(node + "/out/" + new_name + "/00000001.flo", line, O_WRONLY | O_CREAT | O_EXCL);
        }
        t.done = Clock::now();
        if (!(order_ok = reader.take())) break;
        t.proven = reader.stories() < t.target;
        trials.push_back(t);
        open_trial = &trials.back();
        continue;
      }
    }
    int waited = 0;
    pid_t ended = waitpid(child, &waited, WNOHANG);
    if (ended == child) {
      status = WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
      if (!(order_ok = reader.take())) break;
      child = 0;
      break;
    }
    // Until the log changes, or for a millisecond at most.
    struct timeval tick{0, 1000};
    fd_set wait_for;
    FD_ZERO(&wait_for);
    FD_SET(notify, &wait_for);
    if (select(notify + 1, &wait_for, nullptr, nullptr, &tick) > 0) {
      char events[4096];
      if (read(notify, events, sizeof events) < 0) die("inotify");
    }
  }
  if (child > 0) {
    int waited = 0;
    waitpid(child, &waited, 0);
    status = WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
  }
  for (const Trial& t : trials) {
    bool kept = access((node + "/in/" + file_name(t.target)).c_str(), F_OK) == 0;
    std::printf("trial %s %d %s %ld %s\n", ways[t.way], t.gap, t.proven ? "proven" : "late", t.margin_us,
                kept ? "kept" : "moved");
  }
  if (writer) std::printf("replaces-refused %ld\n", writer->refused);
  std::printf("run %d\n", status);
  return order_ok ? 0 : 2;
}

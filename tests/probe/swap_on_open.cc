// An attacker who waits for a run to open a directory and then swaps a path
// for a symbolic link, as fast as the system lets it:
//
//   swap_on_open WATCHED OPENS PATH TARGET READY
//
// watches the directory WATCHED with inotify, writes READY once the watch
// stands, and at the OPENS-th open of WATCHED renames PATH to PATH.old
// (when it exists) and makes PATH a symbolic link to TARGET. Prints
// "swapped" and exits 0; exits 2 when no such open comes within ten seconds,
// 1 when a call fails.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: swap_on_open WATCHED OPENS PATH TARGET READY\n");
    return 1;
  }
  const std::string path = argv[3];
  const long opens = std::strtol(argv[2], nullptr, 10);
  int watcher = inotify_init1(IN_CLOEXEC);
  if (watcher < 0 || inotify_add_watch(watcher, argv[1], IN_OPEN) < 0) {
    std::perror("inotify");
    return 1;
  }
  int ready = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (ready < 0) {
    std::perror(argv[5]);
    return 1;
  }
  close(ready);
  long seen = 0;
  alignas(inotify_event) char buffer[4096];
  while (seen < opens) {
    pollfd wait{watcher, POLLIN, 0};
    int got = poll(&wait, 1, 10000);
    if (got == 0) return 2;
    if (got < 0 && errno == EINTR) continue;
    ssize_t n = read(watcher, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // An open of the watched directory itself carries no name.
      if ((event->mask & IN_OPEN) != 0 && event->len == 0) ++seen;
    }
  }
  (void)rename(path.c_str(), (path + ".old").c_str());
  if (symlink(argv[4], path.c_str()) != 0) {
    std::perror("symlink");
    return 1;
  }
  std::puts("swapped");
  return 0;
}

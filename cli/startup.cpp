#include "startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "output/own_files.h"

namespace tessel::cli {

namespace {

void remove_own_files_then_end(int signal) {
  const int saved = errno;
  core::own_files::remove_all();
  raise(signal);
  errno = saved;
}

}  // namespace

void prepare_process() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor, which is this one.
    const int reopened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (reopened != -1 && reopened != descriptor) {
      dup2(reopened, descriptor);
      close(reopened);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current{};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction removing{};
    removing.sa_handler = remove_own_files_then_end;
    sigemptyset(&removing.sa_mask);
    // The default action is back in place as the handler starts, so raising the signal again ends
    // the process with the status the signal gives, once the handler returns.
    removing.sa_flags = SA_RESETHAND;
    sigaction(signal, &removing, nullptr);
  }
}

}  // namespace tessel::cli

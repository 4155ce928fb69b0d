#include "startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tessel::cli {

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
}

}  // namespace tessel::cli

/*
 * Runs the executable as a child process and collects what it prints and how it ends. The pipes,
 * and the pseudo-terminal if one is asked for, are opened before the fork; the parent then drops
 * its copies of the child's ends, reads until each source has ended, and only then reaps the
 * child. Reading before waiting keeps a child with much output from blocking on a full pipe.
 */
#include "tessel_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tessel::e2e {
namespace {

void drain(std::vector<std::pair<int, std::string*>> sources) {
  while (!sources.empty()) {
    std::vector<pollfd> polls;
    for (auto& [fd, _] : sources) polls.push_back({fd, POLLIN, 0});
    // A hang guard only: a loaded machine may render for a long time before printing the summary.
    if (poll(polls.data(), polls.size(), 300000) <= 0) throw std::runtime_error("tessel printed nothing for 5 minutes");
    // Goes from the back, so that erasing an ended source leaves the indices still to be visited
    // the same in polls and sources.
    for (std::size_t i = polls.size(); i-- > 0;) {
      if (polls[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sources[i].second->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // a pseudo-terminal reports EIO once the child has gone
        close(polls[i].fd);
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

}  // namespace

Outcome run_tessel(const Invocation& invocation) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  int master = -1, slave = -1;
  if (invocation.on_terminal) {
    winsize size{invocation.terminal.rows, invocation.terminal.columns, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  }
  // Closed before the fork so that the child inherits no copy either; with no reader at all, a
  // write to the pipe raises SIGPIPE or fails with EPIPE.
  if (invocation.close_stdout_reader) close(out_pipe[0]);

  std::vector<std::string> argv_storage{TESSEL_EXECUTABLE};
  argv_storage.insert(argv_storage.end(), invocation.arguments.begin(), invocation.arguments.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in argv_storage, so it must be complete by now: later growth
  // could move them.
  for (auto& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [name, value] : invocation.environment) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    if (invocation.on_terminal) {
      // Only a session leader without a controlling terminal can take one with TIOCSCTTY, so
      // setsid comes first.
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(invocation.stdout_on_terminal ? slave : out_pipe[1], STDOUT_FILENO);
      dup2(slave, STDERR_FILENO);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
      dup2(err_pipe[1], STDERR_FILENO);
    }
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, STDIN_FILENO);
    if (chdir(invocation.working_directory.c_str()) != 0) _exit(126);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // A write end left open here would keep read from reporting end of file, and drain would run
  // into its timeout.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (slave != -1) close(slave);

  Outcome outcome;
  std::vector<std::pair<int, std::string*>> sources;
  if (!invocation.close_stdout_reader) sources.emplace_back(out_pipe[0], &outcome.out);
  if (invocation.on_terminal) {
    close(err_pipe[0]);
    sources.emplace_back(master, &outcome.terminal_output);
  } else {
    sources.emplace_back(err_pipe[0], &outcome.err);
  }
  drain(sources);

  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace tessel::e2e

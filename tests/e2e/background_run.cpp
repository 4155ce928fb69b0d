/*
 * Forks a child that runs the executable with its streams redirected to two log files, then
 * collects its exit status and resource use through wait4. wait blocks and wait_for polls; both
 * set pid_ to -1 when they return a result, which tells the destructor that nothing is left to
 * kill. report reads the log files back, so it holds the whole output only once the run has ended.
 */
#include "background_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/files.h"

namespace tessel::e2e {

namespace fs = std::filesystem;
using test_support::read_text;

BackgroundRun::BackgroundRun(const fs::path& log_folder, const std::string& name, std::vector<std::string> arguments,
                             const std::function<void()>& in_child)
    : out_(log_folder / (name + ".out")), err_(log_folder / (name + ".err")) {
  arguments.insert(arguments.begin(), TESSEL_EXECUTABLE);
  std::vector<char*> argv;
  // These pointers refer into the strings of `arguments`, so the executable's path has to be
  // inserted first: a later insertion could move the strings.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int input = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || input < 0) ::_exit(126);
    ::dup2(input, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::clearenv();
    ::setenv("PATH", "/usr/bin:/bin", 1);
    // Called after clearenv, so that variables it sets survive, and after the log files are open,
    // so that dropping privileges cannot stop them from being created.
    in_child();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

BackgroundRun::~BackgroundRun() {
  if (pid_ > 0) {
    kill();
    wait();
  }
}

void BackgroundRun::kill() const { ::kill(pid_, SIGKILL); }

namespace {

Finished finished(int status, const rusage& usage) {
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0, usage.ru_maxrss,
          seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

}  // namespace

Finished BackgroundRun::wait() {
  int status = 0;
  rusage usage{};
  while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return finished(status, usage);
}

std::optional<Finished> BackgroundRun::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t ended = ::wait4(pid_, &status, WNOHANG, &usage);
    if (ended == pid_) {
      pid_ = -1;
      return finished(status, usage);
    }
    // Checked after the poll, so even a limit of zero looks once at the child.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    ::usleep(20'000);
  }
}

std::function<void()> as_unprivileged(uid_t uid, gid_t gid) {
  return [uid, gid] {
    // The user goes last: once root is given up, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(125);
  };
}

std::string BackgroundRun::report() const { return read_text(out_) + read_text(err_); }

FileContents files_in(const fs::path& folder) {
  FileContents files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = read_text(entry.path());
  }
  return files;
}

}  // namespace tessel::e2e

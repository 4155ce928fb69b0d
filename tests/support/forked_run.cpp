/*
 * Forks the process, runs a callable in the copy and brings its result back through a pipe, as one
 * line with the growth in KiB followed by the text.
 */
#include "support/forked_run.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tessel::test_support {
namespace {

// The peak resident size of this process so far, in KiB.
long peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
  return usage.ru_maxrss / 1024;  // bytes there, KiB elsewhere
#else
  return usage.ru_maxrss;
#endif
}

}  // namespace

ChildRun run_in_child(const std::function<std::string()>& work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // The peak never falls, so only what the work adds above the earlier peak is counted; memory
    // that fits below it shows as 0.
    const long before = peak_resident_kib();
    const std::string said = work();
    const std::string report = fmt::format("{}\n{}", peak_resident_kib() - before, said);
    [[maybe_unused]] const auto written = ::write(pipe_ends[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ChildRun run;
  run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Only the first newline splits the report, so the text may hold others. With none, as after a
  // crash during the work, growth and text keep their defaults.
  const std::size_t line_end = report.find('\n');
  if (line_end == std::string::npos) return run;
  run.growth_kib = std::stol(report.substr(0, line_end));
  run.said = report.substr(line_end + 1);
  return run;
}

}  // namespace tessel::test_support

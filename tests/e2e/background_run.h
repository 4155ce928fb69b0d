// background_run.h: tessel processes started without waiting for them, for tests that kill a run,
// start several at once or measure what a run used.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessel::e2e {

struct Finished {
  int exit_status = -1;  // -1 when a signal ended the process
  int signal = 0;        // the signal that ended it, or 0
  // The largest resident set of the process and of every process it waited for: the largest single
  // process of the run, not their sum.
  long peak_resident_kib = 0;
  // User and system time of the process and every process it waited for, together.
  double cpu_seconds = 0;
};

// A started tessel process with an empty environment but PATH. Its standard output and standard
// error go to files named after the run in `log_folder`.
class BackgroundRun {
 public:
  // `in_child` runs in the child just before the program is executed; variables it sets reach the
  // program.
  BackgroundRun(
      const std::filesystem::path& log_folder, const std::string& name, std::vector<std::string> arguments,
      const std::function<void()>& in_child = [] {});
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  ~BackgroundRun();  // kills a run still going

  pid_t pid() const { return pid_; }
  void kill() const;
  Finished wait();
  // Nothing when the run has not ended within `limit`; the run is then left going.
  std::optional<Finished> wait_for(std::chrono::milliseconds limit);
  // What the run printed on both streams.
  std::string report() const;

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
};

// Drops to the account's user and group in the child, so that file permissions and resource limits
// apply as to a user when the tests run as root.
std::function<void()> as_unprivileged(uid_t uid, gid_t gid);

using FileContents = std::map<std::string, std::string>;  // file name → content

// The regular files directly inside `folder`.
FileContents files_in(const std::filesystem::path& folder);

}  // namespace tessel::e2e

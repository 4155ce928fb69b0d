// background_run.h: tessel processes started without waiting for them, for tests that kill a run,
// start several at once or measure what a run used.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tessel::e2e {

struct Finished {
  int exit_status = -1;        // -1 when a signal ended the process
  long peak_resident_kib = 0;  // the process's largest resident set
};

// A started tessel process with an empty environment but PATH. Its standard output and standard
// error go to files named after the run in `log_folder`.
class BackgroundRun {
 public:
  // `in_child` runs in the child just before the program is executed.
  BackgroundRun(
      const std::filesystem::path& log_folder, const std::string& name, std::vector<std::string> arguments,
      const std::function<void()>& in_child = [] {});
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  ~BackgroundRun();  // kills a run still going

  void kill() const;
  Finished wait();
  // What the run printed on both streams.
  std::string report() const;

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
};

using FileContents = std::map<std::string, std::string>;  // file name → content

// The regular files directly inside `folder`.
FileContents files_in(const std::filesystem::path& folder);

}  // namespace tessel::e2e

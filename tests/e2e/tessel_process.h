// tessel_process.h: runs the built tessel executable the way a user would, in tests.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tessel::e2e {

struct Terminal {
  unsigned short columns = 80;
  unsigned short rows = 24;
};

struct Invocation {
  std::vector<std::string> arguments;
  // The whole environment of the child; nothing is inherited.
  std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"}};
  std::filesystem::path working_directory = ".";
  // When set, standard output and standard error are this pseudo-terminal instead of pipes; what
  // both print then arrives together in `terminal_output`.
  bool on_terminal = false;
  Terminal terminal;
  bool stdout_on_terminal = true;    // with on_terminal: false keeps standard output on a pipe
  bool close_stdout_reader = false;  // the reader of standard output goes away before the run
};

struct Outcome {
  int exit_status = -1;  // -1 when the process was killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
  std::string terminal_output;
};

Outcome run_tessel(const Invocation& invocation);

}  // namespace tessel::e2e

// entry.h: the whole life of the process around the real work: parse, answer the parser's
// requests, run, and turn the outcome into the last lines and the exit status.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "chained_error.h"
#include "upgrade/release_service.h"

namespace tessel::cli {

// How a failed run is shown: a title line, an optional hint line, and the exit status.
struct Presentation {
  std::string title;
  std::optional<std::string> hint;
  int exit_status = 1;
};

Presentation present(const Error& error);

// `arguments` are the process arguments after the executable path; returns the exit status. The
// update branches talk to `service`, the build's own release service unless told otherwise.
int entry(const std::vector<std::string>& arguments, const ReleaseService& service = shipped_release_service());

}  // namespace tessel::cli

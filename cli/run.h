// run.h: one run of the program after a successful parse: open the report and dispatch.
#pragma once
#include <expected>

#include "args.h"
#include "chained_error.h"
#include "output.h"
#include "upgrade/release_service.h"

namespace tessel::cli {

// Returns whether everything requested was done (false: the output is incomplete), or the error
// that stopped the run. Writes its own closing line on a normal return, never on an error. The
// update branches talk to `service`.
std::expected<bool, Error> run(const Cli& cli, Output output, const ReleaseService& service);

}  // namespace tessel::cli

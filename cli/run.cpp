/*
 * Opens the report before any work, so a failed first write ends the run; self-update takes
 * precedence over the update check, and generation is the fallback.
 */
#include "run.h"

#include "generate.h"
#include "upgrade/update.h"
#include "upgrade/upgrade.h"

namespace tessel::cli {

std::expected<bool, Error> run(const Cli& cli, Output output, const ReleaseService& service) {
  if (auto begun = output.begin(); !begun) return std::unexpected(Error(begun.error().message()));
  if (cli.update) return upgrade::self_update(output, service);
  if (cli.check_updates) return update::check_updates(output, service);
  return generate(cli, output);
}

}  // namespace tessel::cli

#include "run.h"

#include "update.h"
#include "upgrade/upgrade.h"

namespace tessel::cli {
namespace {

std::expected<bool, Error> generate(const Cli&, Output) {
  return std::unexpected(Error("Generation is not available in this build yet"));
}

}  // namespace

std::expected<bool, Error> run(const Cli& cli, Output output, const ReleaseService& service) {
  if (auto begun = output.begin(); !begun) return std::unexpected(Error(begun.error().message()));
  if (cli.update) return upgrade::self_update(output, service);
  if (cli.check_updates) return update::check_updates(output, service);
  return generate(cli, output);
}

}  // namespace tessel::cli

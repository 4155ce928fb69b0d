#include "run.h"

namespace tessel::cli {
namespace {

std::expected<bool, Error> self_update(Output) {
  return std::unexpected(Error("Self-update is not available in this build yet"));
}

std::expected<bool, Error> check_for_updates(Output) {
  return std::unexpected(Error("The update check is not available in this build yet"));
}

std::expected<bool, Error> generate(const Cli&, Output) {
  return std::unexpected(Error("Generation is not available in this build yet"));
}

}  // namespace

std::expected<bool, Error> run(const Cli& cli, Output output) {
  if (auto begun = output.begin(); !begun) return std::unexpected(Error(begun.error().message()));
  if (cli.update) return self_update(output);
  if (cli.check_updates) return check_for_updates(output);
  return generate(cli, output);
}

}  // namespace tessel::cli

// What a run finds in its output directory before writing: conflicts and earlier outputs.
#include <algorithm>
#include <set>

#include "config/output_plan.h"
#include "file_name.h"
#include "generate/zevodon_generator.h"
#include "output/output_manager.h"

namespace tessel::core {
namespace {

// Answers two questions about a run's output directory: which planned files are already there, and
// which recognised files from earlier runs will be left over. Both member functions ask
// something_at, so they agree on what counts as present; one turns a hit into a failed entry, the
// other into a list item. generate_with_progress collects the leftovers first, then the conflicts,
// and writes no image or document once a conflict is recorded.
constexpr std::string_view kAlreadyExists = "Already exists; use --overwrite or choose another output directory";

// Anything at the path's name, judged by its own status: a dangling link counts; an unreadable status
// does not.
bool something_at(const OutputDirectory& dir, const std::filesystem::path& path) {
  const auto name = normal_file_name(path.native());
  // A path without a usable file name counts as absent, so it gives neither a conflict nor a
  // leftover.
  if (!name) return false;
  const auto kind = output_manager::entry_kind(dir, *name);
  return kind && *kind != output_manager::EntryKind::Missing;
}

bool is_user_metadata(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name == "site.webmanifest" || name == "browserconfig.xml";
}

// Orders paths component by component, as path comparison does.
struct ByComponents {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const { return a.compare(b) < 0; }
};

}  // namespace

void ZevodonGenerator::find_conflicts(bool overwrite, const OutputDirectory& dir,
                                      std::span<const std::filesystem::path> destinations, GenerationResult& result) {
  if (overwrite) return;
  for (const auto& destination : destinations) {
    if (is_user_metadata(destination)) continue;
    if (something_at(dir, destination)) result.failed.push_back({destination, std::string(kAlreadyExists)});
  }
}

std::vector<std::filesystem::path> ZevodonGenerator::retained_outputs(
    const ZevodonConfig& config, const OutputDirectory& dir, std::span<const std::filesystem::path> destinations) {
  // Configured sizes can repeat default ones; the set drops the duplicates and its order makes the
  // result sorted.
  std::set<std::filesystem::path, ByComponents> candidates;
  // The default sizes are looked up too, so icons from a run with other settings are found even
  // when this configuration no longer lists them.
  std::vector<ZevodonSize> sizes = ZevodonConfig{}.get_sizes();
  const auto configured = config.get_sizes();
  sizes.insert(sizes.end(), configured.begin(), configured.end());
  for (const auto& size : sizes) {
    const auto path = dir.path_of(size.name);
    candidates.insert(path);
    for (std::string_view variant : {"light", "dark"}) {
      if (auto variant_path = output_plan::variant_path(path, variant)) candidates.insert(*variant_path);
    }
  }
  for (std::string_view name : output_plan::kReservedNames) candidates.insert(dir.path_of(name));

  const std::set<std::filesystem::path, ByComponents> requested(destinations.begin(), destinations.end());
  std::vector<std::filesystem::path> retained;
  for (const auto& candidate : candidates) {
    // A name planned for this run is about to be written, so it is no leftover.
    if (!requested.contains(candidate) && something_at(dir, candidate)) retained.push_back(candidate);
  }
  return retained;
}

}  // namespace tessel::core

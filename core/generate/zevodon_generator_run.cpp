// generate_with_progress: the order of one generation run, from the input path to the result.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "config/output_plan.h"
#include "generate/zevodon_generator.h"
#include "output/output_manager.h"
#include "utf8.h"

namespace tessel::core {
namespace {

// Name parts the way the pairing and folder rules read them: the extension is the text after the
// last dot of the last component, unless that dot starts the component.
struct NameParts {
  std::optional<std::string> stem;  // absent when missing or not UTF-8
  std::string extension;            // empty when missing or not UTF-8
};

// For logo.dark.svg the stem is logo.dark and the extension svg; for a file named just .svg the
// stem is .svg and the extension is empty.
NameParts name_parts(const std::filesystem::path& path) {
  NameParts parts;
  const std::string stem = path.stem().string();
  if (!path.stem().empty() && utf8::is_valid(stem)) parts.stem = stem;
  std::string extension = path.extension().string();
  // The dot goes because sibling puts in its own.
  if (!extension.empty()) extension.erase(0, 1);
  if (utf8::is_valid(extension)) parts.extension = extension;
  return parts;
}

// Builds a partner's name in the input's folder: base logo, suffix .dark and extension png give
// logo.dark.png.
std::filesystem::path sibling(const std::filesystem::path& input, std::string_view base, std::string_view suffix,
                              std::string_view extension) {
  std::string name{base};
  name += suffix;
  name += '.';
  name += extension;
  return input.parent_path() / name;
}

// The source artwork list: the input and its dark sibling, or for a dark input its light partner first.
std::expected<std::vector<std::filesystem::path>, ZevodonError> source_list(const std::filesystem::path& input) {
  const NameParts parts = name_parts(input);
  // Without a readable stem no partner can be named, so the input is used alone.
  if (!parts.stem) return std::vector{input};
  const std::string& stem = *parts.stem;
  if (!stem.ends_with(".dark")) {
    // Six is the length of .light, so logo.light.png and logo.png both look for logo.dark.png.
    const std::string base = stem.ends_with(".light") ? stem.substr(0, stem.size() - 6) : stem;
    const auto dark = sibling(input, base, ".dark", parts.extension);
    auto present = artwork::regular_sibling(dark);
    if (!present) return std::unexpected(present.error());
    if (*present) return std::vector{input, dark};
    return std::vector{input};
  }

  const std::string base = stem.substr(0, stem.size() - 5);
  // The dark input is checked before its partner, so a missing input is reported as that and not
  // as a missing light source.
  auto input_present = artwork::regular_sibling(input);
  if (!input_present) return std::unexpected(input_present.error());
  if (!*input_present) return std::unexpected(ZevodonError::invalid_input("The requested dark artwork does not exist"));
  // For logo.dark.png this tries logo.light.png and then logo.png, so the suffixed file wins when
  // both exist. The light one is returned first because the run treats the second entry as dark.
  for (std::string_view suffix : {".light", ""}) {
    const auto light = sibling(input, base, suffix, parts.extension);
    auto present = artwork::regular_sibling(light);
    if (!present) return std::unexpected(present.error());
    if (*present) return std::vector{light, sibling(input, base, ".dark", parts.extension)};
  }
  return std::unexpected(ZevodonError::invalid_input(
      "A .dark source needs a matching .light or unsuffixed source with the same extension"));
}

void send(const ProgressCallback& progress, ProgressEvent event) {
  if (progress) progress(event);
}

// Every file the run means to write, in the order the documents and artworks produce them.
std::vector<std::filesystem::path> destinations(const ZevodonConfig& config, const std::filesystem::path& dir,
                                                const std::vector<Artwork>& artworks) {
  // This list feeds the overwrite, conflict and leftover checks, so its names and conditions have
  // to follow what write_artwork_extras and write_documents write. An output added there but not
  // here would escape those checks.
  std::vector<std::filesystem::path> paths{dir / "zevodon-integration.html"};
  if (config.manifest_files) {
    paths.push_back(dir / "site.webmanifest");
    paths.push_back(dir / "browserconfig.xml");
  }
  if (config.preview) paths.push_back(dir / "zevodon-preview.html");
  const bool png = std::ranges::find(config.output_formats, OutputFormat::Png) != config.output_formats.end();
  for (const Artwork& artwork : artworks) {
    for (const auto& task : artwork.tasks) paths.push_back(task.path);
    const auto name = [&](std::string_view base) { return dir / artwork::filename(base, artwork.dark); };
    if (!artwork.ico_sizes.empty()) paths.push_back(name("zevodon.ico"));
    if (png) paths.push_back(name("zevodon.png"));
    if (config.svg_output) paths.push_back(name("zevodon.svg"));
    if (config.preview) paths.push_back(name("zevodon-source.png"));
  }
  return paths;
}

}  // namespace

// Problems that end the run with an error are found before the first file is written. Once the
// output directory has been validated, a failed icon, extra or document becomes an entry in the
// result and the run goes on.
std::expected<GenerationResult, ZevodonError> ZevodonGenerator::generate_with_progress(
    const std::filesystem::path& input, const ProgressCallback& progress) const {
  send(progress, ProgressMessage{"Reading source"});
  auto sources = source_list(input);
  if (!sources) return std::unexpected(sources.error());
  if (auto paired = validate_pair(config_, sources->size() == 2); !paired) return std::unexpected(paired.error());

  std::vector<Artwork> artworks;
  for (std::size_t index = 0; index < sources->size(); ++index) {
    auto artwork = prepare_artwork((*sources)[index], index == 1, output_dir_);
    if (!artwork) return std::unexpected(artwork.error());
    artworks.push_back(std::move(*artwork));
  }

  const auto planned = destinations(config_, output_dir_, artworks);
  if (auto distinct = output_plan::validate_destinations(planned); !distinct) return std::unexpected(distinct.error());
  for (const Artwork& artwork : artworks) {
    // Each source is compared with the whole plan, so a dark source is also protected from the
    // light set's outputs. This holds even when overwriting is allowed.
    for (const auto& destination : planned) {
      if (output_manager::refers_to_same_file(artwork.source, destination))
        return std::unexpected(ZevodonError::invalid_input(
            "Output file " + utf8::lossy(destination.string()) +
            " would overwrite the input image. Rename the source, or point Tessel somewhere else."));
    }
  }

  GenerationResult result;
  for (const Artwork& artwork : artworks)
    result.skipped.insert(result.skipped.end(), artwork.skipped.begin(), artwork.skipped.end());
  // The first artwork is the light or only one, and it alone supplies the source details of the
  // result.
  result.source_width = artworks.front().image.width();
  result.source_height = artworks.front().image.height();
  result.svg_source = artworks.front().vector;
  // What is already there is judged in the directory as it stands; the checked directory that the run
  // writes into is opened below, after the conflicts, and may be a new one.
  const auto existing_dir = output_manager::open_existing_directory(output_dir_);
  // When the directory cannot be opened, for instance because it does not exist yet, there is
  // nothing to list and no conflict to find, and the run continues. Listing comes before the
  // conflict check so that a run stopped there still reports leftovers.
  if (existing_dir) result.retained = retained_outputs(config_, *existing_dir, planned);
  if (artworks.size() > 1)
    result.notices.push_back("Using paired dark artwork; Apple, PWA and social integration keep the light/default set");
  for (const Artwork& artwork : artworks) {
    if (!artwork.warning) continue;
    result.notices.push_back(fmt::format("{}: {}", utf8::lossy(artwork.source.filename().string()), *artwork.warning));
    result.drawn_incompletely = true;
  }

  // Moves the result out, so it may be called only as the last step on a path. Attempted is a sum:
  // 12 files written and 1 failed give 13.
  const auto finish = [&]() -> GenerationResult {
    result.attempted = result.written.size() + result.failed.size();
    result.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
    return std::move(result);
  };

  // Noted before writing starts, since afterwards every written file exists and a replaced one
  // could not be told from a new one. Only regular files count, so a link at a planned name is not
  // listed as replaced.
  std::vector<std::filesystem::path> existing;
  if (existing_dir) {
    find_conflicts(config_.overwrite, *existing_dir, planned, result);
    // Conflicts end the run with a normal result that lists all of them, not with an error, and
    // before the output directory is validated for writing.
    if (!result.failed.empty()) return finish();
    for (const auto& destination : planned) {
      const auto kind = output_manager::entry_kind(*existing_dir, destination.filename().native());
      if (kind && *kind == output_manager::EntryKind::RegularFile) existing.push_back(destination);
    }
  }
  auto dir = output_manager::validate_output_directory(output_dir_);
  if (!dir) return std::unexpected(dir.error());
  // The observer is attached before the ready call and the first write, so it is in place for the
  // whole writing stage.
  dir->observe(observer_);
  if (observer_.directory_ready) observer_.directory_ready();

  std::uint64_t total = 0;
  // Counts icon tasks only, matching the one TaskFinished that write_artwork sends for each: 10
  // light and 4 dark tasks give 14. Extras and documents are not part of the total.
  for (const Artwork& artwork : artworks) total += artwork.tasks.size();
  send(progress, ProgressStart{total});
  // The artworks go one after the other, with the parallel work inside each, so the light set's
  // entries come before the dark set's.
  for (const Artwork& artwork : artworks) write_artwork(artwork, *dir, progress, result);

  send(progress, ProgressMessage{"Writing metadata"});
  write_documents(artworks, *dir, progress, result);

  // Starting from the written paths leaves out a file that existed but whose new version failed.
  for (const auto& path : result.written) {
    if (std::ranges::any_of(existing, [&](const auto& before) { return before.compare(path) == 0; }))
      result.replaced.push_back(path);
  }
  return finish();
}

}  // namespace tessel::core

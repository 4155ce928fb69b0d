/*
 * Carries out one run from source image to icon files. generate() checks the input, maps the
 * command line to an engine configuration, settles the output folder, runs the generator behind a
 * progress display and prints a summary. The checks come before the generator is created, so a bad
 * option or path ends the run early. Trouble reaches the caller in two ways: an Error when a step
 * fails as a whole, or the value false when the generator finished but some files failed.
 */
#include "generate.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "generate/zevodon_generator.h"
#include "input/source_file.h"
#include "utf8.h"

namespace tessel::cli {
namespace {

using core::ZevodonError;

// Percent per side: at 40 on both sides, 20 percent of the width is still left for the artwork.
constexpr std::uint8_t kMaxPadding = 40;

std::string_view mode_description(CliProcessingMode mode) {
  switch (mode) {
    case CliProcessingMode::Auto:
      return "crop square icons; fit rectangular outputs; maskable icons use safe-zone fitting";
    case CliProcessingMode::Crop: return "crop to each target shape; maskable icons use safe-zone fitting";
    case CliProcessingMode::Fit: return "fit whole artwork; margins use the selected background";
    case CliProcessingMode::Stretch: return "stretch to each target shape; maskable icons use safe-zone fitting";
  }
  return "";
}

std::string shown(const std::filesystem::path& path) { return core::display_path(path); }

// Needs cli.input to be set, as it is dereferenced unchecked. The order decides which problem is
// reported when there are several: the --svg-output mismatch, then a path that can't be looked up,
// then one that isn't a file, then the padding.
std::expected<void, ZevodonError> check_input(const Cli& cli) {
  const auto& input = *cli.input;
  if (cli.svg_output && !core::is_svg_path(input))
    return std::unexpected(ZevodonError::invalid_option(
        "--svg-output needs an SVG or SVGZ source — Tessel doesn't turn rasters into vectors"));
  std::error_code error;
  (void)std::filesystem::status(input, error);
  if (error) return std::unexpected(ZevodonError::invalid_input("Image file does not exist: " + shown(input)));
  // Symbolic links are followed, so a link to an image passes while a directory or a pipe is
  // turned away. The error_code overload reports trouble through `error` instead of throwing.
  if (!std::filesystem::is_regular_file(input, error) || error)
    return std::unexpected(ZevodonError::invalid_input("Image path is not a file: " + shown(input)));
  if (cli.padding > kMaxPadding)
    return std::unexpected(ZevodonError::invalid_option(
        fmt::format("Invalid padding: {} percent (maximum: {} percent)", cli.padding, kMaxPadding)));
  return {};
}

}  // namespace

core::ZevodonConfig configuration(const Cli& cli) {
  core::ZevodonConfig config;
  // The formats, the manifest files and the catalogue level are fixed for each run; no command
  // line value feeds them.
  config.output_formats = {core::OutputFormat::Png, core::OutputFormat::Ico};
  config.public_path = cli.public_path;
  config.svg_dark_brightness = cli.svg_dark_brightness;
  config.background = cli.background;
  config.apple_background = cli.apple_background;
  config.maskable_background = cli.maskable_background;
  // The command line counts in whole percent and the engine in fractions: 15 becomes 0.15.
  config.padding = static_cast<float>(cli.padding) / 100.0f;
  config.manifest_files = true;
  config.overwrite = cli.overwrite;
  config.preview = cli.preview;
  config.svg_output = cli.svg_output;
  config.catalogue = core::CatalogueLevel::Complete;
  // These casts carry the bare number across, so the command line enums and the engine enums must
  // give matching enumerators the same values. Reordering one side alone would silently select
  // another mode or anchor.
  config.mode = static_cast<core::ProcessingMode>(cli.mode);
  config.crop_position = static_cast<core::CropPosition>(cli.crop_anchor);
  return config;
}

std::filesystem::path default_output_dir(const std::filesystem::path& input) {
  std::string stem = "image";
  // An empty stem, or one that isn't valid UTF-8, keeps "image", so the decoding below gets valid
  // text.
  if (!input.stem().empty() && core::utf8::is_valid(input.stem().string())) stem = input.stem().string();
  // "logo.light.svg" and "logo.dark.svg" both come down to "logo" and so share one folder. One
  // suffix at most is removed, and the match is case-sensitive.
  if (stem.ends_with(".light")) {
    stem.resize(stem.size() - 6);
  } else if (stem.ends_with(".dark")) {
    stem.resize(stem.size() - 5);
  }
  std::u32string folder;
  // "My Logo (2)" becomes "my-logo--2-" here, and trimming the ends below gives "my-logo--2". Runs
  // of dashes inside the name are not collapsed, and only A to Z are lowercased; other letters
  // stay as they are.
  for (char32_t c : core::utf8::decode(stem)) {
    if (c >= U'A' && c <= U'Z') {
      folder += c - U'A' + U'a';
    } else if (c == U'_' || core::utf8::is_alphanumeric(c)) {
      folder += c;
    } else {
      folder += U'-';
    }
  }
  const auto first = folder.find_first_not_of(U'-');
  // A name made up of nothing but dashes has no first character to keep; it ends up empty, and the
  // folder is then plain "zevodons".
  folder = first == std::u32string::npos ? U"" : folder.substr(first, folder.find_last_not_of(U'-') - first + 1);
  const std::string name = folder.empty() ? "zevodons" : core::utf8::encode(folder) + "-zevodons";
  // A bare file name's parent is empty, which already means the working directory: the folder is
  // shown and used as the user would write it. Only a path with no parent at all, empty or a root
  // alone, needs "." to stand in.
  if (input.relative_path().empty()) return std::filesystem::path(".") / name;
  return input.parent_path() / name;
}

std::string format_bytes(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{:.1f} B", static_cast<double>(bytes));
  double value = static_cast<double>(bytes) / 1024;
  // Each pass moves up one unit once the value reaches 1024: 1048576 bytes enter as 1024, fail the
  // KB test and come out as "1.0 MB". GB is the last unit, so 2^41 bytes read "2048.0 GB".
  for (std::string_view unit : {"KB", "MB"}) {
    if (value < 1024) return fmt::format("{:.1f} {}", value, unit);
    value /= 1024;
  }
  return fmt::format("{:.1f} GB", value);
}

namespace {

// Writes report lines until one fails; the first failure is kept and every later line is skipped.
class Lines {
 public:
  explicit Lines(Output output) : output_(output) {}

  // `write` is called at once or not at all, so the lambdas passed in may capture locals by
  // reference.
  template <typename Write>
  void operator()(Write write) {
    // A default error_code tests false, which here stands for no failure so far.
    if (!failure_) {
      if (WriteResult written = write(output_); !written) failure_ = written.error();
    }
  }
  std::expected<void, Error> outcome() const {
    if (failure_) return std::unexpected(Error(failure_.message()));
    return {};
  }

 private:
  Output output_;
  std::error_code failure_;
};

// The worst finding wins, so the order of the tests matters: a run with both failed and skipped
// files is reported as failed.
std::string_view status_word(const core::GenerationResult& result) {
  if (!result.failed.empty()) return "Failed — output is incomplete";
  if (!result.skipped.empty() || result.drawn_incompletely) return "Completed with omissions";
  if (!result.retained.empty() || !result.kept.empty()) return "Completed; existing files retained";
  return "Ready to integrate";
}

std::expected<void, Error> print_summary(Output output, const core::GenerationResult& result) {
  Lines say(output);
  const std::size_t written = result.written.size();
  // Replaced files are counted among the written ones: 12 written with 5 replaced shows as 7 new.
  // The unsigned subtraction below depends on that.
  const std::size_t replaced = result.replaced.size();
  say([&](Output out) {
    return out.info(fmt::format("Source: {}x{} ({})\nWritten: {} files ({} new, {} replaced) · {} · {:.2f}s",
                                result.source_width, result.source_height,
                                result.svg_source ? "SVG rasterised" : "image", written, written - replaced, replaced,
                                format_bytes(result.bytes_written), static_cast<double>(result.elapsed_ms) / 1000.0));
  });
  if (!result.skipped.empty())
    say([&](Output out) {
      return out.warning(
          fmt::format("Skipped {} PNG sizes: {}.\nUse a larger raster or an SVG to generate these sizes.",
                      result.skipped.size(), names(result.skipped)));
    });
  if (!result.retained.empty())
    say([&](Output out) {
      return out.warning(fmt::format(
          "Retained {} earlier outputs not requested by this run: {}.\nThese may contain old artwork; inspect them "
          "before deploying. Nothing was deleted.",
          result.retained.size(), names(result.retained)));
    });
  if (!result.kept.empty())
    say([&](Output out) {
      return out.info(fmt::format("Kept {} metadata files that belong to your app", result.kept.size()));
    });
  if (!result.failed.empty())
    say([&](Output out) {
      return out.warning(fmt::format("{} files failed; the bundle is incomplete. {} files were written by this run.",
                                     result.failed.size(), written));
    });
  for (const auto& notice : result.notices) say([&](Output out) { return out.warning(literal(notice)); });
  for (const auto& failure : result.failed)
    say([&](Output out) {
      return out.error(fmt::format("{}: {}", literal(shown(failure.path)), literal(failure.message)));
    });
  for (const auto& [file_name, label] : {std::pair{"zevodon-integration.html", "Integration snippet"},
                                         std::pair{"zevodon-preview.html", "Open preview locally"}}) {
    // Searches this run's written files by name alone, in whatever folder they are, so a page left
    // from an earlier run gets no line.
    const auto found = std::find_if(result.written.begin(), result.written.end(),
                                    [&](const auto& path) { return path.filename() == file_name; });
    if (found != result.written.end())
      say([&](Output out) { return out.info(fmt::format("{}: {}", label, literal(shown(*found)))); });
  }
  // Must stay last, as it closes the report. Only failed files mark the ending as a failure;
  // omissions and retained files change just the wording.
  say([&](Output out) { return out.finish(status_word(result), !result.failed.empty()); });
  return say.outcome();
}

}  // namespace

std::expected<bool, Error> generate(const Cli& cli, Output output) {
  if (auto checked = check_input(cli); !checked) return std::unexpected(Error(checked.error()));
  core::ZevodonConfig config = configuration(cli);
  // Validation has to happen before the configuration is moved into the generator further down;
  // `config` must not be read after that.
  if (auto valid = config.validate_delivery(); !valid) return std::unexpected(Error(valid.error()));
  const std::filesystem::path output_dir = cli.output_dir ? *cli.output_dir : default_output_dir(*cli.input);

  if (auto opened = output.info(fmt::format("Source  {}\nOutput  {}\nMode    {}", literal(shown(*cli.input)),
                                            literal(shown(output_dir)), mode_description(cli.mode)));
      !opened)
    return std::unexpected(Error(opened.error().message()));

  auto outcome = [&]() -> std::expected<core::GenerationResult, ZevodonError> {
    // The spinner lives until the run returns, so it is cleared before the summary is printed.
    Progress progress = output.progress("Reading source");
    auto generator = core::ZevodonGenerator::create(std::move(config), output_dir);
    if (!generator) return std::unexpected(generator.error());
    // Holds a reference to `progress`, which works because the callback is used only inside this
    // lambda, while the spinner is alive.
    const core::ProgressCallback on_progress = [&progress](const core::ProgressEvent& event) {
      progress.update([&](Progress::Counters& counters) -> std::string {
        if (const auto* message = std::get_if<core::ProgressMessage>(&event)) return message->text;
        // A start event sets the total and resets the count, giving "0/20" for a total of 20. An
        // event that is neither a message nor a start counts as one finished item, so the next
        // shows "1/20".
        if (const auto* start = std::get_if<core::ProgressStart>(&event)) {
          counters.total = start->total;
          counters.done = 0;
        } else {
          ++counters.done;
        }
        return fmt::format("Rendering PNGs · {}/{}", counters.done, counters.total);
      });
    };
    return generator->generate_with_progress(*cli.input, on_progress);
  }();
  if (!outcome) return std::unexpected(Error(outcome.error()));
  // Printing comes after generation, so an error returned from here does not mean that nothing was
  // written.
  if (auto printed = print_summary(output, *outcome); !printed) return std::unexpected(printed.error());
  return outcome->failed.empty();
}

}  // namespace tessel::cli

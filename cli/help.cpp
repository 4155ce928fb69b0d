/*
 * Declares the command line once and derives both the parser and the help from it. command()
 * builds the CLI11 parser bound to a RawArguments; entries_of() reads its options back as
 * OptionEntry rows, which GuideFormatter prints and option_table() returns. The group name ties an
 * option to its section: command() sets it from heading_text() and heading_of() compares against
 * the same text, so both must keep using that function. guide() and option_table() build a
 * short-lived parser whose values are not read.
 */
#include "help.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <map>
#include <span>
#include <vector>

#include "build_info.h"
#include "tagline.h"
#include "wrap.h"

namespace tessel::cli::help {
namespace {

// Four columns deeper than the six at which a long option name starts, so help text stands clear
// of the option forms.
constexpr std::size_t kHelpIndent = 10;

// The order of the enumerators is the order of the sections in the guide, because entries_of()
// sorts by them.
enum class Heading { Arguments, Output, ImageProcessing, Backgrounds, PreviewAndSvg, Information };

constexpr std::string_view heading_text(Heading heading) {
  switch (heading) {
    case Heading::Arguments: return "Arguments";
    case Heading::Output: return "Output";
    case Heading::ImageProcessing: return "Image processing";
    case Heading::Backgrounds: return "Backgrounds";
    case Heading::PreviewAndSvg: return "Preview and SVG";
    case Heading::Information: return "Information";
  }
  return "";
}

}  // namespace

// Titles come without a colon and lines without indentation; after_help() adds both when it builds
// the text.
std::vector<GuideBlock> closing_blocks() {
  const std::string tap{build_info::kHomebrewTap};
  return {
      {"Examples",
       {"tessel logo.svg", "tessel logo.png -o public/icons --preview",
        "tessel logo.png --mode fit --background '#ffffff'", "tessel --check-updates"}},
      {"Notes",
       {"Use SVG or a 1200x1200 raster for the full default catalogue.",
        "Smaller rasters produce a reduced set without upscaling.",
        "By default, creates a <name>-zevodons/ subfolder beside the source.",
        "With -o DIR, writes directly into DIR without an extra subfolder.",
        "Overwrite replaces this run's targets; other files are retained.",
        "Interrupted runs may leave files; rerun with --overwrite to regenerate."}},
      {"Homebrew",
       {fmt::format("Install: brew install {}/tessel (after local tap setup).", tap),
        fmt::format("Update: refresh the site formula, then brew upgrade {}/tessel.", tap),
        fmt::format("Remove: brew uninstall {}/tessel.", tap),
        "This local tap has no remote; brew update does not refresh its formula.",
        fmt::format("Setup and formula refresh: {}", build_info::kSetupUrl)}},
  };
}

namespace {

// Separates the blocks with a blank line and leaves no newline at the end. Titles are unindented
// and end in a colon, which is what framed_guide() in entry.cpp looks for to show them as
// headings.
std::string after_help() {
  std::string text;
  for (const GuideBlock& block : closing_blocks()) {
    if (!text.empty()) text += "\n\n";
    text += fmt::format("{}:", block.title);
    for (const std::string& line : block.lines) text += "\n  " + line;
  }
  return text;
}

// Wraps `text` into the columns left of `width` after `indent`, then indents every row; the first
// row may carry a `lead` of exactly `lead_columns` columns instead of the same number of spaces.
std::string indented(std::string_view text, std::size_t width, std::size_t indent, std::string_view lead = {},
                     std::size_t lead_columns = 0) {
  // The lead takes up columns as well: a width of 80 with an indent of 10 and a lead of 11 leaves
  // 59 for the text. When nothing is left, wrap() gets 0 instead of an unsigned value that has
  // wrapped round.
  const std::size_t taken = indent + lead_columns;
  const std::string rows = wrap(text, width > taken ? width - taken : 0);
  std::string out;
  std::size_t start = 0;
  // Runs at least once, so empty text still gives one row with the indent and the lead. Later rows
  // get spaces in place of the lead, which lines them up under the first row's text.
  for (bool first = true;; first = false) {
    const std::size_t end = std::min(rows.find('\n', start), rows.size());
    if (!first) out += '\n';
    out.append(indent, ' ');
    if (first)
      out += lead;
    else
      out.append(lead_columns, ' ');
    out.append(rows, start, end - start);
    if (end == rows.size()) break;
    start = end + 1;
  }
  return out;
}

// Finds the table by long name, so renaming either option in command() means changing it here too.
// Other options get an empty span, and the guide then lists no values for them.
std::span<const PossibleValue> possible_values(const CLI::Option& option) {
  if (option.check_lname("mode")) return kModeValues;
  if (option.check_lname("crop-anchor")) return kCropAnchorValues;
  return {};
}

// Being positional outranks the group. Information is the fallback and so is not in the list: an
// option declared without a group, or with an unknown one, lands there.
Heading heading_of(const CLI::Option& option) {
  if (option.get_positional()) return Heading::Arguments;
  const std::string& group = option.get_group();
  for (Heading heading : {Heading::Output, Heading::ImageProcessing, Heading::Backgrounds, Heading::PreviewAndSvg}) {
    if (group == heading_text(heading)) return heading;
  }
  return Heading::Information;
}

OptionEntry entry_of(const CLI::Option& option) {
  OptionEntry entry;
  entry.heading = heading_text(heading_of(option));
  entry.positional = option.get_positional();
  // Only the first short name is shown; a short_name of 0 is read as "none" by usage_form() and
  // the formatter.
  if (!option.get_snames().empty()) entry.short_name = option.get_snames().front().front();
  // Relies on each non-positional option having a long name; front() on an empty list is
  // undefined, so one declared with just a short name would break this.
  if (!entry.positional) entry.long_name = option.get_lnames().front();
  // Flags take no items, so they get no value name, and form() then prints the bare option name.
  if (entry.positional || option.get_items_expected_max() > 0) entry.value_name = option.get_type_name();
  entry.help = option.get_description();
  entry.default_value = option.get_default_str();
  entry.values = possible_values(option);
  return entry;
}

// The arguments grouped by heading; CLI11 keeps the options in declaration order, which is the
// display order inside a heading.
std::vector<OptionEntry> entries_of(const CLI::App& app) {
  // The map puts the sections in enumerator order, while push_back keeps declaration order within
  // each. So --public-path, declared after --padding, still appears under Output next to
  // --output-dir.
  std::map<Heading, std::vector<OptionEntry>> sections;
  for (const CLI::Option* option : app.get_options()) sections[heading_of(*option)].push_back(entry_of(*option));
  std::vector<OptionEntry> entries;
  for (auto& [heading, section] : sections) std::ranges::move(section, std::back_inserter(entries));
  return entries;
}

// Renders the guide: the usage block, one section per heading with next-line help, then the
// after-help text.
class GuideFormatter final : public CLI::FormatterBase {
 public:
  explicit GuideFormatter(std::size_t wrap_width) : wrap_width_(wrap_width) {}

  // The name and mode that CLI11 passes are ignored; the text depends on the options and the wrap
  // width alone.
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    const std::size_t width = wrap_width_;
    std::string text{core::kTagline};
    text += "\n\nUsage:\n  tessel [OPTIONS] <IMAGE>\n  tessel --check-updates\n  tessel --update\n\n";

    const std::vector<OptionEntry> entries = entries_of(*app);
    // An entry ends with a newline, so the extra one leaves a blank line between entries. The
    // heading is printed where it differs from the previous entry's, which works only because
    // entries_of() keeps sections together.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) text += "\n";
      if (i == 0 || entries[i].heading != entries[i - 1].heading) text += fmt::format("{}:\n", entries[i].heading);
      text += entry(entries[i], width);
    }
    text += "\n";
    text += wrap(after_help(), width);
    text += "\n";
    return text;
  }

 private:
  // One argument: its form on its own line, then the help text and extras indented beneath it.
  static std::string entry(const OptionEntry& option, std::size_t width) {
    // A long-only option is indented by six columns, the width of "  -o, ", so that the long names
    // line up whether or not a short one comes first.
    std::string text = (option.positional || option.short_name != 0 ? "  " : "      ") + usage_form(option) + "\n";
    text += indented(option.help, width, kHelpIndent) + "\n";

    const auto values = option.values;
    // The first value speaks for the whole list: either it has help and the values get a row each,
    // or the names go into one bracket further down.
    const bool values_have_help = !values.empty() && !values.front().help.empty();
    if (values_have_help) {
      text += "\n" + indented("Possible values:", width, kHelpIndent) + "\n";
      std::size_t longest = 0;
      for (const auto& value : values) longest = std::max(longest, value.name.size());
      for (const auto& value : values) {
        // Pads after the colon so that the help texts start in the same column. With a longest
        // name of 7, "- auto: " takes 8 columns and gets 3 spaces, making 11, which is the longest
        // + 4 passed as the lead's width. Names are measured in bytes, so they need to be ASCII.
        const std::string lead = fmt::format("- {}: {:{}}", value.name, "", longest - value.name.size());
        text += indented(value.help, width, kHelpIndent, lead, longest + 4) + "\n";
      }
    }
    // The default and the list of names can both appear, each on its own row. Values already shown
    // with their help are not repeated here.
    std::vector<std::string> brackets;
    if (!option.default_value.empty()) brackets.push_back(fmt::format("[default: {}]", option.default_value));
    if (!values.empty() && !values_have_help) {
      std::string names;
      for (const auto& value : values) names += (names.empty() ? "" : ", ") + std::string(value.name);
      brackets.push_back(fmt::format("[possible values: {}]", names));
    }
    if (!brackets.empty()) {
      text += "\n";
      for (const auto& bracket : brackets) text += indented(bracket, width, kHelpIndent) + "\n";
    }
    return text;
  }

  std::size_t wrap_width_;
};

// The parser's own rendering never wraps wider than this.
constexpr std::size_t kParserWrapWidth = 100;

}  // namespace

std::string form(const CLI::Option& option) { return form(entry_of(option)); }

// Gives "<IMAGE>" for a positional, "--output-dir <DIR>" for an option with a value and
// "--preview" for a flag. Error messages use this form, without the short name.
std::string form(const OptionEntry& option) {
  if (option.positional) return option.value_name;
  std::string text = "--" + option.long_name;
  if (!option.value_name.empty()) text += " " + option.value_name;
  return text;
}

// Puts the short name in front when there is one, as in "-o, --output-dir <DIR>".
std::string usage_form(const OptionEntry& option) {
  if (option.short_name == 0) return form(option);
  return fmt::format("-{}, {}", option.short_name, form(option));
}

// The options keep references to the fields of `values`, so it must outlive any parsing done with
// the returned parser. The deleter is a plain function pointer, which lets callers hold the result
// without the full definition of CLI::App.
std::unique_ptr<CLI::App, void (*)(CLI::App*)> command(RawArguments& values) {
  std::unique_ptr<CLI::App, void (*)(CLI::App*)> app(new CLI::App(std::string(core::kTagline), "tessel"),
                                                     [](CLI::App* doomed) { delete doomed; });
  // Takes away the help flag that CLI11 adds on its own. It is declared again at the end, so help
  // and version come last in their section.
  app->set_help_flag();
  // Used when the parser itself renders help; guide() swaps in a formatter with the width it is
  // given.
  app->formatter(std::make_shared<GuideFormatter>(kParserWrapWidth));

  const auto output = heading_text(Heading::Output);
  const auto processing = heading_text(Heading::ImageProcessing);
  const auto backgrounds = heading_text(Heading::Backgrounds);
  const auto preview = heading_text(Heading::PreviewAndSvg);
  const auto information = heading_text(Heading::Information);

  // A name without dashes makes this the positional argument. It needs no group, since
  // heading_of() recognises it by that.
  app->add_option("IMAGE", values.image,
                  "Source: PNG/JPEG/GIF/WebP/BMP/TIFF or static SVG/SVGZ; raster min 16x16; max 50 MiB")
      ->type_name("<IMAGE>");
  app->add_option("-o,--output-dir", values.output_dir,
                  "Write directly into DIR without adding a subfolder. Relative paths use the current "
                  "working directory. Default: create <name>-zevodons/ beside the source")
      ->group(std::string(output))
      ->type_name("<DIR>");
  // default_str() only sets the text shown as "[default: ...]"; it does not write to `values`, so
  // a change of the real default has to be made in both places.
  app->add_option("--mode", values.mode, "Aspect handling for each target shape; maskable icons always use a safe zone")
      ->group(std::string(processing))
      ->type_name("<MODE>")
      ->default_str("auto");
  app->add_option("--crop-anchor", values.crop_anchor,
                  "Anchor for cropped targets; fitting and maskable safe zones remain centred")
      ->group(std::string(processing))
      ->type_name("<CROP_ANCHOR>")
      ->default_str("center");
  // The range in this text is for the reader only. The upper limit is enforced by check_input() in
  // generate.cpp through kMaxPadding, and the two have to agree.
  app->add_option("--padding", values.padding,
                  "Padding per side: integer 0-40 percent; background fills margins; maskable icons "
                  "ignore it")
      ->group(std::string(processing))
      ->type_name("<PERCENT>")
      ->default_str("0");
  app->add_option("--public-path", values.public_path,
                  "Asset URL prefix, independent of -o: /assets/icons/ or HTTP(S). Default: "
                  "root-relative HTML, sibling-relative manifest/XML")
      ->group(std::string(output))
      ->type_name("<PATH_OR_URL>");
  app->add_option("--background", values.background, "Opaque background for all icons")
      ->group(std::string(backgrounds))
      ->type_name("<#RRGGBB>");
  app->add_option("--apple-background", values.apple_background,
                  "Apple background (overrides --background; otherwise white)")
      ->group(std::string(backgrounds))
      ->type_name("<#RRGGBB>");
  app->add_option("--maskable-background", values.maskable_background,
                  "Maskable background (overrides --background; otherwise transparent)")
      ->group(std::string(backgrounds))
      ->type_name("<#RRGGBB>");
  app->add_flag("--preview", values.preview, "Write zevodon-preview.html for local visual inspection")
      ->group(std::string(preview));
  app->add_flag("--svg-output", values.svg_output,
                "Write a normalised zevodon.svg in addition to raster fallbacks (SVG input only)")
      ->group(std::string(preview));
  app->add_option("--svg-dark-brightness", values.svg_dark_brightness,
                  "Dark-theme brightness, 0.1-4; requires --svg-output (background unchanged)")
      ->group(std::string(preview))
      ->type_name("<FACTOR>");
  app->add_flag("--overwrite", values.overwrite,
                "Replace this run's targets without confirmation; do not delete other files")
      ->group(std::string(output));
  app->add_flag("--update", values.update,
                "Install the latest signed release (macOS Apple Silicon, user-owned direct installs)")
      ->group(std::string(information));
  app->add_flag("--check-updates", values.check_updates,
                "Check for updates without generating files (network access; no installation)")
      ->group(std::string(information));
  app->set_help_flag("-h,--help", "Show this guide")->group(std::string(information));
  app->set_version_flag("-V,--version", version_line(), "Show the version")->group(std::string(information));

  return app;
}

std::vector<OptionEntry> option_table() {
  RawArguments unused;
  // The temporary parser lives until the end of this expression, so it is still there while
  // entries_of() reads the options.
  return entries_of(*command(unused));
}

std::string guide(std::size_t wrap_width) {
  // Declared before the parser so that it is destroyed after it, as the options refer to its
  // fields.
  RawArguments unused;
  auto app = command(unused);
  // Replaces the fixed-width formatter from command(), so the guide follows the width the caller
  // measured.
  app->formatter(std::make_shared<GuideFormatter>(wrap_width));
  return app->help();
}

// The version flag, the version request and the title of the framed guide take their text from
// here, so they agree.
std::string version_line() { return fmt::format("{} {}", build_info::kProgramName, build_info::kVersion); }

}  // namespace tessel::cli::help

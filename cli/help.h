// help.h: the command description handed to the argument parser, and the guide rendered from it.
#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tessel::cli::help {

// What the parser captures, as given on the command line; args turns it into `Cli`.
struct RawArguments {
  std::string image;
  std::string output_dir;
  std::string mode;
  std::string crop_anchor;
  std::string padding;
  std::string public_path;
  std::string background;
  std::string apple_background;
  std::string maskable_background;
  std::string svg_dark_brightness;
  bool preview = false;
  bool svg_output = false;
  bool overwrite = false;
  bool check_updates = false;
  bool update = false;
};

// One possible value of an enumerated option, with its help text (empty when it has none).
struct PossibleValue {
  std::string_view name;
  std::string_view help;
};

inline constexpr PossibleValue kModeValues[] = {
    {"auto", "Crop square icons and fit whole artwork inside rectangular outputs (default)"},
    {"crop", "Centre-crop each icon to its own shape"},
    {"fit", "Fit the whole image inside each shape; margins use the selected background"},
    {"stretch", "Stretch to each shape, ignoring the source aspect ratio"},
};
inline constexpr PossibleValue kCropAnchorValues[] = {
    {"center", ""},   {"top", ""},       {"bottom", ""},      {"left", ""},         {"right", ""},
    {"top-left", ""}, {"top-right", ""}, {"bottom-left", ""}, {"bottom-right", ""},
};

// One argument of the command description, as the guide, the manual page and the shell completions
// show it.
struct OptionEntry {
  std::string_view heading;  // "Arguments", "Output", "Image processing", ...
  bool positional = false;
  char short_name = 0;     // 'o' for -o; 0 when there is none
  std::string long_name;   // "output-dir"; empty for the positional argument
  std::string value_name;  // "<DIR>"; empty for flags
  std::string help;
  std::string default_value;  // empty when none is shown
  std::span<const PossibleValue> values;
};

// A titled block of the guide's closing text ("Examples", "Notes", "Homebrew"): its lines, each
// without the two spaces of indent the guide gives it.
struct GuideBlock {
  std::string_view title;
  std::vector<std::string> lines;
};

// The usage lines the parser's error messages end with.
inline constexpr std::string_view kErrorUsage =
    "Usage: tessel [OPTIONS] <IMAGE>\n       tessel --check-updates\n       tessel --update";

// The complete command description; parsing binds every value into `values`, which must outlive it.
std::unique_ptr<CLI::App, void (*)(CLI::App*)> command(RawArguments& values);

// How an argument is written in usage and messages: "<IMAGE>", "--padding <PERCENT>", "--preview".
std::string form(const CLI::Option& option);
std::string form(const OptionEntry& option);

// The form with the short name in front when there is one: "-o, --output-dir <DIR>".
std::string usage_form(const OptionEntry& option);

// Every argument in the guide's order: by heading, then in display order inside each heading.
std::vector<OptionEntry> option_table();

// The guide's closing blocks, in order.
std::vector<GuideBlock> closing_blocks();

// The long-form guide as plain text, wrapped at `wrap_width` columns (0: no wrapping).
std::string guide(std::size_t wrap_width);

// "tessel 0.98.0"
std::string version_line();

}  // namespace tessel::cli::help

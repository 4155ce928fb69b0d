/*
 * Turns the process arguments into a typed Cli, a request such as help, or a failure text. The
 * tokens are sorted first, then CLI11 parses them into raw strings and flags, and Conversion makes
 * typed values of those and checks which arguments may stand together. Nothing is converted until
 * parsing has succeeded and no unexpected arguments are left over. Helpers inside Conversion
 * return an optional failure text, so an empty optional means success.
 */
#include "args.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <span>

#include "argument_tokens.h"
#include "help.h"

namespace tessel::cli {
namespace {

// The limits are spelled out in both messages: keep this one in step with kMaxPadding, and the
// next with the bounds in parse_brightness.
constexpr std::string_view kPaddingMessage = "Invalid padding: use an integer from 0 to 40 percent";
constexpr std::string_view kBrightnessMessage = "Use a finite brightness factor from 0.1 to 4";
constexpr int kMaxPadding = 40;

std::string failure_text(std::string_view message) {
  return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.", message, help::kErrorUsage);
}

// Turns the captured strings into typed values and checks the relationships between arguments.
class Conversion {
 public:
  // Both arguments are held by reference and must outlive this object.
  Conversion(const CLI::App& app, const help::RawArguments& raw) : app_(app), raw_(raw) {}

  // Values are converted before relationships are checked, so "--update --padding 99" reports the
  // padding and not the conflict.
  std::expected<Cli, std::string> run() {
    Cli cli;
    if (auto failure = convert(cli)) return std::unexpected(*failure);
    if (auto failure = check_relationships()) return std::unexpected(*failure);
    return cli;
  }

 private:
  // CLI11 throws OptionNotFound for a name that was never registered, so the names used in this
  // class must match those set up by help::command.
  const CLI::Option& option(std::string_view name) const { return *app_.get_option(std::string(name)); }
  bool given(std::string_view name) const { return option(name).count() > 0; }
  std::string form(std::string_view name) const { return help::form(option(name)); }

  std::string invalid_value(std::string_view name, std::string_view value, std::string_view message) const {
    return fmt::format("invalid value '{}' for '{}': {}", value, form(name), message);
  }

  // The position in `values` is cast straight to the enum, so each table must list its names in
  // the order of the enumerators: index 2 of kModeValues becomes Fit. Names match exactly,
  // including case.
  template <typename Enum>
  std::optional<std::string> choose(std::string_view name, const std::string& value,
                                    std::span<const help::PossibleValue> values, Enum& target) const {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].name == value) {
        target = static_cast<Enum>(i);
        return std::nullopt;
      }
    }
    std::string names;
    for (const auto& possible : values) names += (names.empty() ? "" : ", ") + std::string(possible.name);
    return fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", value, form(name), names);
  }

  template <typename T, typename Parser>
  std::optional<std::string> value(std::string_view name, const std::string& text, Parser parser,
                                   std::optional<T>& target) const {
    auto parsed = parser(text);
    if (!parsed) return invalid_value(name, text, parsed.error());
    target = std::move(*parsed);
    return std::nullopt;
  }

  // Arguments with a value are touched only when given, which leaves the defaults of Cli in place
  // for the rest.
  std::optional<std::string> convert(Cli& cli) const {
    // An empty value is treated as a missing one, as for any path the system cannot name.
    for (std::string_view name : {"IMAGE", "--output-dir"}) {
      const std::string& text = name == "IMAGE" ? raw_.image : raw_.output_dir;
      if (given(name) && text.empty())
        return fmt::format("a value is required for '{}' but none was supplied", form(name));
    }
    if (given("IMAGE")) cli.input = std::filesystem::path(raw_.image);
    if (given("--output-dir")) cli.output_dir = std::filesystem::path(raw_.output_dir);
    if (given("--mode")) {
      if (auto failure = choose("--mode", raw_.mode, help::kModeValues, cli.mode)) return failure;
    }
    if (given("--crop-anchor")) {
      if (auto failure = choose("--crop-anchor", raw_.crop_anchor, help::kCropAnchorValues, cli.crop_anchor))
        return failure;
    }
    if (given("--padding")) {
      // value() fills an optional, while Cli::padding is a plain number with a default of 0, hence
      // the temporary.
      std::optional<std::uint8_t> padding;
      if (auto failure = value("--padding", raw_.padding, parse_padding, padding)) return failure;
      cli.padding = *padding;
    }
    if (given("--public-path")) {
      if (auto failure = value("--public-path", raw_.public_path, core::PublicPath::parse, cli.public_path))
        return failure;
    }
    // The references let one loop read each raw text and write directly into the matching field of
    // `cli`.
    struct ColourOption {
      std::string_view name;
      const std::string& text;
      std::optional<core::RgbColour>& target;
    };
    const ColourOption colours[] = {{"--background", raw_.background, cli.background},
                                    {"--apple-background", raw_.apple_background, cli.apple_background},
                                    {"--maskable-background", raw_.maskable_background, cli.maskable_background}};
    for (const auto& colour : colours) {
      if (!given(colour.name)) continue;
      if (auto failure = value(colour.name, colour.text, core::RgbColour::parse, colour.target)) return failure;
    }
    if (given("--svg-dark-brightness")) {
      if (auto failure =
              value("--svg-dark-brightness", raw_.svg_dark_brightness, parse_brightness, cli.svg_dark_brightness))
        return failure;
    }
    cli.preview = raw_.preview;
    cli.svg_output = raw_.svg_output;
    cli.overwrite = raw_.overwrite;
    cli.check_updates = raw_.check_updates;
    cli.update = raw_.update;
    return std::nullopt;
  }

  // Always returns a text; the optional only matches what check_relationships returns.
  std::optional<std::string> conflict(std::string_view first, std::string_view second) const {
    return fmt::format("the argument '{}' cannot be used with '{}'", form(first), form(second));
  }

  static std::string missing(std::string_view form) {
    return fmt::format("the following required arguments were not provided:\n  {}", form);
  }

  // Tests whether an argument was typed, not its value: "--mode auto" conflicts with "--update"
  // although auto is the default.
  std::optional<std::string> check_relationships() const {
    // A new option for generating icons belongs in this list, or it would be accepted beside an
    // update flag and raise no conflict.
    static constexpr std::string_view kGeneration[] = {
        "--output-dir",  "--mode",       "--crop-anchor",         "--padding",
        "--public-path", "--background", "--apple-background",    "--maskable-background",
        "--preview",     "--svg-output", "--svg-dark-brightness", "--overwrite"};
    for (std::string_view update_flag : {"--update", "--check-updates"}) {
      if (!given(update_flag)) continue;
      if (given("IMAGE")) return conflict(update_flag, "IMAGE");
      for (std::string_view name : kGeneration) {
        if (given(name)) return conflict(name, update_flag);
      }
    }
    if (given("--update") && given("--check-updates")) return conflict("--update", "--check-updates");
    if (!given("IMAGE") && !given("--update") && !given("--check-updates")) return missing(form("IMAGE"));
    if (given("--svg-dark-brightness") && !given("--svg-output")) return missing(form("--svg-output"));
    return std::nullopt;
  }

  const CLI::App& app_;
  const help::RawArguments& raw_;
};

}  // namespace

// One leading plus sign and leading zeros are accepted, so "+7" and "007" both give 7; an empty
// text, "+" and "-1" are rejected.
std::expected<std::uint8_t, std::string> parse_padding(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const bool all_digits =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!all_digits) return std::unexpected(std::string(kPaddingMessage));
  unsigned value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Stopping inside the loop keeps a long run of digits from overflowing: "999" goes 9, 99, 999
    // and is rejected there, while 41 to 255 pass on to the check against kMaxPadding.
    if (value > 255) return std::unexpected(std::string(kPaddingMessage));
  }
  if (value > kMaxPadding) return std::unexpected(std::string(kPaddingMessage));
  return static_cast<std::uint8_t>(value);
}

std::expected<float, std::string> parse_brightness(std::string_view text) {
  // strtof needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  const char* begin = copy.c_str();
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(begin, &end);
  // strtof also reads hexadecimal floats and skips leading white space; only decimal text is accepted.
  const bool decimal = !copy.empty() && copy.find_first_of(" \t\n\v\f\rxX") == std::string::npos;
  // The end pointer rejects trailing text such as "1.5abc". The finite check is needed for "nan",
  // which would pass both range comparisons; the bounds themselves are allowed.
  if (!decimal || end == begin || *end != '\0' || !std::isfinite(value) || value < 0.1f || value > 4.0f)
    return std::unexpected(std::string(kBrightnessMessage));
  return value;
}

ParseResult parse_arguments(const std::vector<std::string>& arguments) {
  // An empty command line is answered here, before the check that would report IMAGE as missing.
  if (arguments.empty()) return ParserRequest::NoArguments;
  help::RawArguments raw;
  auto app = help::command(raw);
  auto sorted = argument_tokens::sort(*app, arguments);
  if (!sorted) return ParseFailure{failure_text(sorted.error())};
  try {
    // CLI11's parse overload for a vector takes arguments from the back, so they are handed over
    // in reverse.
    std::vector<std::string> reversed(sorted->arguments.rbegin(), sorted->arguments.rend());
    // The help and version exceptions derive from ParseError, so their handlers must stand before
    // the general one, or both requests would be reported as failures.
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return ParserRequest::Help;
  } catch (const CLI::CallForVersion&) {
    return ParserRequest::Version;
  } catch (const CLI::ParseError& error) {
    return ParseFailure{failure_text(error.what())};
  }
  // Left over arguments come last, as with the parser's own: a help or version request still wins.
  if (!sorted->unexpected.empty()) return ParseFailure{failure_text(CLI::ExtrasError(sorted->unexpected).what())};
  // Reads `raw` and the option counts, both of which are filled only once parse has run.
  auto cli = Conversion(*app, raw).run();
  if (!cli) return ParseFailure{failure_text(cli.error())};
  return *cli;
}

}  // namespace tessel::cli

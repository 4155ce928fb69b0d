// args.h: the parsed command line and the parsers of its option values.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/colour.h"
#include "config/public_path.h"

namespace tessel::cli {

enum class CliProcessingMode { Auto, Crop, Fit, Stretch };
enum class CliCropAnchor { Center, Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight };

struct Cli {
  std::optional<std::filesystem::path> input;
  std::optional<std::filesystem::path> output_dir;
  CliProcessingMode mode = CliProcessingMode::Auto;
  CliCropAnchor crop_anchor = CliCropAnchor::Center;
  std::uint8_t padding = 0;
  std::optional<core::PublicPath> public_path;
  std::optional<core::RgbColour> background;
  std::optional<core::RgbColour> apple_background;
  std::optional<core::RgbColour> maskable_background;
  bool preview = false;
  bool svg_output = false;
  std::optional<float> svg_dark_brightness;
  bool overwrite = false;
  bool check_updates = false;
  bool update = false;
};

// What the parser answers instead of a `Cli`.
enum class ParserRequest { Help, Version, NoArguments };
struct ParseFailure {
  std::string message;  // the parser's own text, starting with "error: "
};
using ParseResult = std::variant<Cli, ParserRequest, ParseFailure>;

// `arguments` are the process arguments after the executable path.
ParseResult parse_arguments(const std::vector<std::string>& arguments);

// Value parsers; on failure, the message shown for the rejected value.
std::expected<std::uint8_t, std::string> parse_padding(std::string_view text);
std::expected<float, std::string> parse_brightness(std::string_view text);

}  // namespace tessel::cli

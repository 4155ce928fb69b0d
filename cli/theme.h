// theme.h: the terminal kit's glyphs and colours, one process-wide theme behind a reader-writer lock.
#pragma once
#include <fmt/color.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessel::cli {

struct Symbol {
  std::string glyph;
  fmt::terminal_color colour;
};

// The kit's defaults; a program replaces what it wants to look different.
struct Theme {
  Symbol info{"•", fmt::terminal_color::blue};
  Symbol warning{"▲", fmt::terminal_color::yellow};
  Symbol error{"✕", fmt::terminal_color::red};
  std::string rail_start = "┌";
  std::string rail = "│";
  std::string rail_end = "└";
  fmt::terminal_color rail_colour = fmt::terminal_color::bright_black;
  fmt::terminal_color failure_colour = fmt::terminal_color::red;
  // The frames of a running spinner followed by the frame of a finished one.
  std::vector<std::string> spinner_frames = {"◒", "◐", "◓", "◑"};
  fmt::terminal_color spinner_colour = fmt::terminal_color::magenta;
};

void set_theme(Theme theme);
Theme current_theme();

// The text in the colour when colour is enabled, else the text as it is.
std::string paint(std::string_view text, fmt::terminal_color colour, bool colour_enabled);

}  // namespace tessel::cli

// text_wrap.h: word wrapping by display columns for the guide and the reporter.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tessel::cli {

// Display columns of UTF-8 text, one per code point.
std::size_t columns(std::string_view text);

// Wraps one line at spaces so that no line exceeds `width` columns where a break allows it;
// the first line is indented by `first_indent` spaces, the others by `rest_indent`. The line's own
// leading spaces and the spacing between words are kept; the spaces at a break are dropped.
// A width of 0 means no wrapping.
std::string wrap(std::string_view line, std::size_t width, std::size_t first_indent, std::size_t rest_indent);

// Wraps every line of `text` separately, continuing each under its own leading spaces.
std::string wrap_lines(std::string_view text, std::size_t width);

}  // namespace tessel::cli

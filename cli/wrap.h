// wrap.h: word wrapping of message text to a column count.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tessel::cli {

// Wraps each line of `text` (split at line feeds) to `width` columns and joins the rows with line
// feeds. Breaks fall at spaces, which are dropped there; a word wider than the width is cut. Trailing
// spaces are removed; a line's own indentation is kept on its first row. Every code point counts as
// one column. A width of 0 leaves the text as it is.
std::string wrap(std::string_view text, std::size_t width);

}  // namespace tessel::cli

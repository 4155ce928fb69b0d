// man_page.h: the manual page, drawn from the command description that the guide is drawn from.
#pragma once
#include <string>
#include <string_view>

namespace tessel::cli::man_page {

// The whole page in roff with the man macros, for section 1.
std::string render();

// `text` as roff prose: backslashes, hyphens and characters outside ASCII escaped, and a line that
// would start with a control character made literal.
std::string escape(std::string_view text);

}  // namespace tessel::cli::man_page

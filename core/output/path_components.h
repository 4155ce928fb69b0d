// path_components.h: a path's names the way the file system reads them, for comparing paths and
// link targets by text.
#pragma once
#include <string_view>
#include <vector>

namespace tessel::core {

// Repeated and trailing slashes and "." components carry no meaning; ".." does and is kept.
struct PathComponents {
  bool absolute = false;
  std::vector<std::string_view> names;

  friend bool operator==(const PathComponents&, const PathComponents&) = default;
};

// Appends the names of `text` to `names`; the views point into `text`.
void append_path_names(std::string_view text, std::vector<std::string_view>& names);

PathComponents path_components(std::string_view text);

}  // namespace tessel::core

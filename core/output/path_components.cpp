/*
 * Splits path text at its slashes without asking the file system: "/a//./b/" gives absolute with
 * the names a and b.
 */
#include "output/path_components.h"

namespace tessel::core {

void append_path_names(std::string_view text, std::vector<std::string_view>& names) {
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view name = text.substr(0, slash);
    if (!name.empty() && name != ".") names.push_back(name);
    // Without this exit, npos + 1 would wrap to 0, remove nothing and repeat the last name
    // forever.
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
}

PathComponents path_components(std::string_view text) {
  PathComponents components;
  components.absolute = text.starts_with('/');
  append_path_names(text, components.names);
  return components;
}

}  // namespace tessel::core

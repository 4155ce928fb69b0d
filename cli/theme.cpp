/*
 * Keeps one shared theme that readers copy out under the lock, so a later replacement does not
 * alter a copy already taken.
 */
#include "theme.h"

#include <mutex>
#include <shared_mutex>

namespace tessel::cli {
namespace {

std::shared_mutex theme_lock;

// Call with theme_lock held, because the reference leads to the shared object.
Theme& process_theme() {
  static Theme theme;
  return theme;
}

}  // namespace

void set_theme(Theme theme) {
  std::unique_lock lock(theme_lock);
  process_theme() = std::move(theme);
}

Theme current_theme() {
  std::shared_lock lock(theme_lock);
  return process_theme();
}

std::string paint(std::string_view text, fmt::terminal_color colour, bool colour_enabled) {
  if (!colour_enabled) return std::string(text);
  return fmt::format(fmt::fg(colour), "{}", text);
}

}  // namespace tessel::cli

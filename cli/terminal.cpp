/*
 * Backs the terminal seam with the real process and builds the colour and width policies on top of
 * it. Those policies ask only the Terminal they are given, so they follow whatever functions it
 * holds, while write_to works directly on a descriptor.
 */
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace tessel::cli {
namespace {

int descriptor(Stream stream) { return stream == Stream::StandardOutput ? STDOUT_FILENO : STDERR_FILENO; }

Terminal make_system_terminal() {
  return Terminal{
      .variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
      },
      .is_terminal = [](Stream stream) { return ::isatty(descriptor(stream)) == 1; },
      .window_size =
          [](Stream stream) {
            struct winsize size{};
            // A failed query leaves the zeroed size, which callers read as "unknown".
            (void)::ioctl(descriptor(stream), TIOCGWINSZ, &size);
            return WindowSize{.rows = size.ws_row, .columns = size.ws_col};
          },
      .now = [] { return std::chrono::steady_clock::now(); },
      .write_error =
          [](std::string_view bytes) {
            // One mutex for the process, shared even by copies of the Terminal, so whole messages
            // stay intact although write_to may need several system calls.
            static std::mutex error_stream;
            std::lock_guard lock(error_stream);
            return write_to(STDERR_FILENO, bytes);
          },
  };
}

}  // namespace

const Terminal& system_terminal() {
  static const Terminal terminal = make_system_terminal();
  return terminal;
}

WriteResult write_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // A short write leaves the rest for the next pass: 10 of 25 bytes written leaves 15.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

bool colour_enabled(const Terminal& terminal, Stream stream) {
  // Tested first, so it overrides both a pipe and NO_COLOR. An empty value differs from "0" and
  // therefore forces colour too.
  if (auto force = terminal.variable("CLICOLOR_FORCE"); force && *force != "0") return true;
  if (!terminal.is_terminal(stream)) return false;
  if (terminal.variable("NO_COLOR")) return false;
  auto term = terminal.variable("TERM");
  if (!term || *term == "dumb") return false;
  auto clicolor = terminal.variable("CLICOLOR");
  return !clicolor || *clicolor != "0";
}

std::size_t columns(const Terminal& terminal, Stream stream) {
  const WindowSize size = terminal.window_size(stream);
  // Both numbers must be nonzero: 0 rows with 120 columns still gives 80.
  return size.rows != 0 && size.columns != 0 ? size.columns : 80;
}

}  // namespace tessel::cli

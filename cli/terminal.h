// terminal.h: the one seam through which the reporter meets the process's terminal: environment
// variables, terminal detection, window size, the clock and the standard error stream.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tessel::cli {

using WriteResult = std::expected<void, std::error_code>;

enum class Stream { StandardOutput, StandardError };

// A window size the terminal could not report is 0 rows and 0 columns.
struct WindowSize {
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
};

// Every member may be called from the spinner's ticker thread as well as the caller's.
struct Terminal {
  std::function<std::optional<std::string>(const char* name)> variable;
  std::function<bool(Stream)> is_terminal;
  std::function<WindowSize(Stream)> window_size;
  std::function<std::chrono::steady_clock::time_point()> now;
  // Writes all of `bytes` to standard error as one unit, never interleaved with another call.
  std::function<WriteResult(std::string_view bytes)> write_error;
};

// The process's own environment, terminals and standard error.
const Terminal& system_terminal();

// Writes all of `bytes` to the file descriptor, resuming after interruptions and partial writes.
WriteResult write_to(int fd, std::string_view bytes);

// Whether colour codes may be written to the stream: the stream is a terminal, NO_COLOR is unset,
// TERM is set and not "dumb" and CLICOLOR is not "0"; or CLICOLOR_FORCE is set to anything but "0".
bool colour_enabled(const Terminal& terminal, Stream stream);

// The stream's column count when its window size is fully known, else 80.
std::size_t columns(const Terminal& terminal, Stream stream);

}  // namespace tessel::cli

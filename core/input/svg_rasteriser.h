// svg_rasteriser.h: SVG documents drawn in a child process that the operating system holds to a
// budget of CPU time and memory, and that is killed at a deadline. The renderer cannot be cancelled,
// and a few hundred bytes of SVG can ask it for hours of work or gigabytes of memory.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/svg_tree.h"

namespace tessel::core::svg_rasteriser {

struct Limits {
  // CPU time of the child, enforced by the system: past it the child is stopped.
  std::chrono::seconds cpu;
  // The child's address space (Linux) or data size (macOS, where the address space limit is not
  // enforced); 0 sets none.
  std::uint64_t memory_bytes;
  // Time after which the child is killed whatever it is doing, waiting included.
  std::chrono::milliseconds wall;
};

// Every known bomb stops inside half a minute of CPU, and the child's memory together with the
// parent's (the canvas it receives into, at most 128 MiB) stays under a gigabyte. The address space
// covers the libraries, thread stacks and allocator arenas of the process, about 150 MiB before
// any drawing; a 32-megapixel canvas, the largest drawn, needs about 400 MiB in all. The deadline
// is a backstop for a child that stops making progress without using CPU, set far above the CPU
// limit so that a loaded machine does not trip it.
inline constexpr Limits kDefaultLimits{
    .cpu = std::chrono::seconds(20), .memory_bytes = std::uint64_t{768} << 20, .wall = std::chrono::seconds(90)};

// AddressSanitizer reserves terabytes of address space for its shadow memory, so an instrumented
// child sets no memory limit and is held by its CPU time and the deadline alone.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryLimitHeld = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kMemoryLimitHeld = false;
#else
inline constexpr bool kMemoryLimitHeld = true;
#endif
#else
inline constexpr bool kMemoryLimitHeld = true;
#endif

// How the renderer is started: by default this very program, which answers in serve_request.
struct Launch {
  std::filesystem::path executable;    // empty: the running executable
  std::vector<std::string> arguments;  // after the program name
  Limits limits = kDefaultLimits;
};

enum class Failure { TimeLimit, MemoryLimit, RendererFailed };

// "time limit exceeded", "memory limit exceeded" or "renderer failed".
std::string_view reason(Failure failure);

// The document (cleaned SVG text) drawn by a child onto a transparent width × height canvas, exactly
// as SvgTree::draw draws it. The pixels come back through a pipe and count only when the child
// exits normally after sending exactly width × height words.
std::expected<PremultipliedCanvas, Failure> rasterise(std::string_view document, std::uint32_t width,
                                                      std::uint32_t height, const Launch& launch = {});

// When this process was started as a renderer child, serves its one request and returns the exit
// status for main; nothing otherwise. Called first thing in main, before any thread starts.
std::optional<int> serve_request();

}  // namespace tessel::core::svg_rasteriser

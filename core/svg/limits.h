// limits.h: the CPU time and memory the renderer child may use, as both sides work them out.
#pragma once
#include <chrono>
#include <cstdint>
#include <string_view>

namespace tessel::core::svg_rasteriser {

struct Limits {
  // CPU time of the child, enforced by the system: past it the child is stopped.
  std::chrono::seconds cpu;
  // The child's address space (Linux) or data size (macOS, where the address space limit is not
  // enforced); 0 sets none.
  std::uint64_t memory_bytes;
  // How long the child may go without using any CPU time or moving a byte before it is taken for
  // stuck and killed. Work is bounded by the CPU limit alone; this only catches a child that waits on
  // something forever, so it is set far above any wait a loaded machine imposes on a runnable process.
  std::chrono::milliseconds stall;
};

// Every known bomb stops inside half a minute of CPU, and the child's memory together with the
// parent's (the canvas it receives into, at most 128 MiB) stays under a gigabyte. The address space
// covers the libraries, thread stacks and allocator arenas of the process, about 150 MiB before
// any drawing; a 32-megapixel canvas, the largest drawn, needs about 400 MiB in all.
inline constexpr Limits kDefaultLimits{
    .cpu = std::chrono::seconds(20), .memory_bytes = std::uint64_t{768} << 20, .stall = std::chrono::seconds(60)};

// AddressSanitizer reserves terabytes of address space for its shadow memory, so an instrumented
// child sets no memory limit and is held by its CPU time alone.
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

// `wanted` lowered to the hard limits this process holds, which its child inherits and may not
// exceed: an administrator's limit is never raised, whoever runs the program. A memory limit of 0
// (none wanted) takes the inherited one.
Limits within_inherited(const Limits& wanted);

// Holds this process to `limits` (already within the inherited ones, so this never needs a
// privilege) and turns core files off. The soft CPU limit sends SIGXCPU; the hard one, a second later
// where the inherited limit leaves room, kills a process that ignored it.
bool hold_this_process_to(const Limits& limits);

// What the allocators of the renderer's libraries print before they abort, and what the drawing
// library reports when a surface cannot be had.
bool reports_allocation_failure(std::string_view text);

}  // namespace tessel::core::svg_rasteriser

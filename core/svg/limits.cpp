/*
 * Lowers wanted CPU and memory limits to the hard limits in force, applies limits to the calling
 * process, and spots allocation failures in error text. The parent's render() lowers the limits
 * before it starts the child, and its judge() searches the child's error output.
 */
#include "svg/limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace tessel::core::svg_rasteriser {
namespace {

// The resource that holds the child's memory: the address space is not enforced on macOS.
#if defined(__APPLE__)
constexpr int kMemoryResource = RLIMIT_DATA;
#else
constexpr int kMemoryResource = RLIMIT_AS;
#endif

rlim_t hard_limit(int resource) {
  rlimit limit{};
  // A failed query counts as no limit, so the wanted value stands.
  if (::getrlimit(resource, &limit) != 0) return RLIM_INFINITY;
  return limit.rlim_max;
}

}  // namespace

Limits within_inherited(const Limits& wanted) {
  Limits limits = wanted;
  const rlim_t cpu = hard_limit(RLIMIT_CPU);
  if (cpu != RLIM_INFINITY && static_cast<std::uint64_t>(cpu) < static_cast<std::uint64_t>(limits.cpu.count()))
    limits.cpu = std::chrono::seconds(cpu);
  const rlim_t memory = hard_limit(kMemoryResource);
  // With 768 MiB wanted and a hard limit of 512 MiB this gives 512 MiB, a difference render()
  // notes as `lowered`.
  if (memory != RLIM_INFINITY && (limits.memory_bytes == 0 || memory < limits.memory_bytes))
    limits.memory_bytes = memory;
  return limits;
}

bool hold_this_process_to(const Limits& limits) {
  const auto set = [](int resource, rlim_t soft, rlim_t hard) {
    // Only the hard value is clamped; a soft value above it makes setrlimit fail. With 20 s wanted
    // and 20 s inherited, the pair 20/21 becomes 20/20.
    const rlimit limit{soft, std::min(hard, hard_limit(resource))};
    return ::setrlimit(resource, &limit) == 0;
  };
  const auto cpu = static_cast<rlim_t>(limits.cpu.count());
  if (!set(RLIMIT_CORE, 0, 0) || !set(RLIMIT_CPU, cpu, cpu + 1)) return false;
  if (limits.memory_bytes == 0 || !kMemoryLimitHeld) return true;
  return set(kMemoryResource, limits.memory_bytes, limits.memory_bytes);
}

bool reports_allocation_failure(std::string_view text) {
  return text.find("memory allocation of") != std::string_view::npos ||
         text.find("failed to allocate") != std::string_view::npos ||
         text.find("out of memory") != std::string_view::npos || text.find("NoMemory") != std::string_view::npos;
}

}  // namespace tessel::core::svg_rasteriser

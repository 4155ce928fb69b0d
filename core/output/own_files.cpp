#include "output/own_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace tessel::core::own_files {
namespace {

// Far more than the files a run has at once: one per worker writing, and a probe.
constexpr std::size_t kSlots = 1024;
// Every name this program gives its own files is far shorter.
constexpr std::size_t kLongestName = 127;

enum State : int { kFree, kFilling, kHeld };

struct Slot {
  std::atomic<int> state{kFree};
  int dir_fd = -1;
  std::array<char, kLongestName + 1> name{};
};

// Lock-free atomics only, so that a signal handler may read them.
static_assert(std::atomic<int>::is_always_lock_free);
std::array<Slot, kSlots> slots;

}  // namespace

Held::Held(int dir_fd, std::string_view name) noexcept : slot_(-1) {
  if (name.size() > kLongestName) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    slots[i].dir_fd = dir_fd;
    std::memcpy(slots[i].name.data(), name.data(), name.size());
    slots[i].name[name.size()] = '\0';
    slots[i].state.store(kHeld, std::memory_order_release);
    slot_ = static_cast<std::ptrdiff_t>(i);
    return;
  }
}

Held::~Held() {
  if (slot_ >= 0) slots[static_cast<std::size_t>(slot_)].state.store(kFree, std::memory_order_release);
}

void remove_all() noexcept {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kHeld) ::unlinkat(slot.dir_fd, slot.name.data(), 0);
  }
}

}  // namespace tessel::core::own_files

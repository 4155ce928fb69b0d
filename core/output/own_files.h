// own_files.h: the named temporary and probe files this process has in the output directory right
// now, so that a run stopped by a signal can remove them before it ends.
#pragma once
#include <cstddef>
#include <string_view>

namespace tessel::core::own_files {

// A file name held on the list from construction to destruction. Hold it from before the file is
// created until after it is renamed or removed: removing a name that is not there does no harm, a
// file left behind does.
class Held {
 public:
  Held(int dir_fd, std::string_view name) noexcept;
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  std::ptrdiff_t slot_;
};

// Removes every file on the list. Async-signal-safe: a signal handler may call it from any thread
// while other threads go on.
void remove_all() noexcept;

}  // namespace tessel::core::own_files

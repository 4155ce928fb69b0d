// fake_terminal.h: a terminal for tests, with chosen variables, sizes and clock, written into memory.
#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "terminal.h"

namespace tessel::cli::testing {

// Backs a Terminal whose functions look at this object on each call, so a test may change
// variables and stream states after handing out the seam. The mutex covers the recorded writes,
// the planned failure and the frozen clock, but not `variables` or the two streams; set those
// while no other thread uses the seam.
class FakeTerminal {
 public:
  struct StreamState {
    bool terminal = true;
    WindowSize size{.rows = 24, .columns = 80};
  };

  // A capable 80-column terminal with TERM=xterm-256color on both streams and a running clock.
  FakeTerminal() {
    // An absent name gives nullopt, a name set to "" gives an empty string, so tests can tell the
    // two apart.
    seam_.variable = [this](const char* name) -> std::optional<std::string> {
      auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
    seam_.is_terminal = [this](Stream stream) { return state(stream).terminal; };
    seam_.window_size = [this](Stream stream) { return state(stream).size; };
    seam_.now = [this] {
      std::lock_guard lock(mutex_);
      return frozen_at_ ? *frozen_at_ : std::chrono::steady_clock::now();
    };
    seam_.write_error = [this](std::string_view bytes) -> WriteResult {
      std::lock_guard lock(mutex_);
      // Stored and failed writes both count towards the index. With index 2, two writes are stored
      // and the third sees 2 + 0 >= 2 and fails; its bytes are not recorded.
      if (fail_from_ && writes_.size() + failed_ >= *fail_from_) {
        ++failed_;
        return std::unexpected(failure_);
      }
      writes_.emplace_back(bytes);
      return {};
    };
  }
  // The lambdas in seam_ hold `this`, so a copy would go on reading and writing the object it was
  // copied from.
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  const Terminal& seam() const { return seam_; }

  std::map<std::string, std::string> variables{{"TERM", "xterm-256color"}};
  StreamState error_stream;
  StreamState output_stream;

  // Every write from the `index`-th on (counting from 0) fails with `error`.
  void fail_writes_from(std::size_t index, std::error_code error) {
    std::lock_guard lock(mutex_);
    fail_from_ = index;
    failure_ = error;
  }

  void freeze_clock() {
    std::lock_guard lock(mutex_);
    frozen_at_ = std::chrono::steady_clock::now();
  }
  // Call freeze_clock() first, as there is no stored time to move before that.
  void advance_clock(std::chrono::milliseconds step) {
    std::lock_guard lock(mutex_);
    *frozen_at_ += step;
  }

  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // Takes its copy through writes(), which locks; locking here as well would deadlock, since
  // std::mutex is not recursive.
  std::string written() const {
    std::string all;
    for (const auto& bytes : writes()) all += bytes;
    return all;
  }

 private:
  const StreamState& state(Stream stream) const {
    return stream == Stream::StandardError ? error_stream : output_stream;
  }

  Terminal seam_;
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
  std::optional<std::size_t> fail_from_;
  std::size_t failed_ = 0;
  std::error_code failure_;
  std::optional<std::chrono::steady_clock::time_point> frozen_at_;
};

}  // namespace tessel::cli::testing

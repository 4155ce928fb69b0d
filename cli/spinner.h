// spinner.h: a one-line activity indicator on standard error, turned by a background ticker.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "terminal.h"
#include "theme.h"

namespace tessel::cli {

class Spinner {
 public:
  static constexpr std::chrono::milliseconds kTick{100};
  // Redraws, whether from the ticker or from new messages, come at most 20 times a second.
  static constexpr std::chrono::milliseconds kMinRedrawInterval{50};

  // Draws the first frame and `message` at once, then starts the ticker. `terminal` must outlive it.
  Spinner(const Terminal& terminal, const Theme& theme, bool colour_enabled, std::string message);
  // Stops the ticker and erases every line the spinner drew; the cursor ends where the spinner began.
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Replaces the whole message; callable from any thread. Lines after the first are drawn on the rail.
  void set_message(std::string message);

 private:
  void run_ticker();
  void draw_if_due();
  void append_erase(std::string& bytes) const;

  const Terminal& terminal_;
  std::vector<std::string> frames_;  // painted; the theme's finished frame is left out, it is never shown
  std::string rail_;                 // painted

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string message_;
  std::size_t frame_ = 0;
  std::size_t drawn_lines_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_draw_;
  bool stopped_ = false;
  std::thread ticker_;
};

}  // namespace tessel::cli

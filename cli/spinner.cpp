/*
 * Redraws a block of one or more lines in place, driven by both the ticker thread and set_message,
 * which share the message, frame and drawn line count under one mutex. Each redraw is a single
 * write that erases the previous block and then draws the new one, so the stored line count must
 * match what is on screen.
 */
#include "spinner.h"

namespace tessel::cli {
namespace {

constexpr std::string_view kEraseLine = "\r\x1b[2K";
constexpr std::string_view kCursorUp = "\x1b[1A";

}  // namespace

Spinner::Spinner(const Terminal& terminal, const Theme& theme, bool colour_enabled, std::string message)
    : terminal_(terminal), rail_(paint(theme.rail, theme.rail_colour, colour_enabled)), message_(std::move(message)) {
  // Stops before the last entry: four theme frames give three here. A theme needs at least two,
  // since drawing indexes the list unchecked.
  for (std::size_t i = 0; i + 1 < theme.spinner_frames.size(); ++i) {
    frames_.push_back(paint(theme.spinner_frames[i], theme.spinner_colour, colour_enabled));
  }
  {
    std::lock_guard lock(mutex_);
    draw_if_due();
  }
  ticker_ = std::thread([this] { run_ticker(); });
}

Spinner::~Spinner() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the ticker cannot miss the wake-up between testing the flag and going
    // to sleep.
    stopped_ = true;
  }
  wake_.notify_all();
  ticker_.join();
  std::string bytes;
  append_erase(bytes);
  if (!bytes.empty()) (void)terminal_.write_error(bytes);
}

void Spinner::set_message(std::string message) {
  std::lock_guard lock(mutex_);
  message_ = std::move(message);
  draw_if_due();
}

void Spinner::run_ticker() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kTick, [this] { return stopped_; })) {
    frame_ = (frame_ + 1) % frames_.size();
    draw_if_due();
  }
}

// Called with mutex_ held. A skipped redraw is not lost: the next tick draws the current state.
void Spinner::draw_if_due() {
  const auto now = terminal_.now();
  if (last_draw_ && now - *last_draw_ < kMinRedrawInterval) return;
  last_draw_ = now;

  std::string bytes;
  append_erase(bytes);
  bytes += frames_[frame_];
  bytes += "  ";
  std::string_view rest = message_;
  drawn_lines_ = 1;
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    bytes += rest.substr(0, end);
    bytes += '\n';
    bytes += rail_;
    bytes += "  ";
    rest.remove_prefix(end + 1);
    ++drawn_lines_;
  }
  bytes += rest;
  // A spinner that cannot be drawn is simply not shown.
  (void)terminal_.write_error(bytes);
}

void Spinner::append_erase(std::string& bytes) const {
  if (drawn_lines_ == 0) return;
  // The cursor rests on the last line, so three drawn lines take two erase-and-move-up steps, then
  // the final erase on the first.
  for (std::size_t line = 1; line < drawn_lines_; ++line) {
    bytes += kEraseLine;
    bytes += kCursorUp;
  }
  bytes += kEraseLine;
}

}  // namespace tessel::cli

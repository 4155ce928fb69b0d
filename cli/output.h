// output.h: the reporter, the single path by which the program talks to the user while it works,
// and the small text helpers every message uses.
//
// Two presentations, chosen once per process: styled (a rail of box-drawing glyphs with coloured
// symbols and a spinner) and plain (one unadorned line per message, for pipes, files, CI and dumb or
// narrow terminals). Everything goes to standard error; a broken pipe counts as a successful write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "terminal.h"

namespace tessel::cli {

// The handle of a running progress display, owned by the caller. Dropping it stops the spinner and
// erases its line, so the next output starts where the spinner was; in the plain presentation it
// never writes anything.
class Progress {
 public:
  struct Counters {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };

  Progress(Progress&&) noexcept;
  Progress& operator=(Progress&&) noexcept;
  ~Progress();

  // One progress event: `event` runs with the counters locked, may change them, and returns the
  // spinner's new message. The lock is held for the whole event, so with several threads reporting
  // at once the message always matches the counts. Without a spinner the event is not run at all.
  void update(const std::function<std::string(Counters&)>& event);

 private:
  friend class Output;
  struct State;
  explicit Progress(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Output {
 public:
  // The reporter of this process: styled when standard error supports it.
  static Output create();
  // The same choice made against `terminal`, which must outlive every copy of the result.
  static Output create(const Terminal& terminal);

  bool styled() const { return styled_; }

  // Opens the report: a blank line, then (styled) the title line, the rail and the tagline.
  WriteResult begin() const;
  // A message, word-wrapped when standard error is a terminal. Texts may hold line feeds; pass
  // user-controlled parts through literal() first. Plain warnings and errors carry "WARN: " and
  // "ERROR: " on their first line.
  WriteResult info(std::string_view text) const;
  WriteResult warning(std::string_view text) const;
  WriteResult error(std::string_view text) const;
  // Closes the report with `message` (red when `failed` and styled) and a blank line.
  WriteResult finish(std::string_view message, bool failed) const;
  // Starts a spinner showing `label` (styled only).
  Progress progress(std::string_view label) const;

 private:
  enum class Kind { Info, Warning, Error };
  Output(const Terminal& terminal, bool styled, bool colour);
  WriteResult write_message(Kind kind, std::string_view text) const;
  WriteResult write(std::string_view bytes) const;

  const Terminal* terminal_;
  bool styled_;
  bool colour_;  // the error stream's colour policy, decided with the presentation
};

// Whether a stream may get the styled presentation: it is a terminal, TERM is set and not "dumb",
// CI is unset, and the terminal is not 1 to 39 columns wide.
bool supports_style(Stream stream, bool is_terminal, const Terminal& terminal = system_terminal());

// The width for help text on a stream: 100 when it is not a terminal; else its column count capped
// at 100 when rows and columns are both known, otherwise 80.
std::size_t guide_width(Stream stream, const Terminal& terminal = system_terminal());

// The file names of `paths`, sorted by their bytes, at most four, then " and {n} more".
std::string names(const std::vector<std::filesystem::path>& paths);

// `text` with every control character made visible (\t, \n, \r, \u{hex}) and invalid UTF-8 replaced
// by U+FFFD, so that no text shown to the user can move the cursor or start an escape sequence.
std::string literal(std::string_view text);

}  // namespace tessel::cli

/*
 * Formats the program's messages for standard error, either styled with a rail and symbols or
 * plain. Output::create makes that choice once, and the later calls follow it. In a styled run
 * begin() opens the rail, messages continue it and finish() closes it, so they belong in that
 * order. Output's own text goes through write(), and a method that writes several pieces stops at
 * the first failure and returns it. The free functions at the end measure the terminal and make
 * file names printable.
 */
#include "output.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "build_info.h"
#include "file_name.h"
#include "spinner.h"
#include "tagline.h"
#include "theme.h"
#include "utf8.h"
#include "wrap.h"

namespace tessel::cli {
namespace {

constexpr std::size_t kStyledIndent = 3;  // a symbol or rail glyph and its two spaces
constexpr std::size_t kMaxListedNames = 4;

Theme program_theme() {
  Theme theme;
  theme.info = {"◇", fmt::terminal_color::cyan};
  theme.warning = {"!", fmt::terminal_color::yellow};
  theme.error = {"×", fmt::terminal_color::red};
  return theme;
}

// Wrapping to a width no wider than the indent would leave no room for text, so none is done.
std::string wrap_indented(std::string_view text, std::size_t width, std::size_t indent) {
  // Both numbers are unsigned, so the test also keeps the subtraction from wrapping round to a
  // huge width. With 80 columns and an indent of 3, text wraps at 77.
  return width > indent ? wrap(text, width - indent) : std::string(text);
}

// Calls `line` with each line of `text` and whether it is the first.
template <class LineFn>
void for_each_line(std::string_view text, LineFn line) {
  bool first = true;
  while (true) {
    const std::size_t end = text.find('\n');
    // Empty text still gives one call, and text ending in a newline gives a last call with an
    // empty line.
    line(text.substr(0, end), first);
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
    first = false;
  }
}

void append_escaped_control(std::string& out, unsigned code_point) {
  switch (code_point) {
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    default: out += fmt::format("\\u{{{:x}}}", code_point);
  }
}

// The last component of `path`, ignoring separators and "." steps at the end; nothing for a root,
// ".", or a path ending in "..".
std::optional<std::string_view> file_name(const std::filesystem::path& path) {
  // A view into `path`, shortened from the end: "a/b/./" loses "/", then "/.", and leaves "a/b".
  std::string_view text = path.native();
  while (text.ends_with('/') || text.ends_with("/.")) text.remove_suffix(text.ends_with('/') ? 1 : 2);
  return core::normal_file_name(text);
}

}  // namespace

// Shared by all updates of one Progress. The mutex guards the counters and the order of messages;
// the spinner is null when output is plain.
struct Progress::State {
  std::mutex mutex;
  Counters counters;
  std::unique_ptr<Spinner> spinner;
};

Progress::Progress(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The move operations and destructor are defaulted here, after State is defined, because
// unique_ptr needs the complete type to delete it.
Progress::Progress(Progress&&) noexcept = default;
Progress& Progress::operator=(Progress&&) noexcept = default;
Progress::~Progress() = default;

void Progress::update(const std::function<std::string(Counters&)>& event) {
  // Without a spinner, or after a move has emptied state_, the event is not run at all, so its
  // counters do not advance. Otherwise it runs with the mutex held and must not call update() on
  // the same Progress, which would lock it twice.
  if (!state_ || !state_->spinner) return;
  std::lock_guard lock(state_->mutex);
  state_->spinner->set_message(event(state_->counters));
}

// Keeps a pointer to the terminal, which must outlive the Output.
Output::Output(const Terminal& terminal, bool styled, bool colour)
    : terminal_(&terminal), styled_(styled), colour_(colour) {}

Output Output::create() { return create(system_terminal()); }

Output Output::create(const Terminal& terminal) {
  const bool styled = supports_style(Stream::StandardError, terminal.is_terminal(Stream::StandardError), terminal);
  if (!styled) return Output(terminal, false, false);
  // The theme is shared through set_theme and current_theme, so it has to be in place before the
  // first styled message.
  set_theme(program_theme());
  return Output(terminal, true, colour_enabled(terminal, Stream::StandardError));
}

WriteResult Output::write(std::string_view bytes) const {
  auto written = terminal_->write_error(bytes);
  // A reader that has closed the pipe counts as success, so the program's work goes on without its
  // messages; other errors reach the caller.
  if (!written && written.error() == std::errc::broken_pipe) return {};
  return written;
}

WriteResult Output::begin() const {
  if (auto written = write("\n"); !written) return written;
  if (!styled_) return {};
  const Theme theme = current_theme();
  const std::string opening =
      fmt::format("{}  {} {}\n{}\n", paint(theme.rail_start, theme.rail_colour, colour_), build_info::kProgramName,
                  build_info::kVersion, paint(theme.rail, theme.rail_colour, colour_));
  if (auto written = write(opening); !written) return written;
  return info(core::kTagline);
}

WriteResult Output::info(std::string_view text) const { return write_message(Kind::Info, text); }
WriteResult Output::warning(std::string_view text) const { return write_message(Kind::Warning, text); }
WriteResult Output::error(std::string_view text) const { return write_message(Kind::Error, text); }

WriteResult Output::write_message(Kind kind, std::string_view text) const {
  // Indexed by the value of Kind, so its enumerators must keep the order Info, Warning, Error,
  // starting at zero.
  static constexpr std::string_view kPlainPrefixes[] = {"", "WARN: ", "ERROR: "};
  const std::string_view prefix = kPlainPrefixes[static_cast<int>(kind)];
  // The room taken on the first line: a plain warning on 80 columns wraps at 74, since "WARN: "
  // takes 6. Output that is not a terminal is left unwrapped.
  const std::size_t indent = styled_ ? kStyledIndent : prefix.size();
  const std::string body = terminal_->is_terminal(Stream::StandardError)
                               ? wrap_indented(text, columns(*terminal_, Stream::StandardError), indent)
                               : std::string(text);
  if (!styled_) return write(fmt::format("{}{}\n", prefix, body));

  const Theme theme = current_theme();
  const Symbol& symbol = kind == Kind::Info ? theme.info : kind == Kind::Warning ? theme.warning : theme.error;
  const std::string rail = paint(theme.rail, theme.rail_colour, colour_);
  std::string bytes;
  for_each_line(body, [&](std::string_view line, bool first) {
    bytes += first ? paint(symbol.glyph, symbol.colour, colour_) : rail;
    bytes += "  ";
    bytes += line;
    bytes += '\n';
  });
  // A bare rail line separates this message from the next and keeps the rail unbroken until
  // finish().
  bytes += rail;
  bytes += "  \n";
  return write(bytes);
}

WriteResult Output::finish(std::string_view message, bool failed) const {
  if (!styled_) {
    if (auto written = info(message); !written) return written;
    return write("\n");
  }
  const Theme theme = current_theme();
  const std::string body = wrap_indented(message, columns(*terminal_, Stream::StandardError), kStyledIndent);
  std::string closing;
  // The first line carries the end of the rail and later ones are indented with spaces, as the
  // rail has closed. `failed` changes the colour only, and plain output ignores it.
  for_each_line(body, [&](std::string_view line, bool first) {
    closing += first ? paint(theme.rail_end, theme.rail_colour, colour_) + "  " : std::string(kStyledIndent, ' ');
    closing += failed ? paint(line, theme.failure_colour, colour_) : std::string(line);
    closing += '\n';
  });
  if (auto written = write(closing); !written) return written;
  return write("\n");
}

Progress Output::progress(std::string_view label) const {
  auto state = std::make_unique<Progress::State>();
  if (styled_) state->spinner = std::make_unique<Spinner>(*terminal_, current_theme(), colour_, std::string(label));
  return Progress(std::move(state));
}

bool supports_style(Stream stream, bool is_terminal, const Terminal& terminal) {
  if (!is_terminal) return false;
  const auto term = terminal.variable("TERM");
  if (!term || *term == "dumb") return false;
  // Being set is enough, whatever the value of CI.
  if (terminal.variable("CI")) return false;
  // When the caller vouches for a stream that `terminal` does not see as a terminal, there is no
  // size to check. Otherwise a zero size counts as unknown and is accepted, while 39 columns are
  // refused and 40 are enough.
  if (!terminal.is_terminal(stream)) return true;
  const WindowSize size = terminal.window_size(stream);
  return size.rows == 0 || size.columns == 0 || size.columns >= 40;
}

std::size_t guide_width(Stream stream, const Terminal& terminal) {
  constexpr std::size_t kMaxGuideWidth = 100;
  if (!terminal.is_terminal(stream)) return kMaxGuideWidth;
  return std::min(columns(terminal, stream), kMaxGuideWidth);
}

std::string names(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> shown;
  for (const auto& path : paths) {
    if (auto name = file_name(path)) shown.push_back(literal(*name));
  }
  // std::string compares its characters as unsigned bytes.
  std::stable_sort(shown.begin(), shown.end());
  std::string joined;
  // Six named paths give the first four in sorted order and " and 2 more". Paths without a last
  // component were dropped above, so they are not counted; with none left the result is empty.
  const std::size_t listed = std::min(shown.size(), kMaxListedNames);
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) joined += ", ";
    joined += shown[i];
  }
  if (shown.size() > listed) joined += fmt::format(" and {} more", shown.size() - listed);
  return joined;
}

std::string literal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t code_point : core::utf8::decode(text)) {
    if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
      append_escaped_control(out, static_cast<unsigned>(code_point));
    } else {
      out += core::utf8::encode(std::u32string_view(&code_point, 1));
    }
  }
  return out;
}

}  // namespace tessel::cli

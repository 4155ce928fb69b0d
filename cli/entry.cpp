/*
 * Turns one command line into terminal output and an exit status. entry() hands the arguments to
 * the parser and branches on what comes back: a request prints the guide or the version, a parse
 * failure becomes an error report, and a parsed command line goes to run(). An error from run()
 * passes through present(), which picks title, hint and status from the engine error inside it, if
 * there is one. Write results are dropped here, so a closed stream does not change the status
 * these functions return.
 */
#include "entry.h"

#include <fmt/color.h>
#include <fmt/format.h>
#include <unistd.h>

#include "args.h"
#include "help.h"
#include "output.h"
#include "run.h"
#include "terminal.h"

namespace tessel::cli {
namespace {

// For problems the user can cure by changing the command line or the input, such as a bad option
// or an image that is too small; other failures exit with 1.
constexpr int kUsageStatus = 2;

// The cast matters: std::isspace is undefined for negative values, and bytes of UTF-8 text are
// negative where char is signed.
std::string trim_end(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Removes every CSI escape sequence so the guide is plain text whatever the parser emitted.
std::string strip_escapes(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // Steps over ESC and "[", then stops on the final byte, which the outer ++i skips. In
      // "\x1b[1mA" the scan halts at "m" and only "A" is kept. An unterminated sequence swallows
      // the rest of the text.
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      continue;
    }
    plain += text[i];
  }
  return plain;
}

// Whether the line starts with a code point of Unicode's White_Space property.
bool begins_with_white_space(std::string_view line) {
  if (line.empty()) return false;
  // Reading past the end gives 0, so a sequence cut off at the end of the line is decoded without
  // leaving the buffer.
  const auto byte = [&](std::size_t i) { return i < line.size() ? static_cast<unsigned char>(line[i]) : 0u; };
  // Decodes two- and three-byte forms: E3 80 80 becomes 0x3000. Four-byte forms need no branch,
  // because no White_Space code point lies above U+3000, and their lead byte matches nothing
  // below.
  char32_t first = byte(0);
  if (first >= 0xC0 && first < 0xE0)
    first = ((first & 0x1F) << 6) | (byte(1) & 0x3F);
  else if (first >= 0xE0 && first < 0xF0)
    first = ((first & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  return (first >= 0x09 && first <= 0x0D) || first == 0x20 || first == 0x85 || first == 0xA0 || first == 0x1680 ||
         (first >= 0x2000 && first <= 0x200A) || first == 0x2028 || first == 0x2029 || first == 0x202F ||
         first == 0x205F || first == 0x3000;
}

std::string framed_guide(const std::string& help_text, bool colour) {
  const auto dim = [&](std::string_view glyph) {
    return colour ? fmt::format("{}", fmt::styled(glyph, fmt::emphasis::faint)) : std::string(glyph);
  };
  std::string framed = "\n";
  framed += trim_end(fmt::format("{}  {}", dim("┌"), help::version_line())) + "\n";
  framed += dim("│") + "\n";
  std::size_t start = 0;
  bool first = true;
  while (start <= help_text.size()) {
    const std::size_t end = std::min(help_text.find('\n', start), help_text.size());
    const std::string_view line{help_text.data() + start, end - start};
    // The first line is a heading whatever it looks like; later ones must be unindented and end in
    // a colon. "Usage:" qualifies, "  tessel --update" does not.
    const bool heading = first || (!line.empty() && !begins_with_white_space(line) && line.ends_with(':'));
    std::string composed;
    if (heading) {
      const std::string diamond =
          colour ? fmt::format("{}", fmt::styled("◇", fmt::fg(fmt::terminal_color::cyan))) : std::string("◇");
      const std::string body = colour ? fmt::format("{}", fmt::styled(line, fmt::emphasis::bold)) : std::string(line);
      composed = fmt::format("{}  {}", diamond, body);
    } else {
      composed = fmt::format("{}  {}", dim("│"), line);
    }
    // Trimming removes the two spaces that would otherwise trail the bar on a blank line.
    framed += trim_end(std::move(composed)) + "\n";
    first = false;
    start = end + 1;
  }
  framed += dim("└") + "\n\n";
  return framed;
}

void show_guide(Stream stream) {
  const Terminal& terminal = system_terminal();
  const bool styled = supports_style(stream, terminal.is_terminal(stream), terminal);
  const std::size_t width = guide_width(stream, terminal);
  // The frame puts a glyph and two spaces before each line, so 80 columns leave 77 for the text.
  // The comparison keeps the unsigned subtraction from wrapping round on tiny widths.
  const std::size_t wrap_width = styled ? (width >= 3 ? width - 3 : 0) : width;
  // Escapes must go before framing, since framed_guide() looks at the first and last characters of
  // a line to find headings.
  const std::string help_text = trim_end(strip_escapes(help::guide(wrap_width)));
  const std::string text =
      styled ? framed_guide(help_text, colour_enabled(terminal, stream)) : "\n" + help_text + "\n\n";
  (void)write_to(stream == Stream::StandardOutput ? STDOUT_FILENO : STDERR_FILENO, text);
}

// Passes the lines to literal() one at a time, so the line breaks themselves stay out of it and
// are put back as real ones.
std::string escape_lines(std::string_view text) {
  std::string escaped;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    escaped += literal(text.substr(start, end - start));
    if (end == text.size()) break;
    escaped += '\n';
    start = end + 1;
  }
  return escaped;
}

int report_invalid_arguments(const std::string& parser_message) {
  Output output = Output::create();
  (void)output.begin();
  std::string_view message = parser_message;
  if (message.starts_with("error: ")) message.remove_prefix(7);
  (void)output.error(escape_lines(trim_end(std::string(message))));
  (void)output.finish("Invalid arguments", true);
  return kUsageStatus;
}

int report_failure(const Error& error, Output output) {
  // Only the title goes through literal(): it can carry paths or other outside text, while the
  // hints are fixed sentences with at most a number filled in.
  const Presentation presentation = present(error);
  (void)output.error(literal(presentation.title));
  if (presentation.hint) (void)output.info(*presentation.hint);
  (void)output.finish("Failed", true);
  return presentation.exit_status;
}

}  // namespace

// An engine error anywhere in the chain decides the result, and the context messages wrapped round
// it are then left out. Without one, the whole chain becomes the title and the status is 1.
Presentation present(const Error& error) {
  const core::ZevodonError* engine = error.engine();
  if (!engine) return {error.chain(), std::nullopt, 1};
  const std::string& message = engine->message();
  switch (engine->kind()) {
    case core::ErrorKind::InvalidInput:
      return {message,
              "Check that the file exists and is a supported image: PNG, JPEG, GIF, WebP, BMP, TIFF, or static SVG.",
              kUsageStatus};
    case core::ErrorKind::InvalidOption: return {message, std::nullopt, kUsageStatus};
    case core::ErrorKind::ImageTooSmall: {
      const auto& sizes = engine->sizes();
      return {fmt::format("Image is too small: {}x{} (minimum: {}x{})", sizes.actual_width, sizes.actual_height,
                          sizes.min_size, sizes.min_size),
              fmt::format("Start with something at least {0}x{0} and run it again.", sizes.min_size), kUsageStatus};
    }
    case core::ErrorKind::OutputDirectory:
      return {"Output directory error: " + message, "Check that the destination is writable and has enough free space.",
              1};
    case core::ErrorKind::Permissions:
      return {"Permission error: " + message, "Choose a writable destination or rerun with sufficient permissions.", 1};
    case core::ErrorKind::FileExists:
      return {"Output file already exists: " + message,
              "Choose a new output directory to keep the existing files. Use --overwrite only if you intend to "
              "replace matching outputs.",
              kUsageStatus};
    // With no default label, a compiler that warns about switches can point here when a kind is
    // added; the return below catches values outside the enum.
    case core::ErrorKind::ImageError:
    case core::ErrorKind::IcoError:
    case core::ErrorKind::IoError:
    case core::ErrorKind::SerializationError: return {engine->display(), std::nullopt, 1};
  }
  return {engine->display(), std::nullopt, 1};
}

int entry(const std::vector<std::string>& arguments, const ReleaseService& service) {
  ParseResult parsed = parse_arguments(arguments);
  if (const auto* request = std::get_if<ParserRequest>(&parsed)) {
    switch (*request) {
      case ParserRequest::Help: show_guide(Stream::StandardOutput); return 0;
      case ParserRequest::NoArguments: show_guide(Stream::StandardError); return kUsageStatus;
      case ParserRequest::Version:
        (void)write_to(STDOUT_FILENO, "\n" + trim_end(help::version_line()) + "\n\n");
        return 0;
    }
  }
  if (const auto* failure = std::get_if<ParseFailure>(&parsed)) return report_invalid_arguments(failure->message);

  Output output = Output::create();
  // std::get throws if the variant holds something else, so requests and parse failures must have
  // returned before this point.
  auto outcome = run(std::get<Cli>(parsed), output, service);
  if (!outcome) return report_failure(outcome.error(), output);
  // A run can end without an error and still give false; that exits with 1 and no further report
  // from here.
  return *outcome ? 0 : 1;
}

}  // namespace tessel::cli

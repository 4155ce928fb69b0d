/*
 * Breaks text at spaces while counting code points rather than bytes. Input is split at its line
 * feeds first, and each piece is wrapped with no memory of the one before.
 */
#include "text_wrap.h"

namespace tessel::cli {

std::size_t columns(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    // Skips UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts once.
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string wrap(std::string_view line, std::size_t width, std::size_t first_indent, std::size_t rest_indent) {
  std::string out(first_indent, ' ');
  std::size_t column = first_indent;
  bool line_has_word = false;
  std::size_t position = 0;
  while (position < line.size()) {
    const std::size_t word_start = line.find_first_not_of(' ', position);
    if (word_start == std::string_view::npos) break;
    const std::size_t word_end = std::min(line.find(' ', word_start), line.size());
    const std::string_view gap = line.substr(position, word_start - position);
    const std::string_view word = line.substr(word_start, word_end - word_start);
    const std::size_t needed = columns(gap) + columns(word);
    // At width 10, "hello brave" needs 5 + 6 = 11 columns and breaks. Without line_has_word, an
    // overlong first word would leave an empty line before it.
    if (width > 0 && line_has_word && column + needed > width) {
      out += '\n';
      out.append(rest_indent, ' ');
      column = rest_indent;
    } else {
      out += gap;
      column += columns(gap);
    }
    out += word;
    column += columns(word);
    line_has_word = true;
    position = word_end;
  }
  return out;
}

std::string wrap_lines(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
    out += wrap(line, width, 0, lead);
    // Text ending in a line feed takes one more pass over an empty line, which keeps that line
    // feed.
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace tessel::cli

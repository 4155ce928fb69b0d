/*
 * Breaks text into rows at spaces, one input line at a time. wrap splits at line feeds and hands
 * each line to wrap_line, which appends it as it stands when it fits and otherwise feeds its gaps
 * and words to a LineWrapper. The wrapper holds one open row and writes it to the shared output
 * when the next word doesn't fit, so finish has to run after the last word.
 */
#include "wrap.h"

#include <algorithm>

namespace tessel::cli {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code points:
// "é" is C3 A9 and counts once.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::size_t column_count(std::string_view text) {
  std::size_t count = 0;
  for (char byte : text) count += is_continuation(byte) ? 0 : 1;
  return count;
}

// The byte length of the first `columns` code points of `text`.
std::size_t prefix_length(std::string_view text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == columns) return i;
    ++seen;
  }
  return text.size();
}

class LineWrapper {
 public:
  LineWrapper(std::size_t width, std::string& out) : width_(width), out_(out) {}

  void add(std::string_view gap, std::string_view word) {
    const std::size_t needed = column_count(gap) + column_count(word);
    if (used_ > 0 && used_ + needed <= width_) {
      row_ += gap;
      row_ += word;
      used_ += needed;
      return;
    }
    if (used_ > 0) end_row();
    // The gap survives here only as the line's indentation, and only when it fits together with
    // the first word.
    std::string piece = first_row_ && needed <= width_ ? std::string(gap) : std::string();
    piece += word;
    // A width of 4 cuts "abcdefghij" into "abcd" and "efgh"; "ij" stays as the open row, where the
    // next word may join it.
    while (column_count(piece) > width_) {
      const std::size_t cut = prefix_length(piece, width_);
      row_ = piece.substr(0, cut);
      end_row();
      piece.erase(0, cut);
    }
    used_ = column_count(piece);
    row_ = std::move(piece);
  }

  void finish() {
    if (used_ > 0) end_row();
  }

 private:
  void end_row() {
    if (!first_row_) out_ += '\n';
    out_ += row_;
    row_.clear();
    used_ = 0;
    first_row_ = false;
  }

  std::size_t width_;
  std::string& out_;
  std::string row_;
  std::size_t used_ = 0;
  bool first_row_ = true;
};

void wrap_line(std::string_view line, std::size_t width, std::string& out) {
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  if (column_count(line) <= width) {
    out += line;
    return;
  }
  LineWrapper wrapper(width, out);
  std::size_t position = 0;
  while (position < line.size()) {
    // This finds a word each time, since the trailing spaces are already gone.
    const std::size_t word_start = line.find_first_not_of(' ', position);
    const std::size_t word_end = std::min(line.find(' ', word_start), line.size());
    wrapper.add(line.substr(position, word_start - position), line.substr(word_start, word_end - word_start));
    position = word_end;
  }
  wrapper.finish();
}

}  // namespace

std::string wrap(std::string_view text, std::size_t width) {
  if (width == 0) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    wrap_line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), width, out);
    if (end == std::string_view::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

}  // namespace tessel::cli

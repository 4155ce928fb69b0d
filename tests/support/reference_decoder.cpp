/*
 * Runs a Python script through the shell and reads its whole output: a text line with width and
 * height, then raw pixels. A failure comes back as text in the result, not as an exception.
 */
#include "support/reference_decoder.h"

#include <cstdio>
#include <memory>
#include <sstream>

namespace tessel::test_support {
namespace {

struct PipeCloser {
  void operator()(std::FILE* pipe) const { pclose(pipe); }
};

// Single quotes stop the shell expanding anything; an inner quote closes, escapes and reopens
// them, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

ReferenceResult decode_with_pillow(const std::filesystem::path& file) {
  const std::string command = std::string(TESSEL_PILLOW_PYTHON) + " " + quoted(TESSEL_PIL_DECODE_SCRIPT) + " " +
                              quoted(file.string()) + " 2>&1";
  const std::unique_ptr<std::FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  if (!pipe) return {{}, "cannot start " + command};
  std::string output;
  char buffer[65536];
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, count);
  std::istringstream header(output.substr(0, output.find('\n')));
  ReferenceImage image;
  // Stderr shares the pipe, so output that does not start with two numbers is returned as the
  // error message.
  if (!(header >> image.width >> image.height)) return {{}, output};
  const std::size_t start = output.find('\n') + 1;
  // A 3 by 2 image needs exactly 24 bytes after the newline.
  if (output.size() - start != std::size_t{image.width} * image.height * 4) return {{}, "short output from Pillow"};
  image.rgba.assign(output.begin() + static_cast<std::ptrdiff_t>(start), output.end());
  return {std::move(image), {}};
}

}  // namespace tessel::test_support

// argument_tokens.h: the process arguments told apart into options, their values and the image
// before the parser reads them.
#pragma once
#include <expected>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace tessel::cli::argument_tokens {

struct Sorted {
  // Each known option by its long name, followed by its value when it takes one; then "--" and the
  // image. Nothing here is left for the parser to guess: every value is the argument after its option.
  std::vector<std::string> arguments;
  // Unknown options and every positional argument after the first, in command-line order.
  std::vector<std::string> unexpected;
};

// An argument that begins with "-" (other than "-" alone) is always an option, never the value of
// the option before it. Fails, with the text of the parser's error, when an option is left without
// its value or a flag is given one.
std::expected<Sorted, std::string> sort(const CLI::App& command, const std::vector<std::string>& arguments);

}  // namespace tessel::cli::argument_tokens

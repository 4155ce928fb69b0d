#include <string>
#include <vector>

#include "entry.h"
#include "startup.h"

namespace {

// Runs before any static initialiser of the program can open a file or write to a pipe.
[[gnu::constructor(101)]] void prepare_before_main() { tessel::cli::prepare_process(); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tessel::cli::entry(arguments);
}

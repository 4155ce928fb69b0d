#include <cstdlib>
#include <string>
#include <vector>

#include "entry.h"
#include "startup.h"
#include "svg/child_serve.h"

namespace {

// Runs before any static initialiser of the program can open a file or write to a pipe.
[[gnu::constructor(101)]] void prepare_before_main() { tessel::cli::prepare_process(); }

}  // namespace

int main(int argc, char** argv) {
  // Started again by itself to draw one SVG document under limits: nothing else of the program runs,
  // and it ends without exit handlers or destructors, which have nothing left to do for one request.
  if (const auto status = tessel::core::svg_rasteriser::serve_request()) std::_Exit(*status);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tessel::cli::entry(arguments);
}

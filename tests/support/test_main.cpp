// The main of the test programs that draw SVG documents: like the tool itself, a test program is
// started again as the renderer child, and then serves that request instead of running tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "svg/child_serve.h"

int main(int argc, char** argv) {
  if (const auto status = tessel::core::svg_rasteriser::serve_request()) std::_Exit(*status);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// forked_run.h: work run in a forked copy of the test process, so that a crash or a runaway
// allocation cannot take the tests down and the copy's own resident size measures only that work.
#pragma once
#include <functional>
#include <string>

namespace tessel::test_support {

// What happened in the forked copy: whether it ended normally, what the work said, and how far its
// peak resident size grew while the work ran.
struct ChildRun {
  bool exited = false;
  std::string said;
  long growth_kib = 0;
};

ChildRun run_in_child(const std::function<std::string()>& work);

}  // namespace tessel::test_support

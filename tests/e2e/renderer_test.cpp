// The renderer child as a run meets it: entered only when this program starts it, held to the
// limits an administrator set, gone with its parent, and the only process that calls the renderer.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "background_run.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ScratchFolder;

const fs::path kExample = fs::path(TESSEL_EXAMPLES_DIR) / "logo.svg";

// A document whose drawing keeps the renderer busy for its whole CPU allowance.
constexpr std::string_view kBusy =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="1200"><image width="1200" height="1200" )"
    R"(href="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='1200' height='1200'%3E)"
    R"(%3Cfilter id='t'%3E%3CfeTurbulence baseFrequency='0.01' numOctaves='100000'/%3E%3C/filter%3E)"
    R"(%3Crect width='1200' height='1200' filter='url(%23t)'/%3E%3C/svg%3E"/></svg>)";

// The renderer child of `parent`, once it has started.
std::optional<pid_t> child_of(pid_t parent) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    std::ifstream children(fmt::format("/proc/{}/task/{}/children", parent, parent));
    pid_t child = 0;
    if (children >> child) return child;
    ::usleep(10'000);
  }
  return std::nullopt;
}

bool gone(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.substr(name_end + 2, 1) == "Z";
}

// A variable left in the environment by something else never turns the program into a renderer,
// whatever descriptors it finds open, and is not passed on.
TEST(RendererChild, TheInternalModeIsNotEnteredByAccident) {
  const ScratchFolder scratch;
  const std::string values[] = {"x", "", "3,4", "1:3:4"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    BackgroundRun run(scratch.path(), "help", {"--help"}, [&] {
      // A pipe on the request descriptor that nobody will ever write to.
      int ends[2];
      if (::pipe(ends) != 0 || ::dup2(ends[0], 3) < 0 || ::dup2(ends[1], 4) < 0) ::_exit(126);
      ::setenv("TESSEL_INTERNAL_RASTERISER",
               value == "1:3:4" ? fmt::format("{}:3:4", ::getppid()).c_str() : value.c_str(), 1);
    });
    const auto finished = run.wait_for(10s);
    ASSERT_TRUE(finished) << "the program waited on the descriptors";
    EXPECT_EQ(finished->exit_status, 0);
    EXPECT_NE(run.report().find("Usage:"), std::string::npos) << run.report();
  }
}

// Killed or terminated, a run takes its renderer child with it.
TEST(RendererChild, DiesWithItsParent) {
  const ScratchFolder scratch;
  const fs::path source = scratch.write("busy.svg", kBusy);
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    BackgroundRun run(scratch.path(), "busy", {source.string(), "-o", (scratch.path() / "out").string()});
    const auto child = child_of(run.pid());
    ASSERT_TRUE(child) << "no renderer child started";
    ::kill(run.pid(), signal);
    run.wait();
    bool ended = false;
    for (int attempt = 0; attempt < 200 && !ended; ++attempt) {
      ended = gone(*child);
      if (!ended) ::usleep(10'000);
    }
    EXPECT_TRUE(ended) << "the renderer child outlived its parent";
  }
}

// An administrator's hard limits below the renderer's own bind it, as root too, and the example is
// still drawn under them. Run as the user without privileges where the tests run as root.
TEST(RendererChild, DrawsUnderAnAdministratorsLimits) {
  const ScratchFolder scratch;
  fs::permissions(scratch.path(), fs::perms::all);
  const fs::path source = scratch.path() / "logo.svg";
  fs::copy_file(kExample, source);
  std::optional<std::function<void()>> unprivileged;
  if (::geteuid() == 0) {
    if (const passwd* nobody = ::getpwnam("nobody")) unprivileged = as_unprivileged(nobody->pw_uid, nobody->pw_gid);
  }
  struct Case {
    std::string name;
    int resource;
    rlim_t limit;
  };
  std::vector<Case> cases = {{"cpu", RLIMIT_CPU, 10}};
  // AddressSanitizer reserves far more address space than any such limit leaves.
#ifndef TESSEL_SANITIZED
  cases.push_back({"address-space", RLIMIT_AS, 700'000'000});
#endif
  for (const auto& c : cases) {
    for (const bool drop : {false, true}) {
      if (drop && !unprivileged) continue;
      SCOPED_TRACE(c.name + (drop ? " unprivileged" : ""));
      const fs::path output = scratch.path() / (c.name + (drop ? "-unprivileged" : ""));
      BackgroundRun run(scratch.path(), c.name, {source.string(), "-o", output.string()}, [&] {
        const rlimit limit{c.limit, c.limit};
        if (::setrlimit(c.resource, &limit) != 0) ::_exit(124);
        if (drop) (*unprivileged)();
      });
      EXPECT_EQ(run.wait().exit_status, 0) << run.report();
      EXPECT_TRUE(fs::exists(output / "zevodon.ico")) << run.report();
    }
  }
}

// The parent never calls into the renderer or its drawing library: the dynamic linker, asked to
// log every symbol it binds, binds none of theirs for the program itself in the parent. Calls
// from the program are bound lazily, at the first call, as the logged posix_spawn shows.
TEST(RendererChild, TheParentNeverCallsTheRenderer) {
  const ScratchFolder scratch;
  const fs::path log = scratch.path() / "bindings";
  BackgroundRun run(scratch.path(), "traced", {kExample.string(), "-o", (scratch.path() / "out").string()}, [&] {
    ::setenv("LD_DEBUG", "bindings", 1);
    ::setenv("LD_DEBUG_OUTPUT", log.c_str(), 1);
  });
  const pid_t parent = run.pid();
  ASSERT_EQ(run.wait().exit_status, 0) << run.report();
  const std::string bindings = test_support::read_text(fmt::format("{}.{}", log.string(), parent));
  const std::string program = fmt::format("binding file {} [0] to ", fs::canonical(TESSEL_EXECUTABLE).string());
  bool spawned = false;
  std::size_t start = 0;
  for (std::size_t end; (end = bindings.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line(bindings.data() + start, end - start);
    if (line.find(program) == std::string_view::npos) continue;
    spawned = spawned || line.find("`posix_spawn'") != std::string_view::npos;
    for (const std::string_view library : {"librsvg", "libcairo", "libpango", "libgdk_pixbuf"})
      EXPECT_EQ(line.find(library), std::string_view::npos) << line;
    EXPECT_EQ(line.find("`rsvg_"), std::string_view::npos) << line;
  }
  EXPECT_TRUE(spawned) << "the log holds none of the program's lazy bindings:\n" << bindings.substr(0, 2000);
}

}  // namespace
}  // namespace tessel::e2e

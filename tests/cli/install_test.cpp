/*
 * Exercises the self-update of an executable on disk: Target::at() checks the path and takes a
 * lock, and replace() then swaps in new bytes. The tests lay out files in a SafeTree with their
 * own rights and mostly run the target code through as_account(), because at() refuses elevated
 * privileges. Outcomes come back as strings, "ok" or the error chain, to be compared with the
 * expected message. Cases that need files of other owners, or a changed user, run only as root.
 */
#include "upgrade/install.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_info.h"
#include "support/files.h"
#include "support/unprivileged.h"

namespace tessel::cli::upgrade {
namespace {

namespace fs = std::filesystem;
using testing::as_account;

constexpr std::string_view kNotUserOwned =
    "Self-update requires a user-owned regular executable without hard links, special permission bits or group/other "
    "write access";
constexpr std::string_view kUnsafe =
    "Executable directory path is not safe for self-update; use a private, user-owned install directory";
constexpr std::string_view kSymlink = "Self-update requires a direct executable path without symlink components";
constexpr std::string_view kSudo =
    "Do not run --update with sudo or elevated privileges; update system-wide installs manually";
// The content before an update; the failure tests read the file again and expect exactly this.
const std::string kBinary = "\xCF\xFA\xED\xFE old executable";

// The target ends with this function and its lock with it, so "ok" means that the path passed, not
// that it is still held.
std::string outcome(const fs::path& path) {
  auto target = Target::at(path);
  return target ? "ok" : target.error().chain();
}

// GoogleTest builds a new fixture, and so a new tree, for each test, which is why several of them
// can use the directory "a".
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tree_.unusable_reason().empty()) GTEST_SKIP() << tree_.unusable_reason();
  }
  // A private directory holding a 0700 executable named tessel.
  fs::path installed(const std::string& directory, unsigned mode = 0700) {
    // `mode` applies to the executable alone. Cases with nested directories create the outer ones
    // first, with the modes they need.
    tree_.directory(directory, 0755);
    return tree_.file(directory + "/tessel", kBinary, mode);
  }

  testing::SafeTree tree_;
};

TEST_F(Install, ChecksInOrder) {
  const std::string homebrew = fmt::format(
      "This is a Homebrew installation; refresh the site formula in {0}, then run brew upgrade {0}/tessel, not "
      "--update. Setup: {1}",
      build_info::kHomebrewTap, build_info::kSetupUrl);
  struct Case {
    std::string name;
    // Called from the loop just before its own check, so each row creates only what it needs.
    std::function<fs::path()> setup;
    std::string want;
  };
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"a private executable", [&] { return installed("a"); }, "ok"},
      {"mode 0755 and 0500 pass",
       [&] {
         installed("b", 0500);
         return installed("b2", 0755);
       },
       "ok"},
      {"repeated separators and dots", [&] { return fs::path(installed("c").parent_path().string() + "//./tessel"); },
       "ok"},
      {"a symbolic link to a safe executable",
       [&] {
         // The link's destination would pass by itself, so the refusal comes from the link.
         const fs::path real = installed("d");
         fs::create_symlink(real, tree_.home() / "d" / "tessel-link");
         return tree_.home() / "d" / "tessel-link";
       },
       std::string(kSymlink)},
      {"a symbolic link among the directories",
       [&] {
         // Here the last component is a real file and only a directory above it is a link; the
         // whole path has to be direct.
         installed("e");
         fs::create_directory_symlink(tree_.home() / "e", tree_.home() / "e-link");
         return tree_.home() / "e-link" / "tessel";
       },
       std::string(kSymlink)},
      {"inside a Cellar",
       [&] {
         // The directory name Cellar is enough to be taken for Homebrew. The comparison is
         // case-sensitive, as the lower-case row below shows.
         tree_.directory("Cellar", 0755);
         tree_.directory("Cellar/tessel", 0755);
         return installed("Cellar/tessel/bin");
       },
       homebrew},
      {"inside a Caskroom",
       [&] {
         tree_.directory("Caskroom", 0755);
         return installed("Caskroom/bin");
       },
       homebrew},
      {"cellar in lower case",
       [&] {
         tree_.directory("cellar", 0755);
         return installed("cellar/bin");
       },
       "ok"},
      {"a second hard link",
       [&] {
         // The original name is the one checked; its link count of two gives away the second name.
         const fs::path path = installed("f");
         fs::create_hard_link(path, tree_.home() / "f" / "tessel-2");
         return path;
       },
       std::string(kNotUserOwned)},
      {"group-writable", [&] { return installed("g", 0775); }, std::string(kNotUserOwned)},
      {"set-user-ID", [&] { return installed("h", 04755); }, std::string(kNotUserOwned)},
      {"a directory named tessel",
       [&] {
         tree_.directory("i", 0755);
         return tree_.directory("i/tessel", 0755);
       },
       std::string(kNotUserOwned)},
      {"a missing file", [&] { return tree_.home() / "missing" / "tessel"; },
       (tree_.home() / "missing" / "tessel").string() + ": No such file or directory"},
      {"a directory of mode 0775",
       [&] {
         tree_.directory("j", 0775);
         return tree_.file("j/tessel", kBinary, 0700);
       },
       std::string(kUnsafe)},
      {"below a world-writable sticky directory",
       [&] {
         // k/bin itself is 0755, so this case shows that directories further up are checked too,
         // and that the sticky bit does not make up for world write access.
         tree_.directory("k", 01777);
         return installed("k/bin");
       },
       std::string(kUnsafe)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs outside as_account(), with the rights of the test process, which the rows with other
    // owners need.
    const fs::path path = c.setup();
    EXPECT_EQ(as_account([&] { return outcome(path); }), c.want);
  }
  if (!root) return;  // the rest needs files of other owners
  const Case owned_by_others[] = {
      {"an executable owned by root",
       [&] {
         // The last argument is the owner, 0 for root. The directory is left to the account, so
         // that only the file can be the cause.
         tree_.directory("l", 0755);
         return tree_.file("l/tessel", kBinary, 0755, 0);
       },
       std::string(kNotUserOwned)},
      {"a directory owned by root",
       [&] {
         // The reverse of the row before: the account owns the file but not its directory, which
         // has a message of its own.
         tree_.directory("m", 0755, 0);
         return tree_.file("m/tessel", kBinary, 0700);
       },
       "Executable directory is not owned by your account; update this installation manually"},
      {"an ancestor owned by another user",
       [&] {
         // The account owns n/bin but not n, and an ancestor gives the general message about the
         // path rather than the one for the executable's own directory.
         tree_.directory("n", 0755, 4242);
         return installed("n/bin");
       },
       std::string(kUnsafe)},
  };
  for (const auto& c : owned_by_others) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.setup();
    EXPECT_EQ(as_account([&] { return outcome(path); }), c.want);
  }
}

TEST_F(Install, RefusesElevatedPrivileges) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root and as a changed effective user";
  const fs::path path = installed("a");
  // Called directly, so the check sees root itself.
  EXPECT_EQ(outcome(path), kSudo);
  // A real user that differs from the effective one, as under a set-user-ID program.
  EXPECT_EQ(as_account([&] { return outcome(path); }, testing::test_account().uid + 1), kSudo);
}

TEST_F(Install, SecondUpdateFailsWhileTheFirstHoldsTheLock) {
  const fs::path path = installed("a");
  // `locked` carries the first process's outcome to the test; `release` keeps that process waiting
  // until the test closes its end.
  int locked[2], release[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The first process must close its copy of release[1], or its own open write end would keep the
  // read below from ever seeing the end of the pipe.
  const pid_t first = testing::start_as_account([&] {
    ::close(locked[0]);
    ::close(release[1]);
    // Lives until the lambda returns, so the lock is held throughout the wait below.
    auto target = Target::at(path);
    const std::string state = target ? "held" : target.error().chain();
    (void)!::write(locked[1], state.data(), state.size());
    ::close(locked[1]);
    char byte;
    (void)!::read(release[0], &byte, 1);  // holds the target until the test lets go
  });
  ::close(locked[1]);
  ::close(release[0]);
  char state[512] = {};
  // Blocks until the first process has reported, so the second attempt cannot come before the lock
  // is taken. Reading one byte less than the zeroed buffer holds keeps the text terminated.
  EXPECT_GT(::read(locked[0], state, sizeof state - 1), 0);
  ::close(locked[0]);
  EXPECT_STREQ(state, "held");
  // The second attempt fails at once rather than waiting for the lock.
  EXPECT_EQ(as_account([&] { return outcome(path); }), "Another update is running; wait for it to finish: " +
                                                           path.string() + ": Resource temporarily unavailable");
  ::close(release[1]);
  // Waiting here ensures that the first process is gone before the lock is tried again.
  EXPECT_EQ(testing::wait_for(first), 0);
  EXPECT_EQ(as_account([&] { return outcome(path); }), "ok") << "the lock ends with the first update";
}

TEST_F(Install, ReplaceKeepsThePermissionBitsAndLeavesNothingBehind) {
  // 0750 differs from the modes used elsewhere, so a replacement created with a fixed mode would
  // be noticed.
  const fs::path path = installed("a", 0750);
  tree_.file("a/notes.txt", "keep me", 0644);
  const std::string result = as_account([&] {
    auto target = Target::at(path);
    if (!target) return target.error().chain();
    auto replaced = target->replace("new executable bytes");
    return replaced ? std::string("ok") : replaced.error().chain();
  });
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(test_support::read_text(path), "new executable bytes");
  struct stat status{};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask takes in the set-ID and sticky bits, so a replacement that gained one would fail too.
  EXPECT_EQ(status.st_mode & 07777, 0750u);
  EXPECT_EQ(status.st_uid, testing::test_account().uid);
  // The exact listing would show a temporary or lock file left in the directory, as well as the
  // loss of the neighbouring file.
  EXPECT_EQ(tree_.listing("a"), (std::vector<std::string>{"notes.txt", "tessel"}));
  EXPECT_EQ(test_support::read_text(tree_.home() / "a" / "notes.txt"), "keep me");
}

TEST_F(Install, ReplaceFailsWhenTheExecutableChangedAfterTheChecks) {
  const fs::path path = installed("a");
  const std::string result = as_account([&] {
    auto target = Target::at(path);
    if (!target) return target.error().chain();
    // Moves only the modification time and leaves the access time alone. Content, mode and owner
    // stay the same, so the change must be noticed from the file's timestamps.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return std::string("touch failed");
    auto replaced = target->replace("new executable bytes");
    return replaced ? std::string("ok") : replaced.error().chain();
  });
  EXPECT_EQ(result, "Executable or its directory changed during the update; nothing was replaced");
  EXPECT_EQ(test_support::read_text(path), kBinary);
  // The refusal has to clean up as well: no temporary file may remain.
  EXPECT_EQ(tree_.listing("a"), (std::vector<std::string>{"tessel"}));
}

TEST_F(Install, ReplaceNeedsAWritableDirectory) {
  // Starts writable so that the executable can be placed, then drops to 0500, which lets the
  // account read and enter the directory but not create a file in it.
  tree_.directory("a", 0700);
  const fs::path path = tree_.file("a/tessel", kBinary, 0700);
  ::chmod(path.parent_path().c_str(), 0500);
  const std::string result = as_account([&] {
    auto target = Target::at(path);
    if (!target) return target.error().chain();
    auto replaced = target->replace("new executable bytes");
    return replaced ? std::string("ok") : replaced.error().chain();
  });
  // The temporary name continues after ".tmp" with a part that is not fixed here, so only the
  // start and the end of the message are compared.
  const std::string prefix = "Cannot write beside the executable; update this installation manually: " +
                             (tree_.home() / "a" / ".tmp").string();
  EXPECT_TRUE(result.starts_with(prefix) && result.ends_with(": Permission denied")) << result;
  EXPECT_EQ(test_support::read_text(path), kBinary);
}

}  // namespace
}  // namespace tessel::cli::upgrade

/*
 * Checks the platform calls against the real file system. The rename and sync tests each work in a
 * scratch folder of their own; the rename tests pass names relative to that folder's open
 * descriptor. Failures come back as error values, which are compared with std::errc conditions.
 */
#include "output/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <string>

#include "support/files.h"
#include "support/scratch_folder.h"

namespace tessel::core::platform {
namespace {

namespace fs = std::filesystem;

using test_support::read_text;
using test_support::write_text;

// The scratch folder open as a directory, closed when dropped.
struct OpenDirectory {
  // O_DIRECTORY makes the open fail on anything but a directory.
  explicit OpenDirectory(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenDirectory() { ::close(fd); }
  int fd;
};

TEST(RenameNoReplace, MovesToAFreeName) {
  test_support::ScratchFolder scratch;
  const OpenDirectory dir(scratch.path());
  write_text(scratch.path() / "from", "payload");
  ASSERT_TRUE(rename_no_replace(dir.fd, "from", "to"));
  EXPECT_FALSE(fs::exists(scratch.path() / "from"));
  EXPECT_EQ(read_text(scratch.path() / "to"), "payload");
}

TEST(RenameNoReplace, RefusesEveryTakenName) {
  test_support::ScratchFolder scratch;
  const fs::path& dir = scratch.path();
  write_text(dir / "from", "payload");
  write_text(dir / "file", "mine");
  fs::create_directory(dir / "directory");
  write_text(dir / "pointee", "pointee");
  fs::create_symlink("pointee", dir / "link");
  fs::create_symlink("nowhere", dir / "dangling");
  const OpenDirectory opened(dir);
  // The dangling link matters most: following it finds nothing, yet its name is taken.
  for (const char* taken : {"file", "directory", "link", "dangling"}) {
    SCOPED_TRACE(taken);
    auto result = rename_no_replace(opened.fd, "from", taken);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::errc::file_exists);
    // Each refusal must leave the source in place, since the next round renames it again.
    EXPECT_EQ(read_text(dir / "from"), "payload");
  }
  EXPECT_EQ(read_text(dir / "file"), "mine");
  EXPECT_TRUE(fs::is_empty(dir / "directory"));
  EXPECT_EQ(fs::read_symlink(dir / "link"), "pointee");
  EXPECT_EQ(read_text(dir / "pointee"), "pointee");
  EXPECT_EQ(fs::read_symlink(dir / "dangling"), "nowhere");
  // symlink_status does not follow links, so this shows that nothing was created at the dangling
  // link's target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere")));
}

TEST(FullSync, SyncsAnOpenFileAndReportsABadOne) {
  test_support::ScratchFolder scratch;
  const int fd = ::open((scratch.path() / "file").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  EXPECT_TRUE(full_sync(fd));
  ::close(fd);
  // The number was closed just above and nothing here has opened another file since, so it names
  // no descriptor.
  auto closed = full_sync(fd);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), std::errc::bad_file_descriptor);
}

TEST(ExecutablePath, NamesThisTestProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  // Tied to the name of the test binary: renaming that binary means changing this line.
  EXPECT_EQ(path->filename(), "tessel_core_tests");
  EXPECT_TRUE(fs::is_regular_file(*path));
}

}  // namespace
}  // namespace tessel::core::platform

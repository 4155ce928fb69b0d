/*
 * Runs the output directory code against a real filesystem: refusing links along a path, checking
 * a directory with probe files, naming and cleaning up probes, writing files, and comparing paths.
 * The fixture moves the working directory, which belongs to the whole process, so two of these
 * tests must not run at once in one process. A directory is first opened into a handle, writes go
 * through that handle, and the results are read back by path, which lets a test tell the held
 * directory from its name. Writes that must fail part way run in a forked child under a file size
 * limit. Leftover temporary files are recognised by their leading dot, which is what the repeated
 * hidden file checks rely on.
 */
#include "output/output_manager.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <latch>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/scratch_folder.h"

namespace tessel::core::output_manager {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

using test_support::read_text;
using test_support::write_text;

// Looks at one level only. The iterator leaves out "." and "..", so an empty result really means
// that no probe or temporary file was left behind.
std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().native().starts_with('.')) names.push_back(entry.path().filename());
  return names;
}

// Uses lstat, so a symlink would give its own inode and not that of its target. A helper that
// returns a value cannot use the ASSERT macros, which is why a failed call is only recorded here.
ino_t inode_of(const fs::path& path) {
  struct stat status{};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// The directory held open as a run holds it.
OutputDirectory opened(const fs::path& dir) {
  auto directory = open_existing_directory(dir);
  EXPECT_TRUE(directory) << dir;
  return std::move(*directory);
}

// The counter value the next probe or temporary name would take (the probe made to read it
// takes one itself).
std::uint64_t next_counter(const fs::path& dir) {
  auto probe = create_unique_probe(opened(dir), "tessel-write-test");
  EXPECT_TRUE(probe) << probe.error().debug();
  // The file has to go, or a later hidden file check on the same directory would count it.
  fs::remove(dir / probe->name);
  // The prefix has dashes of its own, so the counter is found from the right: a name ending in
  // "-4711-99-7" gives 7.
  return std::stoull(probe->name.substr(probe->name.rfind('-') + 1));
}

// Runs `body` in a child process whose files cannot grow beyond `limit` bytes; writing past the
// limit fails with EFBIG instead of killing the child. Returns whether `body` returned true.
bool holds_with_file_size_limit(rlim_t limit, const std::function<bool()>& body) {
  // The limit applies to a whole process, and a lowered hard limit cannot be raised again without
  // privilege, so it is set in a child that is then thrown away. Expectations recorded in the
  // child die with it, so only the exit status carries the verdict back.
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit cap{limit, limit};
    ::signal(SIGXFSZ, SIG_IGN);
    // Leaves with _exit, so neither the destructors nor the exit handlers copied from the parent
    // run a second time. Status 2 means the limit was not set, and the parent reads it as false
    // just like status 1.
    if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  // A failed fork is caught first, because waitpid with -1 would wait for any child at all.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  // A child killed by a signal has no exit status and counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The order of the tests matters: error() may be read only once the result is known to hold no
// value, and the code is compared only for an error of the I/O kind.
bool is_io_error(const std::expected<void, ZevodonError>& result, std::errc code) {
  return !result && result.error().kind() == ErrorKind::IoError && result.error().io_code() == code;
}

// Every test runs inside its own scratch directory, so relative paths resolve there.
class OutputManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(scratch_.path());
  }
  // Runs before the members are destroyed, so the process has already left the scratch directory
  // when scratch_ goes away.
  void TearDown() override { fs::current_path(previous_); }

  const fs::path& root() const { return scratch_.path(); }

 private:
  test_support::ScratchFolder scratch_;
  fs::path previous_;
};

using EnsureNoSymlinks = OutputManagerTest;

TEST_F(EnsureNoSymlinks, RefusesALinkAnywhereInThePath) {
  fs::create_directories("real/sub");
  fs::create_directory_symlink("real", "link");
  // The target is relative to "real", so "real/inner" leads back to the scratch root and
  // "real/inner/real" names "real" again, but only by way of a link.
  fs::create_directory_symlink("..", "real/inner");
  fs::create_symlink("missing", "dangling");
  write_text("file.txt", "x");
  // Refusals quote the absolute path up to and including the first link, so the expected prefixes
  // are built on the scratch root.
  const std::string root_text = root().native();

  struct Case {
    std::string path;
    std::optional<std::string> refused_prefix;  // none: accepted
  };
  // Missing parts are accepted, since the directory may still have to be created. A "." part
  // vanishes from the reported prefix while ".." stays. With a root of "/tmp/x", the input
  // "//tmp/x/link/out" is reported as "//tmp/x/link", because exactly two leading slashes are
  // kept, whereas the three in "///tmp/x/link" shrink to one.
  const Case cases[] = {
      {"real/sub", {}},
      {"real/not/yet/made", {}},
      {root_text + "/real/sub/", {}},
      {"./real", {}},
      {"link", root_text + "/link"},
      {"link/out", root_text + "/link"},
      {"./link/", root_text + "/link"},
      {"real/inner/real", root_text + "/real/inner"},
      {"dangling/out", root_text + "/dangling"},
      // ".." is not resolved, so a link it would step back over is still seen.
      {"real/../link", root_text + "/real/../link"},
      {"link/../real", root_text + "/link"},
      {root_text + "/./link", root_text + "/link"},
      {"/" + root_text + "/link/out", "/" + root_text + "/link"},
      {"//" + root_text + "/link", root_text + "/link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = ensure_directory_has_no_symlinks(c.path);
    if (!c.refused_prefix) {
      // The streamed text is evaluated only when the expectation fails, so error() is not touched
      // on a result that holds a value.
      EXPECT_TRUE(result) << result.error().debug();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(),
              ZevodonError::output_directory("Refusing a symlink in the output directory path: " + *c.refused_prefix)
                  .debug());
  }
}

TEST_F(EnsureNoSymlinks, UnreadablePathsAreIoErrors) {
  write_text("file.txt", "x");
  // An empty path gets an I/O error with its own message; it is not taken to mean the current
  // directory.
  auto empty = ensure_directory_has_no_symlinks("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), ErrorKind::IoError);
  EXPECT_EQ(empty.error().message(), "cannot make an empty path absolute");
  // Only a missing part may be skipped; a name below a regular file is an error.
  EXPECT_TRUE(is_io_error(ensure_directory_has_no_symlinks("file.txt/out"), std::errc::not_a_directory));
}

using ValidateOutputDirectory = OutputManagerTest;

TEST_F(ValidateOutputDirectory, CreatesAMissingDirectoryAndThenProbesOnlyTheSpace) {
  // The counter is shared by probes in different directories, so readings taken in the root also
  // count probes made elsewhere. If the first reading takes 10 and the check makes one probe, that
  // probe takes 11 and the second reading 12, a difference of 2.
  const auto before = next_counter(root());
  ASSERT_TRUE(validate_output_directory("new/nested/out"));
  const auto after = next_counter(root());
  EXPECT_TRUE(fs::is_directory("new/nested/out"));
  EXPECT_EQ(after - before, 2u) << "one space probe besides the counter reading";
  EXPECT_TRUE(hidden_files("new/nested/out").empty());
}

// A directory that was already there gets one probe more than one just created. Both probes must
// be gone afterwards, and files already present must stay as they were.
TEST_F(ValidateOutputDirectory, ProbesAnExistingDirectoryForWritingAndSpace) {
  fs::create_directory("out");
  write_text("out/keep.png", "mine");
  const auto before = next_counter(root());
  ASSERT_TRUE(validate_output_directory("out"));
  const auto after = next_counter(root());
  EXPECT_EQ(after - before, 3u) << "a write probe and a space probe besides the counter reading";
  EXPECT_TRUE(hidden_files("out").empty());
  EXPECT_EQ(read_text("out/keep.png"), "mine");
}

TEST_F(ValidateOutputDirectory, RefusesWhatCannotHoldTheOutput) {
  write_text("file.txt", "x");
  // The byte 0xFF cannot occur in UTF-8, so the error text is expected to show the replacement
  // character U+FFFD in its place.
  write_text("bad\xFFname.txt", "x");
  fs::create_directory("real");
  fs::create_directory_symlink("real", "link");
  struct Case {
    fs::path dir;
    ZevodonError want;
  };
  // The "not a directory" message repeats the path as it was given, while the link message names
  // the absolute path of the link, even when the requested directory lies below it.
  const Case cases[] = {
      {"file.txt", ZevodonError::output_directory("Output path is not a directory: file.txt")},
      {"link", ZevodonError::output_directory("Refusing a symlink in the output directory path: " +
                                              (root() / "link").native())},
      {"link/new", ZevodonError::output_directory("Refusing a symlink in the output directory path: " +
                                                  (root() / "link").native())},
      {"bad\xFFname.txt", ZevodonError::output_directory("Output path is not a directory: bad\uFFFDname.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto result = validate_output_directory(c.dir);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(), c.want.debug());
  }
  // Had the link been followed, "link/new" would have been created here, so the refusal must come
  // before any directory is made.
  EXPECT_FALSE(fs::exists("real/new"));
  EXPECT_EQ(read_text("file.txt"), "x");
}

TEST_F(ValidateOutputDirectory, ReadOnlyDirectoriesNeedPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: access checks do not deny anything";
  fs::create_directory("ro");
  // Read and execute still allow the directory to be opened and entered, but no entry can be
  // created in it. "ro" therefore fails at the write check and "ro/new" at the creation of the
  // directory, which explains the two different messages.
  fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    fs::path dir;
    ZevodonError want;
  };
  const Case cases[] = {
      {"ro", ZevodonError::permissions("No write permission to output directory ro: Permission denied")},
      {"ro/new", ZevodonError::permissions("Cannot create output directory ro/new: Permission denied")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto result = validate_output_directory(c.dir);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(), c.want.debug());
  }
  fs::permissions("ro", fs::perms::owner_all);
}

TEST_F(ValidateOutputDirectory, SpaceProbeThatCannotBeFilledIsRemoved) {
  fs::create_directory("out");
  // The space probe writes more than 4096 bytes and so runs into the limit, and "File too large"
  // is the system's text for EFBIG. The child inherits the working directory, so "out" is the same
  // directory for both processes and the parent can look for leftovers.
  const bool failed_as_described = holds_with_file_size_limit(4096, [] {
    auto result = validate_output_directory("out");
    return !result &&
           result.error().debug() == ZevodonError::output_directory("Insufficient disk space: File too large").debug();
  });
  EXPECT_TRUE(failed_as_described);
  EXPECT_TRUE(hidden_files("out").empty());
}

using CreateUniqueProbe = OutputManagerTest;

TEST_F(CreateUniqueProbe, NameCarriesPidClockAndCounter) {
  const auto now_nanos = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  const OutputDirectory dir = opened(root());
  // The two clock readings enclose both probes, so the first name's time cannot lie below the
  // lower bound nor the second's above the upper one.
  const std::uint64_t before = now_nanos();
  auto first = create_unique_probe(dir, "tessel-write");
  auto second = create_unique_probe(dir, "tessel-write");
  const std::uint64_t after = now_nanos();
  ASSERT_TRUE(first && second);

  // The three groups are the process id, the time in nanoseconds and the counter.
  const std::regex shape(R"(\.tessel-write-(\d+)-(\d+)-(\d+))");
  std::smatch first_parts, second_parts;
  ASSERT_TRUE(std::regex_match(first->name, first_parts, shape)) << first->name;
  ASSERT_TRUE(std::regex_match(second->name, second_parts, shape)) << second->name;
  EXPECT_EQ(std::stoll(first_parts[1]), ::getpid());
  EXPECT_GE(std::stoull(first_parts[2]), before);
  EXPECT_LE(std::stoull(second_parts[2]), after);
  // Nothing else makes a probe between the two calls, so the counters must be neighbours.
  EXPECT_EQ(std::stoull(second_parts[3]), std::stoull(first_parts[3]) + 1);

  ASSERT_TRUE(first->file.write_all(bytes_of("probe")));
  ASSERT_TRUE(first->file.close());
  EXPECT_EQ(read_text(root() / first->name), "probe");
  // Writing to the first probe must not reach the second, which is still empty.
  EXPECT_EQ(fs::file_size(root() / second->name), 0u);
}

TEST_F(CreateUniqueProbe, ThreadsGetDistinctFiles) {
  constexpr int kThreads = 8, kPerThread = 64;
  const OutputDirectory dir = opened(root());
  // Sized before the threads start and not resized while they run. Thread t appends only to
  // made[t], so no lock is needed.
  std::vector<std::vector<std::string>> made(kThreads);
  {
    // The jthreads join at the end of this block, so the lists are complete before they are
    // counted. A probe that failed is not recorded and shows up as a total below 8 * 64 = 512.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i)
          if (auto probe = create_unique_probe(dir, "tessel-write")) made[t].push_back(probe->name);
      });
  }
  std::set<std::string> names;
  std::set<std::string> counters;
  for (const auto& list : made)
    for (const auto& name : list) {
      names.insert(name);
      counters.insert(name.substr(name.rfind('-') + 1));
    }
  EXPECT_EQ(names.size(), std::size_t{kThreads * kPerThread});
  // The counter alone must be unique across the threads, so distinct names do not depend on the
  // clock moving between two calls.
  EXPECT_EQ(counters.size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(hidden_files(root()).size(), std::size_t{kThreads * kPerThread});
}

// What a signal handler removes: the probes alive at that moment, and nothing else, not the files of
// a probe already dropped nor another process's temporary file.
TEST_F(CreateUniqueProbe, OnlyLiveProbesAreRemovedOnASignal) {
  const OutputDirectory dir = opened(root());
  auto live = create_unique_probe(dir, "tessel-write");
  ASSERT_TRUE(live);
  std::string dropped_name;
  {
    auto dropped = create_unique_probe(dir, "tessel-write");
    ASSERT_TRUE(dropped);
    dropped_name = dropped->name;
  }
  // This name has the same shape as a real probe's, so its survival shows that removal goes by
  // what this process has recorded and not by a name pattern.
  write_text(root() / ".tessel-write-1-2-3", "another run's");
  own_files::remove_all();
  EXPECT_FALSE(fs::exists(root() / live->name));
  // Dropping a probe ends its registration but leaves its file on disk; whoever made the probe
  // still has to remove the file.
  EXPECT_TRUE(fs::exists(root() / dropped_name));
  EXPECT_TRUE(fs::exists(root() / ".tessel-write-1-2-3"));
}

TEST_F(CreateUniqueProbe, RemovedDirectoryIsAnOperatingSystemError) {
  fs::create_directory("gone");
  const OutputDirectory dir = opened("gone");
  // The handle stays open after its directory is removed, but nothing can be created in it any
  // more, which the system reports as ENOENT.
  fs::remove("gone");
  auto probe = create_unique_probe(dir, "tessel-write-test");
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().kind(), ErrorKind::IoError);
  EXPECT_EQ(probe.error().io_code(), std::errc::no_such_file_or_directory);
}

// Every write goes into "out", opened as a run opens it.
class WriteFileSafely : public OutputManagerTest {
 protected:
  void SetUp() override {
    // Must come first: it changes into the scratch directory, and the relative "out" below has to
    // resolve there.
    OutputManagerTest::SetUp();
    fs::create_directory("out");
    out_.emplace(opened("out"));
  }
  const OutputDirectory& out() const { return *out_; }

 private:
  // Optional because the directory does not exist until SetUp has created it, so the handle cannot
  // be opened when the fixture is constructed.
  std::optional<OutputDirectory> out_;
};

TEST_F(WriteFileSafely, CreatesNewFiles) {
  // The mask can be read only by setting it, so it is set to 0 for a moment and put back at once.
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  for (const bool overwrite : {false, true}) {
    const std::string name = overwrite ? "other.png" : "icon.png";
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_file_safely(out(), name, bytes_of("new bytes"), overwrite));
    EXPECT_EQ(read_text("out/" + name), "new bytes");
    // New files get the ordinary creation mode whichever way they are written: with a mask of 022,
    // 0666 becomes 0644. A temporary file left at a private mode such as 0600 would fail here.
    EXPECT_EQ(fs::status("out/" + name).permissions(), static_cast<fs::perms>(0666 & ~umask_now));
  }
  EXPECT_TRUE(hidden_files("out").empty());
}

TEST_F(WriteFileSafely, TakesPlainNamesOnly) {
  fs::create_directory("out/deep");
  // Overwriting is allowed here, so a refusal can come only from the name itself. A name must be a
  // single component: slashes, the dot names and the empty name give EINVAL.
  for (const std::string_view name : {"deep/icon.png", "../icon.png", "..", ".", "", "icon.png/"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_io_error(write_file_safely(out(), name, bytes_of("payload"), true), std::errc::invalid_argument));
  }
  EXPECT_TRUE(fs::is_empty("out/deep"));
  // This is where "../icon.png" would have landed, one level above the held directory.
  EXPECT_FALSE(fs::exists("icon.png"));
}

// Anything already under the name blocks the write, whatever its kind. The pipe has no reader, so
// a plain blocking open for writing would hang the test.
TEST_F(WriteFileSafely, KeepsAnExistingTargetWithoutOverwrite) {
  fs::create_directories("out/taken-dir");
  write_text("out/icon.png", "mine");
  ::mkfifo("out/pipe.png", 0600);
  for (const std::string_view name : {"icon.png", "taken-dir", "pipe.png"}) {
    SCOPED_TRACE(name);
    auto result = write_file_safely(out(), name, bytes_of("theirs"), false);
    ASSERT_FALSE(result);
    // The message joins the directory as it was opened with the plain name, which gives
    // "out/icon.png".
    EXPECT_EQ(result.error().debug(), ZevodonError::file_exists("out/" + std::string(name)).debug());
  }
  EXPECT_EQ(read_text("out/icon.png"), "mine");
  EXPECT_TRUE(fs::is_empty("out/taken-dir"));
  EXPECT_TRUE(fs::is_fifo("out/pipe.png"));
  EXPECT_TRUE(hidden_files("out").empty());
}

TEST_F(WriteFileSafely, OverwriteReplacesTheTargetByRename) {
  write_text("out/icon.png", "old");
  // The second name keeps the old inode alive. Its contents reveal a write in place, and because
  // the inode stays in use its number cannot be handed to the new file, which makes the comparison
  // below reliable.
  fs::create_hard_link("out/icon.png", "other-name.png");
  const ino_t old_inode = inode_of("out/icon.png");
  // A pipe is replaced without ever being opened, so the write cannot block on it.
  ::mkfifo("out/pipe.png", 0600);

  ASSERT_TRUE(write_file_safely(out(), "icon.png", bytes_of("new"), true));
  ASSERT_TRUE(write_file_safely(out(), "pipe.png", bytes_of("no pipe"), true));
  EXPECT_EQ(read_text("out/icon.png"), "new");
  EXPECT_NE(inode_of("out/icon.png"), old_inode);
  EXPECT_EQ(read_text("other-name.png"), "old") << "the old file was written in place";
  EXPECT_EQ(read_text("out/pipe.png"), "no pipe");
  EXPECT_TRUE(hidden_files("out").empty());
}

TEST_F(WriteFileSafely, NeverWritesThroughALink) {
  write_text("elsewhere.png", "elsewhere");
  fs::create_symlink("../elsewhere.png", "out/icon.png");
  fs::create_symlink("../nothing.png", "out/dangling.png");
  // Overwriting makes no difference for a link: it is refused in both modes, whether its target
  // exists or not.
  for (const bool overwrite : {false, true}) {
    for (const std::string_view name : {"icon.png", "dangling.png"}) {
      SCOPED_TRACE(std::string(name) + (overwrite ? " overwriting" : ""));
      auto result = write_file_safely(out(), name, bytes_of("payload"), overwrite);
      ASSERT_FALSE(result);
      EXPECT_EQ(
          result.error().debug(),
          ZevodonError::output_directory("Refusing to write through the symlink out/" + std::string(name)).debug());
    }
  }
  EXPECT_EQ(read_text("elsewhere.png"), "elsewhere");
  // Following the dangling link would have created this file. The status is taken without
  // following links, so a link left under this name would be noticed as well.
  EXPECT_FALSE(fs::exists(fs::symlink_status("nothing.png")));
  EXPECT_TRUE(fs::is_symlink("out/icon.png"));
  EXPECT_TRUE(fs::is_symlink("out/dangling.png"));
  EXPECT_TRUE(hidden_files("out").empty());
}

// The directory is held, not its name: swapping the name for a link, or removing the directory,
// cannot send a write anywhere else.
TEST_F(WriteFileSafely, WritesIntoTheOpenedDirectoryWhateverHappensToItsName) {
  fs::create_directory("elsewhere");
  // The handle was opened in SetUp, before this rename, so it still refers to the directory now
  // called "moved", while the name "out" soon leads to "elsewhere".
  fs::rename("out", "moved");
  fs::create_directory_symlink("elsewhere", "out");
  for (const bool overwrite : {false, true}) {
    const std::string name = overwrite ? "b.png" : "a.png";
    ASSERT_TRUE(write_file_safely(out(), name, bytes_of(name), overwrite));
    EXPECT_EQ(read_text("moved/" + name), name);
  }
  EXPECT_TRUE(fs::is_empty("elsewhere"));

  // Deletes the held directory itself. Later writes must fail with ENOENT and not fall back to the
  // name "out", which still leads to an existing directory.
  fs::remove_all("moved");
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwriting" : "creating");
    EXPECT_TRUE(
        is_io_error(write_file_safely(out(), "c.png", bytes_of("c"), overwrite), std::errc::no_such_file_or_directory));
  }
  EXPECT_TRUE(fs::is_empty("elsewhere"));
}

TEST_F(WriteFileSafely, FailedRenameRemovesTheTemporaryFile) {
  // A file cannot be renamed over a directory, so the failure comes at the last step, after the
  // temporary file has been written. That file must then be removed.
  fs::create_directories("out/icon.png");
  EXPECT_TRUE(is_io_error(write_file_safely(out(), "icon.png", bytes_of("payload"), true), std::errc::is_a_directory));
  EXPECT_TRUE(fs::is_directory("out/icon.png"));
  EXPECT_TRUE(hidden_files("out").empty());
}

TEST_F(WriteFileSafely, WriteFailingPartWayLeavesNoTrace) {
  write_text("out/existing.png", "old bytes");
  // 64 KiB against a limit of 1000 bytes, so the write can get some bytes out before it fails.
  const std::vector<std::uint8_t> payload(64 * 1024, 0xAB);
  struct Case {
    std::string name;
    bool overwrite;
    // What the target held before and must still hold afterwards; without a value the name must
    // not exist at all.
    std::optional<std::string> before;
  };
  const Case cases[] = {{"new.png", false, {}}, {"new.png", true, {}}, {"existing.png", true, "old bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.overwrite ? " overwriting" : ""));
    // The comparison is made inside the child, because the error object cannot cross back to the
    // parent. The parent then inspects the files the child left.
    const bool failed_as_io_error = holds_with_file_size_limit(1000, [&] {
      return is_io_error(write_file_safely(out(), c.name, payload, c.overwrite), std::errc::file_too_large);
    });
    EXPECT_TRUE(failed_as_io_error);
    if (c.before)
      EXPECT_EQ(read_text("out/" + c.name), *c.before);
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status("out/" + c.name)));
    EXPECT_TRUE(hidden_files("out").empty());
  }
}

TEST_F(WriteFileSafely, ManyThreadsWriteIntoOneDirectory) {
  constexpr int kThreads = 8, kPerThread = 32;
  // Gives the threads separate ranges of names: thread 2 at step 5 writes 2 * 32 + 5,
  // "icon-69.png". Together they cover 0 to 255 without overlap.
  const auto name = [](int t, int i) { return "icon-" + std::to_string(t * kPerThread + i) + ".png"; };
  // The creating round must come first, since the overwriting round replaces its files. The added
  // " again" would expose a file that kept its old contents.
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwriting" : "creating");
    // One slot for each thread, so the counts need no lock and are read only after the threads
    // have joined.
    std::vector<int> failures(kThreads, 0);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          for (int i = 0; i < kPerThread; ++i)
            if (!write_file_safely(out(), name(t, i), bytes_of(name(t, i) + (overwrite ? " again" : "")), overwrite))
              ++failures[t];
        });
    }
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(failures[t], 0);
      for (int i = 0; i < kPerThread; ++i)
        EXPECT_EQ(read_text("out/" + name(t, i)), name(t, i) + (overwrite ? " again" : ""));
    }
    EXPECT_TRUE(hidden_files("out").empty());
  }
}

TEST_F(WriteFileSafely, RacingCreatorsOfOneNameLeaveOneWholeWinner) {
  constexpr int kRounds = 20, kThreads = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "icon-" + std::to_string(round) + ".png";
    std::vector<std::expected<void, ZevodonError>> outcomes(kThreads);
    // Holds the threads back until the last one has built its payload, so the writes start as
    // close together as possible.
    std::latch start(kThreads);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          // Thread t fills its payload with one letter, 'd' for thread 3, so a file mixed from two
          // writers cannot match the expected contents.
          const std::vector<std::uint8_t> payload(256 * 1024, static_cast<std::uint8_t>('a' + t));
          start.arrive_and_wait();
          outcomes[t] = write_file_safely(out(), name, payload, false);
        });
    }
    // -1 means that no winner has been found yet. Exactly one outcome may be a success, and the
    // others must say that the file exists and not report some other failure.
    int winner = -1;
    for (int t = 0; t < kThreads; ++t) {
      if (outcomes[t]) {
        EXPECT_EQ(winner, -1) << "a second writer replaced the first";
        winner = t;
      } else {
        EXPECT_EQ(outcomes[t].error().kind(), ErrorKind::FileExists);
      }
    }
    ASSERT_NE(winner, -1);
    EXPECT_EQ(read_text("out/" + name), std::string(256 * 1024, static_cast<char>('a' + winner)));
  }
  EXPECT_TRUE(hidden_files("out").empty());
}

TEST_F(WriteFileSafely, TellsTheObserverOfEachFileInPlace) {
  std::vector<std::string> seen;
  // A handle of its own, because out() returns a const reference and the observer is set on this
  // object.
  OutputDirectory dir = opened("out");
  dir.observe({.directory_ready = {}, .file_written = [&](std::string_view name) {
                 seen.emplace_back(name);
                 EXPECT_EQ(read_text("out/" + std::string(name)), "payload") << "told before the file was in place";
               }});
  ASSERT_TRUE(write_file_safely(dir, "a.png", bytes_of("payload"), false));
  // The refused write must not reach the observer, so "a.png" appears once in the list.
  EXPECT_FALSE(write_file_safely(dir, "a.png", bytes_of("again"), false));
  ASSERT_TRUE(write_file_safely(dir, "b.png", bytes_of("payload"), true));
  EXPECT_EQ(seen, (std::vector<std::string>{"a.png", "b.png"}));
}

TEST_F(OutputManagerTest, EntryKindLooksAtTheEntryItself) {
  fs::create_directory("out");
  write_text("out/file.png", "x");
  fs::create_directory("out/dir");
  fs::create_symlink("file.png", "out/link.png");
  ::mkfifo("out/pipe.png", 0600);
  const OutputDirectory dir = opened("out");
  // The link points to a regular file and is still reported as a link, so the lookup does not
  // follow it. Directories and pipes share one kind.
  const std::pair<std::string_view, EntryKind> cases[] = {{"file.png", EntryKind::RegularFile},
                                                          {"dir", EntryKind::Other},
                                                          {"link.png", EntryKind::Link},
                                                          {"pipe.png", EntryKind::Other},
                                                          {"missing.png", EntryKind::Missing}};
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entry_kind(dir, name), want);
  }
}

TEST_F(OutputManagerTest, RefersToSameFile) {
  fs::create_directory("out");
  write_text("out/icon.png", "icon");
  // Has the same contents as icon.png, so a comparison by contents would wrongly match the two.
  write_text("out/other.png", "icon");
  fs::create_hard_link("out/icon.png", "hard.png");
  fs::create_symlink("out/icon.png", "soft.png");
  struct Case {
    fs::path a, b;
    bool same;
  };
  // Existing files match by identity, through hard and soft links alike. A missing file can still
  // match while its parent exists. When the parent is missing too, the ".." in "gone/../gone" is
  // not resolved and the paths differ, yet doubled and trailing slashes are ignored.
  const Case cases[] = {
      {"out/../out/icon.png", "out/icon.png", true},
      {root() / "out/icon.png", "out/icon.png", true},
      {"hard.png", "out/icon.png", true},
      {"soft.png", "out/icon.png", true},
      {"out/other.png", "out/icon.png", false},
      {"out/missing-a.png", "out/missing-b.png", false},
      {"out/../out/missing.png", "out/missing.png", true},
      {"out/./missing.png", "out//missing.png", true},
      {"gone/missing.png", "gone/../gone/missing.png", false},
      {"gone/missing.png", "gone//missing.png/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.native() + " vs " + c.b.native());
    // Asked in both orders, since the answer must not depend on which path comes first.
    EXPECT_EQ(refers_to_same_file(c.a, c.b), c.same);
    EXPECT_EQ(refers_to_same_file(c.b, c.a), c.same);
  }
}

TEST_F(OutputManagerTest, NormalisePath) {
  fs::create_directory("out");
  write_text("out/icon.png", "icon");
  fs::create_directory_symlink("out", "alias");
  struct Case {
    fs::path path;
    std::optional<fs::path> want;
  };
  // The parent has to exist and has its links resolved, while the last component may be missing:
  // "alias/new.png" becomes "out/new.png" under the root. The expected paths start from root(), so
  // the scratch path itself must not run through a link.
  const Case cases[] = {
      {"out/../out/icon.png", root() / "out/icon.png"},
      {"alias/icon.png", root() / "out/icon.png"},
      {"alias/new.png", root() / "out/new.png"},
      {"new.png", root() / "new.png"},
      {"out/new.png/.", root() / "out/new.png"},
      {"gone/new.png", std::nullopt},
      {"out/gone/..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalise_path(c.path), c.want);
  }
}

}  // namespace
}  // namespace tessel::core::output_manager

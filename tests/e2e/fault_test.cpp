// Runs of the built tool that meet faults: killed at a random moment, a device that fills up, an
// output directory it may not write to, and other runs writing into the same directory at once.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "background_run.h"
#include "png_files.h"
#include "support/files.h"
#include "support/png_decode.h"
#include "support/scratch_folder.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;

// The names the safe writer gives its probes and temporary files: hidden, with a fixed prefix.
bool is_hidden_temporary(const std::string& name) {
  return name.starts_with(".tessel-write-") || name.starts_with(".tessel-space-test-");
}

// A PNG whose pixels all decode and which ends with its IEND chunk.
bool decodes_fully(const std::string& png) {
  constexpr std::string_view kEnd("IEND\xAE\x42\x60\x82", 8);
  return png.ends_with(kEnd) && test_support::decode_png(std::vector<std::uint8_t>(png.begin(), png.end())).has_value();
}

// A 512 × 512 source of random pixels: its outputs hardly compress, so that together they are larger
// than the space the writer's probe asks for. Different seeds give runs with different outputs.
std::vector<std::uint8_t> noise_png(std::uint32_t seed) {
  constexpr std::uint32_t kSide = 512;
  Pixels noise{kSide, kSide, std::vector<std::uint8_t>(std::size_t{kSide} * kSide * 4)};
  std::mt19937 random(seed);
  for (auto& sample : noise.rgba) sample = static_cast<std::uint8_t>(random());
  return encode_png(noise);
}

// A scratch folder holding the noise source of one seed.
class Scratch : public test_support::ScratchFolder {
 public:
  explicit Scratch(std::uint32_t seed = 12) { test_support::write_bytes(source(), noise_png(seed)); }
  fs::path source() const { return path() / "noise.png"; }
};

std::vector<std::string> run_arguments(const Scratch& scratch, const fs::path& output, bool overwrite) {
  std::vector<std::string> arguments{scratch.source().string(), "-o", output.string()};
  if (overwrite) arguments.push_back("--overwrite");
  return arguments;
}

// A complete, undisturbed run's output for the source of one seed, made once; the runs below are
// compared with it byte for byte.
class Reference {
 public:
  static const Reference& get(std::uint32_t seed = 12) {
    static std::map<std::uint32_t, std::unique_ptr<Reference>> references;
    auto& reference = references[seed];
    if (!reference) reference.reset(new Reference(seed));
    return *reference;
  }
  const FileContents& files() const { return files_; }
  std::chrono::steady_clock::duration duration() const { return duration_; }
  std::size_t total_bytes() const {
    std::size_t total = 0;
    for (const auto& [name, content] : files_) total += content.size();
    return total;
  }

 private:
  explicit Reference(std::uint32_t seed) {
    const Scratch scratch(seed);
    const auto started = std::chrono::steady_clock::now();
    BackgroundRun run(scratch.path(), "reference", run_arguments(scratch, scratch.path() / "out", false));
    if (run.wait().exit_status != 0) throw std::runtime_error("the reference run failed: " + run.report());
    duration_ = std::chrono::steady_clock::now() - started;
    files_ = files_in(scratch.path() / "out");
  }
  FileContents files_;
  std::chrono::steady_clock::duration duration_{};
};

// Every visible file is complete: identical to the reference run's file of that name.
void expect_visible_files_complete(const fs::path& directory) {
  const FileContents& reference = Reference::get().files();
  for (const auto& [name, content] : files_in(directory)) {
    if (name.starts_with(".")) {
      EXPECT_TRUE(is_hidden_temporary(name)) << name;
      continue;
    }
    const auto expected = reference.find(name);
    ASSERT_NE(expected, reference.end()) << "unexpected file " << name;
    EXPECT_TRUE(content == expected->second)
        << name << " is incomplete: " << content.size() << " of " << expected->second.size() << " bytes";
  }
}

TEST(Faults, ReferenceRunWritesCompletePngs) {
  const FileContents& files = Reference::get().files();
  int pngs = 0;
  for (const auto& [name, content] : files) {
    if (!name.ends_with(".png")) continue;
    ++pngs;
    EXPECT_TRUE(decodes_fully(content)) << name;
  }
  EXPECT_GT(pngs, 30);
  // The check itself sees a truncated PNG.
  const std::string& png = files.at("zevodon.png");
  EXPECT_FALSE(decodes_fully(png.substr(0, png.size() - 1)));
  EXPECT_FALSE(decodes_fully(png.substr(0, png.size() / 2) + png.substr(png.size() - 12)));
}

// Moments within a little more than an undisturbed run, from a seed the test reports.
class RandomMoments {
 public:
  std::uint32_t seed() const { return seed_; }
  // Sleeps until the next moment.
  void wait() { std::this_thread::sleep_for(std::chrono::microseconds(moment_(random_))); }

 private:
  static std::int64_t longest_micros() {
    const auto longest = Reference::get().duration() + Reference::get().duration() / 4;
    return std::chrono::duration_cast<std::chrono::microseconds>(longest).count();
  }

  std::uint32_t seed_ = std::random_device{}();
  std::mt19937 random_{seed_};
  std::uniform_int_distribution<std::int64_t> moment_{0, longest_micros()};
};

// Replacing writes go through hidden temporary files and a rename, so a killed run leaves every
// visible file either absent or complete, whenever the kill lands.
TEST(Faults, KilledRunLeavesOnlyCompleteFiles) {
  RandomMoments moments;
  SCOPED_TRACE("seed " + std::to_string(moments.seed()));
  const Scratch scratch;
  int killed_with_outputs = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path output = scratch.path() / ("out-" + std::to_string(attempt));
    BackgroundRun run(scratch.path(), "killed", run_arguments(scratch, output, true));
    moments.wait();
    run.kill();
    run.wait();
    if (!fs::exists(output)) continue;
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    expect_visible_files_complete(output);
    const FileContents left = files_in(output);
    killed_with_outputs += !left.empty() && left.size() < Reference::get().files().size();
  }
  // Most kills land part-way; if none did, the moments missed the writing altogether.
  EXPECT_GT(killed_with_outputs, 0);
}

// A run stopped by a signal it may handle removes its own temporary files before it ends, by that
// signal; every visible file is complete, whether it was new or replacing an earlier output.
TEST(Faults, InterruptedRunLeavesNoTemporaryFile) {
  RandomMoments moments;
  SCOPED_TRACE("seed " + std::to_string(moments.seed()));
  const Scratch scratch;
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  int stopped_part_way = 0;
  for (int attempt = 0; attempt < 18; ++attempt) {
    const int signal = kSignals[attempt % 3];
    const bool replacing = attempt % 2 == 1;
    SCOPED_TRACE(fmt::format("attempt {}, signal {}{}", attempt, signal, replacing ? ", replacing" : ""));
    const fs::path output = scratch.path() / ("out-" + std::to_string(attempt));
    if (replacing) {
      BackgroundRun earlier(scratch.path(), "earlier", run_arguments(scratch, output, false));
      ASSERT_EQ(earlier.wait().exit_status, 0) << earlier.report();
    }
    BackgroundRun run(scratch.path(), "interrupted", run_arguments(scratch, output, replacing));
    moments.wait();
    ::kill(run.pid(), signal);
    const Finished finished = run.wait();
    EXPECT_TRUE(finished.exit_status == 0 || finished.signal == signal)
        << "exit " << finished.exit_status << ", signal " << finished.signal;
    if (!fs::exists(output)) continue;
    expect_visible_files_complete(output);
    for (const auto& entry : fs::directory_iterator(output))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    const FileContents left = files_in(output);
    stopped_part_way += finished.exit_status != 0 && (replacing || left.size() < Reference::get().files().size());
  }
  EXPECT_GT(stopped_part_way, 0) << "no signal landed while the run was writing";
}

// A tmpfs of `bytes` mounted over `directory` for the test's lifetime.
class SmallDevice {
 public:
  SmallDevice(const fs::path& directory, std::size_t bytes) : directory_(directory) {
    fs::create_directories(directory);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tessel-test", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  SmallDevice(const SmallDevice&) = delete;
  SmallDevice& operator=(const SmallDevice&) = delete;
  ~SmallDevice() {
    if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path directory_;
  bool mounted_ = false;
};

// Room for the writer's one-megabyte space probe, which it removes again before writing.
constexpr std::size_t kProbeBytes = 1'048'576;

enum class Limit {
  SmallDevice,  // a tmpfs with room for the probe and little more
  FileSize,     // a process limit on the size of any one file, at the probe's size
};

struct FillingCase {
  const char* name;
  Limit limit;
  bool earlier_outputs;  // the directory holds an earlier run's outputs, replaced with --overwrite
};

// Limits the child's files to `bytes`; a write past it fails with EFBIG instead of raising SIGXFSZ.
std::function<void()> with_file_size_limit(std::size_t bytes) {
  return [bytes] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
  };
}

void PrintTo(const FillingCase& filling, std::ostream* out) { *out << filling.name; }

class DeviceFillsUp : public ::testing::TestWithParam<FillingCase> {};

// The documents whose content follows the outputs that were written.
const std::set<std::string> listing_documents{"site.webmanifest", "browserconfig.xml", "zevodon-integration.html"};

// What an earlier run left under `name`, told apart from this run's output by its content.
std::string earlier_content(const std::string& name) { return "earlier " + name; }

// Every file the run could not write is named in its report; every other file is complete, and an
// earlier output that could not be replaced keeps its old content.
TEST_P(DeviceFillsUp, FailedFilesAreReportedAndTheRestIsIntact) {
  const Scratch scratch;
  const fs::path output = scratch.path() / "device";
  const FileContents& reference = Reference::get().files();
  ASSERT_GT(Reference::get().total_bytes(), 2 * kProbeBytes);
  const bool earlier = GetParam().earlier_outputs;
  std::optional<SmallDevice> device;
  std::function<void()> in_child = [] {};
  if (GetParam().limit == Limit::SmallDevice) {
    // Each earlier output takes one page of the device.
    const std::size_t earlier_bytes =
        earlier ? reference.size() * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
    device.emplace(output, kProbeBytes + earlier_bytes + 65'536);
    if (!device->mounted()) GTEST_SKIP() << "mounting a tmpfs needs root or CAP_SYS_ADMIN";
  } else {
    // The noise source's 512-pixel icons are a little larger than the probe.
    fs::create_directory(output);
    in_child = with_file_size_limit(kProbeBytes);
  }
  if (earlier) {
    for (const auto& [name, content] : reference) {
      const std::string earlier = earlier_content(name);
      test_support::write_text(output / name, earlier);
    }
  }

  BackgroundRun run(scratch.path(), "filling", run_arguments(scratch, output, earlier), in_child);
  EXPECT_EQ(run.wait().exit_status, 1);
  const std::string report = run.report();
  EXPECT_NE(report.find("Failed — output is incomplete"), std::string::npos) << report;

  const FileContents left = files_in(output);
  int failed = 0;
  for (const auto& [name, content] : reference) {
    const auto found = left.find(name);
    if (found != left.end() && found->second == content) continue;
    // The documents list what was written, so when outputs failed they differ from the reference;
    // a complete one still ends as the reference does.
    if (listing_documents.contains(name) && found != left.end() && found->second != earlier_content(name) &&
        found->second.ends_with(content.substr(content.size() - 16))) {
      continue;
    }
    ++failed;
    EXPECT_NE(report.find(name), std::string::npos) << name << " was not written and not reported:\n" << report;
    // Every file is written whole beside its target and then renamed over it: a failed one leaves
    // the earlier file as it was, or nothing.
    if (earlier) {
      ASSERT_NE(found, left.end()) << name << " was removed";
      EXPECT_EQ(found->second, earlier_content(name)) << name << " was damaged";
    } else {
      EXPECT_EQ(found, left.end()) << name << " was left part-written";
    }
  }
  EXPECT_GT(failed, 0) << "the device never filled up";
  for (const auto& [name, content] : left) {
    EXPECT_TRUE(reference.contains(name)) << name << " was left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFillsUp,
                         ::testing::Values(FillingCase{"EmptyDirectory", Limit::SmallDevice, false},
                                           FillingCase{"ReplacingEarlierOutputs", Limit::SmallDevice, true},
                                           FillingCase{"FileSizeLimit", Limit::FileSize, false},
                                           FillingCase{"FileSizeLimitReplacingEarlierOutputs", Limit::FileSize, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Faults, ReadOnlyOutputDirectoryIsAPermissionErrorAndNothingIsWritten) {
  const Scratch scratch;
  const fs::path output = scratch.path() / "read-only";
  fs::create_directory(output);
  fs::permissions(output, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  std::function<void()> in_child = [] {};
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "running as root, and there is no \"nobody\" account to drop to";
    in_child = as_unprivileged(nobody->pw_uid, nobody->pw_gid);
  }
  BackgroundRun run(scratch.path(), "read-only", run_arguments(scratch, output, false), in_child);
  EXPECT_EQ(run.wait().exit_status, 1);
  const std::string report = run.report();
  EXPECT_NE(report.find("Permission error: No write permission to output directory"), std::string::npos) << report;
  EXPECT_TRUE(fs::is_empty(output));
}

TEST(Faults, ConcurrentRunsIntoSeparateDirectoriesAllSucceed) {
  const Scratch scratch;
  std::vector<std::unique_ptr<BackgroundRun>> runs;
  const auto output = [&](int index) { return scratch.path() / ("out-" + std::to_string(index)); };
  for (int index = 0; index < 4; ++index) {
    runs.push_back(std::make_unique<BackgroundRun>(scratch.path(), "run-" + std::to_string(index),
                                                   run_arguments(scratch, output(index), false)));
  }
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(runs[index]->wait().exit_status, 0) << runs[index]->report();
    EXPECT_TRUE(files_in(output(index)) == Reference::get().files()) << "run " << index;
  }
}

bool wrote_nothing(const std::string& report) {
  return report.find(" 0 files were written by this run.") != std::string::npos;
}

class SharedOutputDirectory : public ::testing::TestWithParam<bool> {};

// Two runs from different sources write the same names into one directory at once. Each image that
// ends up there is one run's complete file, and a run that lost a name reports it.
TEST_P(SharedOutputDirectory, EveryFileIsOneRunsWholeFile) {
  const bool overwrite = GetParam();
  const std::array<std::uint32_t, 2> seeds{12, 34};
  const Scratch first(seeds[0]);
  const Scratch second(seeds[1]);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path output = first.path() / ("shared-" + std::to_string(round));
    std::array<std::unique_ptr<BackgroundRun>, 2> runs{
        std::make_unique<BackgroundRun>(first.path(), "first", run_arguments(first, output, overwrite)),
        std::make_unique<BackgroundRun>(second.path(), "second", run_arguments(second, output, overwrite))};
    std::array<int, 2> statuses{};
    std::array<std::string, 2> reports;
    for (std::size_t run = 0; run < 2; ++run) {
      statuses[run] = runs[run]->wait().exit_status;
      reports[run] = runs[run]->report();
      EXPECT_TRUE(statuses[run] == 0 || statuses[run] == 1) << reports[run];
    }
    if (overwrite) {
      // Replacing is allowed, so neither run has anything to fail on.
      EXPECT_EQ(statuses, (std::array<int, 2>{0, 0})) << reports[0] << reports[1];
    } else {
      EXPECT_NE(statuses, (std::array<int, 2>{0, 0})) << "both runs claim every file";
    }

    const FileContents left = files_in(output);
    for (const auto& [name, content] : left) {
      ASSERT_FALSE(name.starts_with(".")) << name << " was left behind";
      if (listing_documents.contains(name)) continue;  // their text follows what each run wrote
      std::optional<std::size_t> owner;
      for (std::size_t run = 0; run < 2; ++run) {
        if (Reference::get(seeds[run]).files().at(name) == content) owner = run;
      }
      ASSERT_TRUE(owner.has_value()) << name << " is neither run's file";
      if (name.ends_with(".png")) {
        EXPECT_TRUE(decodes_fully(content)) << name;
      }
      // A run that finds files of the other in its way before writing writes nothing at all;
      // one that meets them while writing names each file it lost.
      EXPECT_FALSE(wrote_nothing(reports[*owner])) << name << " is from run " << *owner;
      const std::size_t other = 1 - *owner;
      if (!overwrite && !wrote_nothing(reports[other])) {
        EXPECT_NE(reports[other].find((output / name).string() + ": "), std::string::npos)
            << name << " was lost by run " << other << " without a word:\n"
            << reports[other];
      }
    }
    EXPECT_EQ(left.size(), Reference::get(seeds[0]).files().size()) << "some names were written by neither run";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, SharedOutputDirectory, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Overwriting" : "Exclusive"); });

}  // namespace
}  // namespace tessel::e2e

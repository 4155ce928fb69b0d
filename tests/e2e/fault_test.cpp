// Runs of the built tool that meet faults: killed at a random moment, a device that fills up, an
// output directory it may not write to, and several runs at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spng.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // name → content

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Files files_in(const fs::path& directory) {
  Files files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// The names the safe writer gives its probes and temporary files: hidden, with a fixed prefix.
bool is_hidden_temporary(const std::string& name) {
  return name.starts_with(".tessel-write-") || name.starts_with(".tessel-write-test-") ||
         name.starts_with(".tessel-space-test-");
}

// A PNG whose pixels all decode and which ends with its IEND chunk.
bool decodes_fully(const std::string& png) {
  constexpr std::string_view kEnd("IEND\xAE\x42\x60\x82", 8);
  if (!png.ends_with(kEnd)) return false;
  spng_ctx* context = spng_ctx_new(0);
  std::size_t size = 0;
  bool decoded = spng_set_png_buffer(context, png.data(), png.size()) == 0 &&
                 spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size) == 0;
  if (decoded) {
    std::vector<unsigned char> pixels(size);
    decoded = spng_decode_image(context, pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0;
  }
  spng_ctx_free(context);
  return decoded;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tessel-fault-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(fs::path(TESSEL_EXAMPLES_DIR) / "logo.png", source());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path source() const { return path_ / "logo.png"; }

 private:
  fs::path path_;
};

// A started tessel process; standard output and standard error go to files beside the outputs.
class Run {
 public:
  // `in_child` runs in the child just before the program is executed.
  Run(const Scratch& scratch, const std::string& name, std::vector<std::string> arguments,
      const std::function<void()>& in_child = [] {})
      : out_(scratch.path() / (name + ".out")), err_(scratch.path() / (name + ".err")) {
    arguments.insert(arguments.begin(), TESSEL_EXECUTABLE);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    char path_variable[] = "PATH=/usr/bin:/bin";
    char* environment[] = {path_variable, nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int input = ::open("/dev/null", O_RDONLY);
      if (out < 0 || err < 0 || input < 0) ::_exit(126);
      ::dup2(input, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      in_child();
      ::execve(argv[0], argv.data(), environment);
      ::_exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  void kill() const { ::kill(pid_, SIGKILL); }

  // The exit status, or -1 when a signal ended the process.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string report() const { return read_file(out_) + read_file(err_); }

 private:
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
};

std::vector<std::string> run_arguments(const Scratch& scratch, const fs::path& output, bool overwrite) {
  std::vector<std::string> arguments{scratch.source().string(), "-o", output.string()};
  if (overwrite) arguments.push_back("--overwrite");
  return arguments;
}

// A complete run's output, made once; the runs below are compared with it byte for byte.
class Reference {
 public:
  static const Reference& get() {
    static const Reference reference;
    return reference;
  }
  const Files& files() const { return files_; }
  std::chrono::steady_clock::duration duration() const { return duration_; }
  std::size_t total_bytes() const {
    std::size_t total = 0;
    for (const auto& [name, content] : files_) total += content.size();
    return total;
  }

 private:
  Reference() {
    const Scratch scratch;
    const auto started = std::chrono::steady_clock::now();
    Run run(scratch, "reference", run_arguments(scratch, scratch.path() / "out", false));
    if (run.wait() != 0) throw std::runtime_error("the reference run failed: " + run.report());
    duration_ = std::chrono::steady_clock::now() - started;
    files_ = files_in(scratch.path() / "out");
  }
  Files files_;
  std::chrono::steady_clock::duration duration_{};
};

// Every visible file is complete: identical to the reference run's file of that name.
void expect_visible_files_complete(const fs::path& directory, const std::set<std::string>& may_be_partial = {}) {
  const Files& reference = Reference::get().files();
  for (const auto& [name, content] : files_in(directory)) {
    if (name.starts_with(".")) {
      EXPECT_TRUE(is_hidden_temporary(name)) << name;
      continue;
    }
    if (may_be_partial.contains(name)) continue;
    const auto expected = reference.find(name);
    ASSERT_NE(expected, reference.end()) << "unexpected file " << name;
    EXPECT_TRUE(content == expected->second) << name << " is incomplete: " << content.size() << " of "
                                             << expected->second.size() << " bytes";
  }
}

TEST(Faults, ReferenceRunWritesCompletePngs) {
  const Files& files = Reference::get().files();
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

// Replacing writes go through hidden temporary files and a rename, so a killed run leaves every
// visible file either absent or complete, whenever the kill lands.
TEST(Faults, KilledRunLeavesOnlyCompleteFiles) {
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto longest = Reference::get().duration() + Reference::get().duration() / 4;
  std::uniform_int_distribution<std::int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(longest).count());
  const Scratch scratch;
  int killed_with_outputs = 0;
  for (int attempt = 0; attempt < 24; ++attempt) {
    const fs::path output = scratch.path() / ("out-" + std::to_string(attempt));
    Run run(scratch, "killed", run_arguments(scratch, output, true));
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    run.kill();
    run.wait();
    if (!fs::exists(output)) continue;
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    expect_visible_files_complete(output);
    const Files left = files_in(output);
    killed_with_outputs += !left.empty() && left.size() < Reference::get().files().size();
  }
  // Most kills land part-way; if none did, the moments missed the writing altogether.
  EXPECT_GT(killed_with_outputs, 0);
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

// Room for the writer's one-megabyte space probe and about half the outputs.
constexpr std::size_t kProbeBytes = 1'048'576;

struct FillingCase {
  const char* name;
  bool earlier_outputs;  // the device already holds a complete earlier run, replaced with --overwrite
};

class DeviceFillsUp : public ::testing::TestWithParam<FillingCase> {};

// Every file the run could not write is named in its report; every other visible file is complete,
// and an earlier output that could not be replaced keeps its old content.
TEST_P(DeviceFillsUp, FailedFilesAreReportedAndTheRestIsIntact) {
  const Scratch scratch;
  const fs::path output = scratch.path() / "device";
  const Files& reference = Reference::get().files();
  const std::size_t half = Reference::get().total_bytes() / 2;
  const std::size_t earlier = GetParam().earlier_outputs ? Reference::get().total_bytes() : 0;
  const SmallDevice device(output, earlier + kProbeBytes + half + 65'536);
  if (!device.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root or CAP_SYS_ADMIN";
  if (GetParam().earlier_outputs) {
    for (const auto& [name, content] : reference) write_file(output / name, content);
  }

  Run run(scratch, "filling", run_arguments(scratch, output, GetParam().earlier_outputs));
  EXPECT_EQ(run.wait(), 1);
  const std::string report = run.report();
  EXPECT_NE(report.find("Failed — output is incomplete"), std::string::npos) << report;

  const Files left = files_in(output);
  std::set<std::string> failed;
  for (const auto& [name, content] : reference) {
    const auto found = left.find(name);
    if (found != left.end() && found->second == content) continue;
    failed.insert(name);
    EXPECT_NE(report.find(name), std::string::npos) << name << " was not written and not reported";
  }
  EXPECT_FALSE(failed.empty()) << "the device never filled up";
  // Without --overwrite a file is written in place, so one that failed part-way may stay partial.
  expect_visible_files_complete(output, GetParam().earlier_outputs ? std::set<std::string>{} : failed);
  for (const auto& [name, content] : left) EXPECT_FALSE(is_hidden_temporary(name)) << name << " was left behind";
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFillsUp,
                         ::testing::Values(FillingCase{"EmptyDirectory", false},
                                           FillingCase{"ReplacingEarlierOutputs", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Drops to the "nobody" account in the child, so that file permissions apply to a test run as root.
std::function<void()> as_unprivileged(uid_t uid, gid_t gid) {
  return [uid, gid] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(125);
  };
}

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
  Run run(scratch, "read-only", run_arguments(scratch, output, false), in_child);
  EXPECT_EQ(run.wait(), 1);
  const std::string report = run.report();
  EXPECT_NE(report.find("Permission error: No write permission to output directory"), std::string::npos) << report;
  EXPECT_TRUE(fs::is_empty(output));
}

TEST(Faults, ConcurrentRunsIntoSeparateDirectoriesAllSucceed) {
  const Scratch scratch;
  std::vector<std::unique_ptr<Run>> runs;
  for (int index = 0; index < 4; ++index) {
    runs.push_back(std::make_unique<Run>(scratch, "run-" + std::to_string(index),
                                         run_arguments(scratch, scratch.path() / ("out-" + std::to_string(index)), false)));
  }
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(runs[index]->wait(), 0) << runs[index]->report();
    EXPECT_TRUE(files_in(scratch.path() / ("out-" + std::to_string(index))) == Reference::get().files()) << "run " << index;
  }
}

}  // namespace
}  // namespace tessel::e2e

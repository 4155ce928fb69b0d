#include "output/platform.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string>

#if defined(__APPLE__)
#include <libproc.h>
#include <mach-o/dyld.h>
#include <mach/mach_time.h>
#include <cstdint>
#else
#include <fstream>
#include <sstream>
#endif

namespace tessel::core::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// For file systems without an exclusive rename: link() refuses an existing name just the same,
// and the temporary name is dropped once the new one is in place.
std::expected<void, std::error_code> link_then_unlink(int dir_fd, const std::string& from, const std::string& to) {
  if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) return std::unexpected(last_error());
  // The file is published; a failure to drop the old name leaves a second name for it and
  // must not be reported as if `to` had not been written.
  ::unlinkat(dir_fd, from.c_str(), 0);
  return {};
}

}  // namespace

#if defined(__APPLE__)

std::expected<void, std::error_code> rename_no_replace(int dir_fd, const std::string& from, const std::string& to) {
  if (::renameatx_np(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_EXCL) == 0) return {};
  if (errno == ENOTSUP) return link_then_unlink(dir_fd, from, to);
  return std::unexpected(last_error());
}

std::expected<void, std::error_code> full_sync(int fd) {
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
  return std::unexpected(last_error());
}

std::expected<std::filesystem::path, std::error_code> executable_path() {
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0)
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  buffer.resize(buffer.find('\0'));
  return std::filesystem::path(std::move(buffer));
}

std::optional<std::chrono::nanoseconds> process_cpu_time(pid_t pid) {
  rusage_info_v0 usage{};
  if (::proc_pid_rusage(pid, RUSAGE_INFO_V0, reinterpret_cast<rusage_info_t*>(&usage)) != 0) return std::nullopt;
  mach_timebase_info_data_t timebase{};
  ::mach_timebase_info(&timebase);
  const std::uint64_t ticks = usage.ri_user_time + usage.ri_system_time;
  return std::chrono::nanoseconds(ticks * timebase.numer / timebase.denom);
}

#else

std::expected<void, std::error_code> rename_no_replace(int dir_fd, const std::string& from, const std::string& to) {
  if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL: the file system does not know the flag; ENOSYS: the kernel does not know the call.
  if (errno == EINVAL || errno == ENOSYS) return link_then_unlink(dir_fd, from, to);
  return std::unexpected(last_error());
}

std::expected<void, std::error_code> full_sync(int fd) {
  if (::fsync(fd) == 0) return {};
  return std::unexpected(last_error());
}

std::expected<std::filesystem::path, std::error_code> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
}

std::optional<std::chrono::nanoseconds> process_cpu_time(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // The command name, in parentheses, may hold anything; the fields after it are plain. utime and
  // stime are the 12th and 13th of them, in clock ticks.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string skipped;
  for (int i = 0; i < 11; ++i) fields >> skipped;
  unsigned long long user = 0;
  unsigned long long system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  return std::chrono::nanoseconds((user + system) * 1'000'000'000ULL /
                                  static_cast<unsigned long long>(ticks_per_second));
}

#endif

}  // namespace tessel::core::platform

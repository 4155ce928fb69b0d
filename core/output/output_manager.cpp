#include "output/output_manager.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_name.h"
#include "output/path_components.h"
#include "output/platform.h"
#include "utf8.h"

namespace tessel::core::output_manager {
namespace {

namespace fs = std::filesystem;

// Keeps probe and temporary names unique among all threads of this process.
std::atomic<std::uint64_t> PROBE_COUNTER{0};

constexpr int kProbeAttempts = 8;
constexpr std::size_t kSpaceProbeBytes = 1'048'576;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string display(const fs::path& path) { return utf8::lossy(path.native()); }

ZevodonError empty_path_error() {
  return ZevodonError::io(std::make_error_code(std::errc::invalid_argument), "cannot make an empty path absolute");
}

ZevodonError refused_path_link(const WalkStop& stop) {
  return ZevodonError::output_directory(
      fmt::format("Refusing a symlink in the output directory path: {}", utf8::lossy(stop.prefix)));
}

// The walk's stop as the link check reports it: a missing part may still be created by the caller,
// and a last part that is not a directory is for the caller to judge.
std::expected<void, ZevodonError> link_check_outcome(const WalkStop& stop) {
  using Reason = WalkStop::Reason;
  switch (stop.reason) {
    case Reason::Missing: return {};
    case Reason::Link: return std::unexpected(refused_path_link(stop));
    case Reason::NotDirectory:
      if (stop.at_last_component) return {};
      return std::unexpected(ZevodonError::io(stop.error));
    case Reason::CreateFailed:
    case Reason::Failed: return std::unexpected(ZevodonError::io(stop.error));
  }
  return std::unexpected(ZevodonError::io(stop.error));
}

std::uint64_t wall_clock_nanos() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

std::string unique_name(std::string_view prefix) {
  return fmt::format(".{}-{}-{}-{}", prefix, ::getpid(), wall_clock_nanos(), PROBE_COUNTER.fetch_add(1));
}

// Removes a probe or temporary file this process created; a failure leaves nothing else at risk.
void remove_own_file(const OutputDirectory& dir, const std::string& name) { ::unlinkat(dir.fd(), name.c_str(), 0); }

std::expected<void, ZevodonError> fill_space_probe(const OutputDirectory& dir) {
  static constexpr std::array<std::uint8_t, 65'536> kZeros{};
  auto probe = create_unique_probe(dir, "tessel-space-test");
  if (!probe) return std::unexpected(probe.error());
  std::expected<void, std::error_code> filled;
  for (std::size_t written = 0; filled && written < kSpaceProbeBytes; written += kZeros.size())
    filled = probe->file.write_all(kZeros);
  if (filled) filled = probe->file.close();
  remove_own_file(dir, probe->name);
  if (!filled) return std::unexpected(ZevodonError::io(filled.error()));
  return {};
}

ZevodonError refused_link(const OutputDirectory& dir, std::string_view name) {
  return ZevodonError::output_directory(
      fmt::format("Refusing to write through the symlink {}", display(dir.path_of(name))));
}

// The name the no-replace rename found taken: a link planted there is refused as a link.
ZevodonError taken_target_error(const OutputDirectory& dir, std::string_view name) {
  const auto kind = entry_kind(dir, name);
  if (kind && *kind == EntryKind::Link) return refused_link(dir, name);
  return ZevodonError::file_exists(display(dir.path_of(name)));
}

// Publishes a complete temporary file under `name`: a rename that refuses to replace anything, or,
// with `overwrite`, one that replaces a file but never a link.
std::expected<void, ZevodonError> publish(const OutputDirectory& dir, const std::string& temporary,
                                          const std::string& name, bool overwrite) {
  if (!overwrite) {
    auto renamed = platform::rename_no_replace(dir.fd(), temporary, name);
    if (renamed) return {};
    if (renamed.error() == std::errc::file_exists) return std::unexpected(taken_target_error(dir, name));
    return std::unexpected(ZevodonError::io(renamed.error()));
  }
  // rename() would replace a link rather than follow it, but a link is never ours to replace;
  // looking again just before narrows the window that writing the bytes opened.
  auto kind = entry_kind(dir, name);
  if (!kind) return std::unexpected(ZevodonError::io(kind.error()));
  if (*kind == EntryKind::Link) return std::unexpected(refused_link(dir, name));
  if (::renameat(dir.fd(), temporary.c_str(), dir.fd(), name.c_str()) != 0)
    return std::unexpected(ZevodonError::io(last_error()));
  return {};
}

#if defined(O_TMPFILE)
// Links the file open as `fd`, which has no name, into the directory as `name`; false when this
// system cannot (no /proc to name the descriptor by), with errno set.
bool link_unnamed(int fd, const OutputDirectory& dir, const std::string& name) {
  const std::string descriptor = fmt::format("/proc/self/fd/{}", fd);
  return ::linkat(AT_FDCWD, descriptor.c_str(), dir.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The bytes written into a file with no name, which appears under `name` only once it is complete, so
// that a run stopped at any moment leaves nothing behind. Nothing when such a file cannot be made or
// linked: the caller then writes through a named temporary.
std::optional<std::expected<void, ZevodonError>> write_unnamed(const OutputDirectory& dir, const std::string& name,
                                                               std::span<const std::uint8_t> bytes, bool overwrite) {
  using Result = std::expected<void, ZevodonError>;
  // Whatever kept the file from being made, unsupported or not, the named path meets it again and
  // reports it as it always has.
  const int fd = ::openat(dir.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  FileHandle file(fd);
  if (auto written = file.write_all(bytes); !written) return Result(std::unexpected(ZevodonError::io(written.error())));
  if (!overwrite) {
    if (link_unnamed(fd, dir, name)) {
      auto closed = file.close();
      if (!closed) return Result(std::unexpected(ZevodonError::io(closed.error())));
      return Result();
    }
    if (errno == EEXIST) return Result(std::unexpected(taken_target_error(dir, name)));
    if (errno == ENOENT) return std::nullopt;
    return Result(std::unexpected(ZevodonError::io(last_error())));
  }
  // Replacing a file takes a rename, so the complete file gets a temporary name for that moment.
  const std::string temporary = unique_name("tessel-write");
  const own_files::Held held(dir.fd(), temporary);
  if (!link_unnamed(fd, dir, temporary)) {
    if (errno == ENOENT) return std::nullopt;
    return Result(std::unexpected(ZevodonError::io(last_error())));
  }
  auto closed = file.close();
  Result published = closed ? publish(dir, temporary, name, true) : std::unexpected(ZevodonError::io(closed.error()));
  if (!published) remove_own_file(dir, temporary);
  return published;
}
#endif

// The bytes written into a hidden temporary file beside `name`, then published.
std::expected<void, ZevodonError> write_named(const OutputDirectory& dir, const std::string& name,
                                              std::span<const std::uint8_t> bytes, bool overwrite) {
  auto temporary = create_unique_probe(dir, "tessel-write");
  if (!temporary) return std::unexpected(temporary.error());
  auto filled = temporary->file.write_all(bytes);
  if (filled) filled = temporary->file.close();
  auto published = filled ? publish(dir, temporary->name, name, overwrite)
                          : std::expected<void, ZevodonError>(std::unexpected(ZevodonError::io(filled.error())));
  if (!published) remove_own_file(dir, temporary->name);
  return published;
}

bool is_plain_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && normal_file_name(name).has_value();
}

}  // namespace

std::expected<OutputDirectory, ZevodonError> validate_output_directory(const fs::path& dir) {
  if (dir.empty()) return std::unexpected(empty_path_error());
  using Reason = WalkStop::Reason;
  auto walked = walk_directory(dir, true);
  if (!walked) {
    const WalkStop& stop = walked.error();
    if (stop.reason == Reason::CreateFailed)
      return std::unexpected(ZevodonError::permissions(
          fmt::format("Cannot create output directory {}: {}", display(dir), stop.error.message())));
    if (stop.reason == Reason::NotDirectory && stop.at_last_component)
      return std::unexpected(
          ZevodonError::output_directory(fmt::format("Output path is not a directory: {}", display(dir))));
    return std::unexpected(link_check_outcome(stop).error());
  }
  OutputDirectory directory(std::move(walked->handle), dir);

  // A directory this call did not create has to prove it accepts new files.
  if (!walked->created) {
    auto probe = create_unique_probe(directory, "tessel-write-test");
    if (!probe)
      return std::unexpected(ZevodonError::permissions(
          fmt::format("No write permission to output directory {}: {}", display(dir), probe.error().message())));
    remove_own_file(directory, probe->name);
  }

  // The descriptor outlives a removal of the directory, which leaves it without a link.
  struct stat status;
  if (::fstat(directory.fd(), &status) != 0 || status.st_nlink == 0)
    return std::unexpected(ZevodonError::output_directory("Cannot verify disk space - directory does not exist"));
  if (auto filled = fill_space_probe(directory); !filled)
    return std::unexpected(
        ZevodonError::output_directory(fmt::format("Insufficient disk space: {}", filled.error().message())));
  return directory;
}

std::optional<OutputDirectory> open_existing_directory(const fs::path& dir) {
  if (dir.empty()) return std::nullopt;
  auto walked = walk_directory(dir, false);
  if (!walked) return std::nullopt;
  return OutputDirectory(std::move(walked->handle), dir);
}

std::expected<void, ZevodonError> ensure_directory_has_no_symlinks(const fs::path& dir) {
  if (dir.empty()) return std::unexpected(empty_path_error());
  auto walked = walk_directory(dir, false);
  if (!walked) return link_check_outcome(walked.error());
  return {};
}

std::expected<Probe, ZevodonError> create_unique_probe(const OutputDirectory& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    std::string name = unique_name(prefix);
    auto held = std::make_unique<own_files::Held>(dir.fd(), name);
    const int fd = ::openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return Probe{std::move(name), FileHandle(fd), std::move(held)};
    // Whoever holds the name, the file is not this process's to remove.
    held.reset();
    if (errno != EEXIST) return std::unexpected(ZevodonError::io(last_error()));
  }
  return std::unexpected(
      ZevodonError::io(std::make_error_code(std::errc::file_exists), "could not create a unique probe file"));
}

std::expected<void, ZevodonError> write_file_safely(const OutputDirectory& dir, std::string_view name,
                                                    std::span<const std::uint8_t> bytes, bool overwrite) {
  if (!is_plain_name(name)) return std::unexpected(ZevodonError::io(std::make_error_code(std::errc::invalid_argument)));
  const std::string target(name);
  auto kind = entry_kind(dir, target);
  if (!kind) return std::unexpected(ZevodonError::io(kind.error()));
  if (*kind == EntryKind::Link) return std::unexpected(refused_link(dir, target));
  if (*kind != EntryKind::Missing && !overwrite)
    return std::unexpected(ZevodonError::file_exists(display(dir.path_of(target))));

#if defined(O_TMPFILE)
  auto unnamed = write_unnamed(dir, target, bytes, overwrite);
  auto published = unnamed ? std::move(*unnamed) : write_named(dir, target, bytes, overwrite);
#else
  auto published = write_named(dir, target, bytes, overwrite);
#endif
  if (!published) return published;
  if (dir.observer().file_written) dir.observer().file_written(target);
  return {};
}

std::expected<EntryKind, std::error_code> entry_kind(const OutputDirectory& dir, std::string_view name) {
  const std::string text(name);
  struct stat status;
  if (::fstatat(dir.fd(), text.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryKind::Missing;
    return std::unexpected(last_error());
  }
  if (S_ISLNK(status.st_mode)) return EntryKind::Link;
  return S_ISREG(status.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}

std::optional<fs::path> normalise_path(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (!error) return canonical;

  const PathComponents components = path_components(path.native());
  if (components.names.empty() || components.names.back() == "..") return std::nullopt;
  std::string parent = components.absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < components.names.size(); ++i) {
    if (!parent.empty() && !parent.ends_with('/')) parent += '/';
    parent += components.names[i];
  }
  fs::path base = fs::canonical(parent.empty() ? fs::path(".") : fs::path(parent), error);
  if (error) return std::nullopt;
  return base / std::string(components.names.back());
}

bool refers_to_same_file(const fs::path& a, const fs::path& b) {
  if (path_components(a.native()) == path_components(b.native())) return true;
  const auto normal_a = normalise_path(a);
  const auto normal_b = normalise_path(b);
  if (normal_a && normal_b && path_components(normal_a->native()) == path_components(normal_b->native())) return true;
  struct stat status_a, status_b;
  if (::stat(a.c_str(), &status_a) != 0 || ::stat(b.c_str(), &status_b) != 0) return false;
  return status_a.st_dev == status_b.st_dev && status_a.st_ino == status_b.st_ino;
}

}  // namespace tessel::core::output_manager

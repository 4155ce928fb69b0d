#include "output/output_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "output/path_components.h"

namespace tessel::core {
namespace {

namespace fs = std::filesystem;

// A directory is opened only to be searched and to anchor *at calls; reading its listing is never
// needed, so a directory the user may write and search but not list still works.
#if defined(O_PATH)
constexpr int kSearchOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int kSearchOnly = O_SEARCH;
#else
constexpr int kSearchOnly = O_RDONLY;
#endif
constexpr int kDirectoryFlags = kSearchOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A component swapped between its status and its opening is looked at again, a few times.
constexpr int kLookAttempts = 8;

struct SystemLink {
  std::string_view path;
  std::string_view target;
};
// The root-owned links macOS ships; every other link in an output path is refused.
constexpr SystemLink kSystemLinks[] = {{"/var", "private/var"}, {"/tmp", "private/tmp"}, {"/etc", "private/etc"}};

std::error_code last_error() { return {errno, std::generic_category()}; }

WalkStop stop(WalkStop::Reason reason, std::error_code error, const std::string& prefix) {
  return {.reason = reason, .error = error, .prefix = prefix, .at_last_component = false};
}

// POSIX leaves a root of exactly two slashes to the system, so it is kept as written.
std::string root_of(std::string_view absolute_text) {
  const std::size_t slashes = std::min(absolute_text.find_first_not_of('/'), absolute_text.size());
  return slashes == 2 ? "//" : "/";
}

struct AbsoluteNames {
  std::string root;
  std::string current;  // the working directory's text, which `names` may point into
  std::vector<std::string_view> names;
};

// The path made absolute by text alone: only the current directory is read; links and ".." are
// left for the walk to meet.
std::expected<void, std::error_code> absolute_names(const fs::path& path, AbsoluteNames& absolute) {
  const std::string& text = path.native();
  if (text.starts_with('/')) {
    absolute.root = root_of(text);
  } else {
    std::error_code error;
    absolute.current = fs::current_path(error).native();
    if (error) return std::unexpected(error);
    absolute.root = root_of(absolute.current);
    append_path_names(absolute.current, absolute.names);
  }
  append_path_names(text, absolute.names);
  return {};
}

std::string joined(const std::string& prefix, std::string_view name) {
  std::string text = prefix;
  if (!text.ends_with('/')) text += '/';
  text += name;
  return text;
}

const SystemLink* permitted_link(int parent, const std::string& name, const std::string& prefix,
                                 const struct stat& status) {
  for (const auto& link : kSystemLinks) {
    if (prefix != link.path) continue;
    if (status.st_uid != 0) return nullptr;
    std::array<char, 64> target{};
    const ssize_t length = ::readlinkat(parent, name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) == target.size()) return nullptr;
    const std::string_view text(target.data(), static_cast<std::size_t>(length));
    return path_components(text) == path_components(link.target) ? &link : nullptr;
  }
  return nullptr;
}

std::expected<WalkedDirectory, WalkStop> open_component(int parent, const std::string& name, const std::string& prefix,
                                                        bool create);

// Follows a checked system link by walking its relative target from the link's own directory.
std::expected<WalkedDirectory, WalkStop> follow_link(int parent, const SystemLink& link) {
  std::vector<std::string_view> names;
  append_path_names(link.target, names);
  std::string prefix = "/";
  FileHandle directory(-1);
  int at = parent;
  for (const auto name : names) {
    prefix = joined(prefix, name);
    auto next = open_component(at, std::string(name), prefix, false);
    if (!next) return next;
    directory = std::move(next->handle);
    at = directory.get();
  }
  return WalkedDirectory{std::move(directory), false};
}

std::expected<WalkedDirectory, WalkStop> open_component(int parent, const std::string& name, const std::string& prefix,
                                                        bool create) {
  using Reason = WalkStop::Reason;
  bool made = false;
  for (int attempt = 0; attempt < kLookAttempts; ++attempt) {
    struct stat status;
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return std::unexpected(stop(Reason::Failed, last_error(), prefix));
      if (!create) return std::unexpected(stop(Reason::Missing, last_error(), prefix));
      if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        made = true;
      } else if (errno != EEXIST) {
        return std::unexpected(stop(Reason::CreateFailed, last_error(), prefix));
      }
      continue;
    }
    if (S_ISLNK(status.st_mode)) {
      if (const SystemLink* link = permitted_link(parent, name, prefix, status)) return follow_link(parent, *link);
      return std::unexpected(
          stop(Reason::Link, std::make_error_code(std::errc::too_many_symbolic_link_levels), prefix));
    }
    if (!S_ISDIR(status.st_mode))
      return std::unexpected(stop(Reason::NotDirectory, std::make_error_code(std::errc::not_a_directory), prefix));
    const int fd = ::openat(parent, name.c_str(), kDirectoryFlags);
    if (fd >= 0) return WalkedDirectory{FileHandle(fd), made};
    // Anything but a swap since the status was read is an answer.
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
      return std::unexpected(stop(Reason::Failed, last_error(), prefix));
  }
  return std::unexpected(stop(Reason::Failed, std::make_error_code(std::errc::resource_unavailable_try_again), prefix));
}

}  // namespace

std::expected<WalkedDirectory, WalkStop> walk_directory(const fs::path& path, bool create) {
  AbsoluteNames absolute;
  if (auto made = absolute_names(path, absolute); !made)
    return std::unexpected(stop(WalkStop::Reason::Failed, made.error(), ""));

  std::string prefix = absolute.root;
  WalkedDirectory walked{FileHandle(::open(prefix.c_str(), kDirectoryFlags)), false};
  if (walked.handle.get() < 0) {
    WalkStop failed = stop(WalkStop::Reason::Failed, last_error(), prefix);
    failed.at_last_component = absolute.names.empty();
    return std::unexpected(failed);
  }
  for (std::size_t index = 0; index < absolute.names.size(); ++index) {
    prefix = joined(prefix, absolute.names[index]);
    auto next = open_component(walked.handle.get(), std::string(absolute.names[index]), prefix, create);
    if (!next) {
      WalkStop failed = std::move(next.error());
      failed.at_last_component = index + 1 == absolute.names.size();
      return std::unexpected(failed);
    }
    walked = std::move(*next);
  }
  return walked;
}

}  // namespace tessel::core

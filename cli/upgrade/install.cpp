/*
 * Decides whether the user may replace an executable, holds it locked, and swaps in new bytes by a
 * rename within one directory. Target::at runs the checks and records the status of the file and
 * its directory; current feeds it the path of the running program. check_unchanged compares those
 * records with a fresh look, and replace calls it just before the rename. The directory descriptor
 * opened by at is the base for creating, renaming and unlinking, so these steps stay in the
 * checked directory even if its path later leads elsewhere.
 */
#include "upgrade/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include "build_info.h"
#include "output/platform.h"

namespace tessel::cli::upgrade {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotUserOwned =
    "Self-update requires a user-owned regular executable without hard links, special permission bits or group/other "
    "write access";
constexpr std::string_view kUnsafeDirectory =
    "Executable directory path is not safe for self-update; use a private, user-owned install directory";
constexpr std::string_view kChanged = "Executable or its directory changed during the update; nothing was replaced";
constexpr std::string_view kCannotWrite = "Cannot write beside the executable; update this installation manually";
// Bounds the loop in create_temporary, which goes round again only when a drawn name is already
// taken.
constexpr std::size_t kTemporaryNameAttempts = 65'536;
constexpr mode_t kGroupOrOtherWrite = S_IWGRP | S_IWOTH;

// Reads errno, so it has to run before another library call can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

Error os_error(const fs::path& path, std::error_code code) {
  return Error(fmt::format("{}: {}", path.string(), code.message()));
}

FileStatus status_of(const struct stat& status) {
  return {
      .device = static_cast<std::uint64_t>(status.st_dev),
      .inode = static_cast<std::uint64_t>(status.st_ino),
      .mode = static_cast<std::uint32_t>(status.st_mode),
      .links = static_cast<std::uint64_t>(status.st_nlink),
      .owner = static_cast<std::uint32_t>(status.st_uid),
      .size = static_cast<std::int64_t>(status.st_size),
#if defined(__APPLE__)
      .modified_seconds = static_cast<std::int64_t>(status.st_mtimespec.tv_sec),
      .modified_nanoseconds = static_cast<std::int64_t>(status.st_mtimespec.tv_nsec),
#else
      .modified_seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec),
      .modified_nanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec),
#endif
  };
}

// The status of `path` itself, a symbolic link not followed.
std::expected<FileStatus, Error> link_status(const fs::path& path) {
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(os_error(path, last_error()));
  return status_of(status);
}

// The status of the entry `name` in the open directory itself, a symbolic link not followed;
// errors name it by `path`.
std::expected<FileStatus, Error> entry_status(int directory, const fs::path& name, const fs::path& path) {
  struct stat status{};
  // Looking the name up through the open descriptor ties the answer to that directory, whatever
  // its path leads to by now.
  if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(os_error(path, last_error()));
  return status_of(status);
}

// The named components, so that repeated separators and "." make no difference.
std::vector<fs::path> components(const fs::path& path) {
  // "/opt//tool/./bin" and "/opt/tool/bin" give the same list. A ".." is kept, so a path that
  // holds one cannot match its canonical form.
  std::vector<fs::path> names;
  for (const fs::path& part : path) {
    if (!part.empty() && part != ".") names.push_back(part);
  }
  return names;
}

// Compares whole components: "/opt/homebrew/Cellar/tessel/bin" matches, while a directory called
// "CellarTools" does not.
bool inside_homebrew(const fs::path& path) {
  for (const fs::path& part : path) {
    if (part == "Cellar" || part == "Caskroom") return true;
  }
  return false;
}

// A rename changes one name only, so a second hard link would go on leading to the old file; hence
// the demand for a single link. Mode 0755 passes, 0775 fails on the group write bit, and 04755
// fails on the set-user-ID bit.
bool safe_file(const FileStatus& status, uid_t user) {
  return S_ISREG(status.mode) && status.links == 1 && status.owner == user &&
         (status.mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0 && (status.mode & kGroupOrOtherWrite) == 0;
}

// Every directory from `directory` up to the root is a real directory that only its owner can
// write, owned by the user or by root. A sticky bit does not make a shared directory acceptable.
std::expected<void, Error> check_directory_chain(fs::path directory, uid_t user) {
  while (true) {
    auto status = link_status(directory);
    if (!status) return std::unexpected(status.error());
    // A root-owned 0755 directory passes, while one with mode 1777, such as a shared temporary
    // directory, fails on its write bits.
    if (!S_ISDIR(status->mode) || (status->mode & kGroupOrOtherWrite) != 0 ||
        (status->owner != 0 && status->owner != user)) {
      return std::unexpected(Error(std::string(kUnsafeDirectory)));
    }
    // The parent of the root is the root itself, so the climb ends once the root has been checked
    // too. This relies on an absolute path.
    if (directory == directory.parent_path()) return {};
    directory = directory.parent_path();
  }
}

// Repeats a system call that a signal interrupted.
template <typename Call>
std::expected<void, std::error_code> uninterrupted(Call call) {
  while (true) {
    auto result = call();
    // Success and errors other than EINTR end the loop. The call is run again from the start, so
    // it must be one that can be repeated.
    if (result || result.error() != std::errc::interrupted) return result;
  }
}

// The umask applies when a file is created, not to fchmod, so the mode arrives exactly as given.
std::expected<void, std::error_code> set_permissions(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return {};
  return std::unexpected(last_error());
}

// The name is relative to the open directory and is what the system calls use. replace either
// renames it over the executable or unlinks it.
struct Temporary {
  core::FileHandle file;
  std::string name;
  fs::path path;  // for messages
};

// A new file ".tmp" + 6 random letters and digits in the open directory (at `directory_path`),
// created exclusively at 0600.
std::expected<Temporary, Error> create_temporary(int directory, const fs::path& directory_path) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0)
    return std::unexpected(Error("the random source could not start").context(std::string(kCannotWrite)));
  for (std::size_t attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string name = ".tmp";
    // Every name is drawn from the operating system's random source.
    for (int i = 0; i < 6; ++i) name += kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
    const fs::path candidate = directory_path / name;
    // O_EXCL makes the call fail if the name exists in any form, even as a dangling link, so an
    // existing file is never opened or truncated. Mode 0600 keeps other accounts out until replace
    // sets the final bits.
    const int fd = ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return Temporary{core::FileHandle(fd), std::move(name), candidate};
    // Only a taken name is worth another draw; a full disk or a missing permission would fail the
    // same way again.
    if (errno != EEXIST) return std::unexpected(os_error(candidate, last_error()).context(std::string(kCannotWrite)));
  }
  return std::unexpected(Error("too many temporary files exist").context(std::string(kCannotWrite)));
}

}  // namespace

Target::Target(fs::path path, fs::path directory, FileStatus file_status, FileStatus dir_status, core::FileHandle lock,
               core::FileHandle directory_handle)
    : path_(std::move(path)),
      directory_(std::move(directory)),
      file_status_(file_status),
      dir_status_(dir_status),
      lock_(std::move(lock)),
      directory_handle_(std::move(directory_handle)) {}

std::expected<Target, Error> Target::current() {
  auto path = core::platform::executable_path();
  if (!path)
    return std::unexpected(Error(fmt::format("cannot find the running executable: {}", path.error().message())));
  return at(*path);
}

// The order matters: the lock comes before the file's status is recorded, and the directory is
// checked by path, then opened, then compared with what was checked. An early return drops the
// handles taken so far.
std::expected<Target, Error> Target::at(const fs::path& path) {
  const uid_t user = ::geteuid();
  // Refuses root, and also an effective user that differs from the real one, as in a set-user-ID
  // program. From here on the user is an ordinary account.
  if (user == 0 || user != ::getuid()) {
    return std::unexpected(
        Error("Do not run --update with sudo or elevated privileges; update system-wide installs manually"));
  }
  std::error_code resolve_error;
  const fs::path canonical = fs::canonical(path, resolve_error);
  if (resolve_error) return std::unexpected(os_error(path, resolve_error));
  // Both spellings are tested because a link in a bin directory shows "Cellar" only once resolved.
  // Doing this before the symlink refusal below gives such users the brew instructions instead.
  if (inside_homebrew(path) || inside_homebrew(canonical)) {
    return std::unexpected(Error(fmt::format(
        "This is a Homebrew installation; refresh the site formula in {0}, then run brew upgrade {0}/tessel, not "
        "--update. Setup: {1}",
        build_info::kHomebrewTap, build_info::kSetupUrl)));
  }
  // A link anywhere in the path makes the lists differ, and so does a relative path, since the
  // canonical form is absolute.
  if (components(path) != components(canonical)) {
    return std::unexpected(Error("Self-update requires a direct executable path without symlink components"));
  }

  // O_NOFOLLOW refuses a link put in place of the executable since the comparison above.
  core::FileHandle lock(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (lock.get() < 0) return std::unexpected(os_error(path, last_error()));
  // LOCK_NB fails at once instead of waiting for the other holder. The lock belongs to the open
  // file, so it lasts as long as the descriptor stays open.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(os_error(path, last_error()).context("Another update is running; wait for it to finish"));
  }
  struct stat opened{};
  // Asking the descriptor describes the file that is locked, not whatever the path names at this
  // moment.
  if (::fstat(lock.get(), &opened) != 0) return std::unexpected(os_error(path, last_error()));
  const FileStatus file_status = status_of(opened);
  if (!safe_file(file_status, user)) return std::unexpected(Error(std::string(kNotUserOwned)));

  // The path has no ".." (it matched its canonical form), so the lexical parent is the real one.
  const fs::path normal = path.lexically_normal();
  if (!normal.has_relative_path() || normal.parent_path().empty()) {
    return std::unexpected(Error("Executable has no parent directory"));
  }
  const fs::path directory = normal.parent_path();
  auto dir_status = link_status(directory);
  if (!dir_status) return std::unexpected(dir_status.error());
  // Stricter than the chain check, which accepts directories owned by root: the update has to
  // create and rename entries in this one.
  if (dir_status->owner != user) {
    return std::unexpected(
        Error("Executable directory is not owned by your account; update this installation manually"));
  }
  if (auto chain = check_directory_chain(directory, user); !chain) return std::unexpected(chain.error());

  core::FileHandle directory_handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directory_handle.get() < 0) return std::unexpected(os_error(directory, last_error()));
  struct stat held{};
  if (::fstat(directory_handle.get(), &held) != 0) return std::unexpected(os_error(directory, last_error()));
  Target target(path, directory, file_status, *dir_status, std::move(lock), std::move(directory_handle));
  // The directory that was opened must be the one that was checked.
  const FileStatus held_status = status_of(held);
  // An inode number is unique only within its device, so both must match.
  if (held_status.device != dir_status->device || held_status.inode != dir_status->inode)
    return std::unexpected(Error(std::string(kChanged)));
  // The file's status came from the locked descriptor, so this shows that the name in the held
  // directory still leads to the locked file.
  if (auto unchanged = target.check_unchanged(); !unchanged) return std::unexpected(unchanged.error());
  return target;
}

std::expected<void, Error> Target::check_unchanged() const {
  // The file is looked up through the held directory but the directory by its path, which catches
  // a directory that was moved aside or replaced.
  auto file = entry_status(directory_handle_.get(), path_.filename(), path_);
  if (!file) return std::unexpected(file.error());
  auto directory = link_status(directory_);
  if (!directory) return std::unexpected(directory.error());
  const auto type = [](std::uint32_t mode) { return mode & S_IFMT; };
  // Size and modification time reveal a rewrite in place, which keeps the inode.
  const bool file_same = file->device == file_status_.device && file->inode == file_status_.inode &&
                         file->mode == file_status_.mode && file->size == file_status_.size &&
                         file->modified_seconds == file_status_.modified_seconds &&
                         file->modified_nanoseconds == file_status_.modified_nanoseconds;
  // The directory's size and times are left out because creating the temporary file changes them,
  // and replace runs this check after that.
  const bool directory_same = directory->device == dir_status_.device && directory->inode == dir_status_.inode &&
                              type(directory->mode) == type(dir_status_.mode);
  if (!file_same || !directory_same) {
    return std::unexpected(Error(std::string(kChanged)));
  }
  return {};
}

// Works once for each Target: after a successful rename the name leads to a new inode, so a second
// call stops at check_unchanged.
std::expected<void, Error> Target::replace(std::string_view executable) const {
  const int directory = directory_handle_.get();
  auto temporary = create_temporary(directory, directory_);
  if (!temporary) return std::unexpected(temporary.error());
  const int fd = temporary->file.get();
  // Gathers the outcome of the steps in one value, so that a single place below cleans up after a
  // failure in any of them.
  auto installed = [&]() -> std::expected<void, Error> {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(executable.data()), executable.size());
    if (auto written = temporary->file.write_all(bytes); !written) {
      return std::unexpected(os_error(temporary->path, written.error()));
    }
    const auto permissions = static_cast<mode_t>(file_status_.mode & 0777);
    if (auto set = uninterrupted([&] { return set_permissions(fd, permissions); }); !set) {
      return std::unexpected(os_error(temporary->path, set.error()));
    }
    // Must come before the rename; otherwise a crash could leave the executable's name on a file
    // whose contents never reached the disk.
    if (auto synced = uninterrupted([&] { return core::platform::full_sync(fd); }); !synced) {
      return std::unexpected(os_error(temporary->path, synced.error()));
    }
    if (auto unchanged = check_unchanged(); !unchanged) return unchanged;
    // The rename is atomic: whoever opens the path gets the whole old file or the whole new one,
    // and the running program keeps its old inode.
    if (::renameat(directory, temporary->name.c_str(), directory, path_.filename().c_str()) != 0) {
      return std::unexpected(os_error(path_, last_error())
                                 .context("Could not replace the executable; the previous installation was kept"));
    }
    return {};
  }();
  // After a success the temporary name is gone. The result of the unlink is ignored so that the
  // caller sees the original error.
  if (!installed) ::unlinkat(directory, temporary->name.c_str(), 0);
  return installed;
}

}  // namespace tessel::cli::upgrade

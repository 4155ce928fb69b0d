// output_directory.h: a directory reached one component at a time without following links, and
// held open, so that every file of a run is created, published, checked and removed relative to
// the directory that was checked, never by a path string that could lead somewhere else.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "output/file_handle.h"

namespace tessel::core {

// The two moments at which someone else sharing the directory could act on it: once it is open and
// checked, and after each file is in place. Tests stand in for that someone here. `file_written`
// may be called from several threads at once.
struct WriteObserver {
  std::function<void()> directory_ready;
  std::function<void(std::string_view name)> file_written;
};

class OutputDirectory {
 public:
  OutputDirectory(FileHandle handle, std::filesystem::path path) : handle_(std::move(handle)), path_(std::move(path)) {}

  int fd() const { return handle_.get(); }
  // The path as the caller gave it: messages and records name files by it.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path path_of(std::string_view name) const { return path_ / name; }

  void observe(WriteObserver observer) { observer_ = std::move(observer); }
  const WriteObserver& observer() const { return observer_; }

 private:
  FileHandle handle_;
  std::filesystem::path path_;
  WriteObserver observer_;
};

// Where a walk down a directory path stopped, and why.
struct WalkStop {
  enum class Reason {
    Missing,       // a component does not exist, and creating was not asked for
    Link,          // a symbolic link other than the permitted system links
    NotDirectory,  // a component exists and is not a directory
    CreateFailed,  // a missing component could not be made
    Failed,        // any other operating-system error
  };
  Reason reason = Reason::Failed;
  std::error_code error;
  // The absolute path up to and including the component where the walk stopped.
  std::string prefix;
  bool at_last_component = false;
};

struct WalkedDirectory {
  FileHandle handle;
  // Whether the walk itself made the last component.
  bool created = false;
};

// Walks `path`, made absolute by text alone, from the root: each component's own status is read
// relative to its parent's descriptor and the component is opened with O_NOFOLLOW, so a link is
// never followed unless it is one of macOS's root-owned /var, /tmp and /etc pointing at their
// private/ targets, which the walk then follows itself. With `create`, missing components are made
// (0777 before the umask); a concurrent creator is not an error.
std::expected<WalkedDirectory, WalkStop> walk_directory(const std::filesystem::path& path, bool create);

}  // namespace tessel::core

// unprivileged.h: test code run as an ordinary user, inside a directory tree whose every ancestor
// passes the install checks. These machines run tests as root, and the self-update refuses root.
#pragma once
#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch_folder.h"

namespace tessel::cli::testing {

// The account the tests act as: "nobody" when running as root, else the current user.
struct Account {
  uid_t uid;
  gid_t gid;
};
Account test_account();

// A fresh tree in the build directory, removed again at the end. `home()` belongs to the account.
class SafeTree {
 public:
  SafeTree();

  // Empty when the tree passes the checks; otherwise why it cannot.
  const std::string& unusable_reason() const { return unusable_reason_; }
  const std::filesystem::path& home() const { return home_; }

  // Creates a directory or file below home() with the given mode, owned by `owner` (default: the account).
  std::filesystem::path directory(const std::string& relative, unsigned mode, std::optional<uid_t> owner = {}) const;
  std::filesystem::path file(const std::string& relative, std::string_view content, unsigned mode,
                             std::optional<uid_t> owner = {}) const;
  // The names in `relative` (below home()), sorted.
  std::vector<std::string> listing(const std::string& relative) const;

 private:
  test_support::ScratchFolder base_;
  std::filesystem::path home_;
  std::string unusable_reason_;
};

// Runs `body` in a child process as the account and returns what it returned. With `effective`
// (tests running as root only), the child's effective user is that one, its real user the account.
std::string as_account(const std::function<std::string()>& body, std::optional<uid_t> effective = {});

// Starts `body` in a child process as the account; wait_for() collects it.
pid_t start_as_account(const std::function<void()>& body);
// The child's exit status, or -1 when a signal ended it.
int wait_for(pid_t child);

struct ProgramRun {
  int exit_status = -1;  // -1 when a signal ended it
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` as the account, with exactly `environment`.
ProgramRun run_as_account(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment);

}  // namespace tessel::cli::testing

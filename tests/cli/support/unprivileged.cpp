/*
 * Runs test code and programs in forked children that give up root for the test account, and
 * builds the directory tree they work in. What needs the heap or the user database for the switch
 * is prepared before the fork; the child then changes identity and runs a function or a program.
 * Results come back through pipes, which the parent drains to the end before wait_for collects the
 * exit status. Without root no switch takes place and the account is the current user.
 */
#include "support/unprivileged.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <stdexcept>

#include "support/files.h"

namespace tessel::cli::testing {
namespace {

namespace fs = std::filesystem;

bool running_as_root() { return ::geteuid() == 0; }

// In a freshly forked child: become the account, or end the child. Only system calls, since the
// parent may have had other threads.
void become_account(bool switch_user, Account account, uid_t effective) {
  if (!switch_user) return;
  // The order matters: dropping groups and changing the group need root, which setreuid gives
  // away. With `effective` equal to the account the saved user ID changes too, so root cannot be
  // regained. If a step fails, the child ends with 126 and does not go on as root.
  if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setreuid(account.uid, effective) != 0)
    ::_exit(126);
}

void write_all(int fd, std::string_view bytes) {
  // A pipe may accept only part of a large result, so the rest is offered again.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void set_owner(const fs::path& path, uid_t owner, gid_t group) {
  // lchown acts on a symbolic link itself, not on what it points to.
  if (::lchown(path.c_str(), owner, group) != 0)
    throw std::runtime_error("cannot change the owner of " + path.string());
}

}  // namespace

Account test_account() {
  if (!running_as_root()) return {::geteuid(), ::getegid()};
  const passwd* nobody = ::getpwnam("nobody");
  // The IDs are copied out because getpwnam returns storage that a later call may overwrite.
  // Without a "nobody" entry, 65534 stands in for both.
  return nobody ? Account{nobody->pw_uid, nobody->pw_gid} : Account{65534, 65534};
}

// In the build tree: the system's temporary folder is writable by all, which the install checks refuse.
SafeTree::SafeTree() : base_(TESSEL_TEST_SCRATCH_DIR) {
  home_ = base_.path() / "home";
  const Account account = test_account();
  fs::create_directory(home_);
  // create_directory is subject to the umask (077 would leave 0700), so the mode is set
  // explicitly.
  fs::permissions(home_, fs::perms(0755));
  set_owner(home_, account.uid, account.gid);
  // Climbs from the scratch folder to the root, whose parent is itself. The first unfit directory
  // ends the walk; the constructor then returns normally and the caller must look at
  // unusable_reason().
  for (fs::path dir = base_.path();; dir = dir.parent_path()) {
    struct stat status{};
    // lstat makes a symbolic link among the ancestors fail the directory test. Mask 022 is write
    // access for group and others: 0755 passes, 1777 fails despite its sticky bit.
    if (::lstat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || (status.st_mode & 022) != 0 ||
        (status.st_uid != 0 && status.st_uid != account.uid)) {
      unusable_reason_ = fmt::format(
          "{} cannot host an installation that passes the install checks: every ancestor must be a directory owned "
          "by root or uid {} and writable by its owner only (mode {:o}, owner {})",
          dir.string(), account.uid, status.st_mode & 07777, status.st_uid);
      return;
    }
    if (dir == dir.parent_path()) break;
  }
}

fs::path SafeTree::directory(const std::string& relative, unsigned mode, std::optional<uid_t> owner) const {
  // `relative` must not start with a slash: joining an absolute path would replace home_.
  const fs::path path = home_ / relative;
  // The parent must exist already. An existing directory is accepted and gets the new mode and
  // owner.
  fs::create_directory(path);
  fs::permissions(path, fs::perms(mode));
  set_owner(path, owner.value_or(test_account().uid), test_account().gid);
  return path;
}

fs::path SafeTree::file(const std::string& relative, std::string_view content, unsigned mode,
                        std::optional<uid_t> owner) const {
  const fs::path path = home_ / relative;
  test_support::write_text(path, content);
  set_owner(path, owner.value_or(test_account().uid), test_account().gid);
  fs::permissions(path, fs::perms(mode));  // after the owner: changing it clears set-user-ID
  return path;
}

std::vector<std::string> SafeTree::listing(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home_ / relative)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no particular order, so sorting makes listings comparable.
  std::ranges::sort(names);
  return names;
}

// Call once per child: after the first call has collected it, waitpid fails and the result is -1.
int wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

pid_t start_child(const std::function<void()>& body, std::optional<uid_t> effective) {
  // Both values are settled before the fork, since looking up the account in a child of a threaded
  // process could hang on a lock.
  const bool switch_user = running_as_root();
  const Account account = test_account();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    become_account(switch_user, account, effective.value_or(account.uid));
    // An exception must not unwind into the child's copy of the caller's stack, or the child would
    // carry on as a second test runner. It becomes status 125, and _exit skips the exit handlers
    // and buffers inherited from the parent.
    try {
      body();
    } catch (...) {
      ::_exit(125);
    }
    ::_exit(0);
  }
  return child;
}

}  // namespace

pid_t start_as_account(const std::function<void()>& body) { return start_child(body, std::nullopt); }

std::string as_account(const std::function<std::string()>& body, std::optional<uid_t> effective) {
  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe");
  // The child's text travels through the pipe. A std::exception arrives as "exception: ..." with
  // status 0; anything else thrown ends in status 125.
  const pid_t child = start_child(
      [&] {
        ::close(channel[0]);
        std::string result;
        try {
          result = body();
        } catch (const std::exception& failure) {
          result = std::string("exception: ") + failure.what();
        }
        write_all(channel[1], result);
      },
      effective);
  ::close(channel[1]);
  std::string result;
  char buffer[4096];
  // Read before waiting: a child whose result overfills the pipe blocks until someone reads. End
  // of file comes because the parent has closed its own write end.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    result.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  if (const int status = wait_for(child); status != 0) result += fmt::format(" [child exit status {}]", status);
  return result;
}

ProgramRun run_as_account(const fs::path& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_text;
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
  // Pointers are taken only once the string vectors are complete, as growing them would move short
  // strings. execve needs the null entry at the end of both lists.
  std::vector<char*> argv, envp;
  for (auto& text : argv_text) argv.push_back(text.data());
  for (auto& text : env_text) envp.push_back(text.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  const bool switch_user = running_as_root();
  const Account account = test_account();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  // Status 126 means the switch of account failed, 127 that the program could not be executed.
  if (child == 0) {
    // Only system calls from here on: the parent may be running server threads.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(err[0]);
    become_account(switch_user, account, account.uid);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ProgramRun run;
  // Both streams are watched together: reading one to its end first could block for good while the
  // program waits on the other, full pipe.
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* targets[2] = {&run.out, &run.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        targets[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(streams[i].fd);
        // poll skips negative descriptors, so a finished stream stays in the array without waking
        // the loop.
        streams[i].fd = -1;
        --open_streams;
      }
    }
  }
  run.exit_status = wait_for(child);
  return run;
}

}  // namespace tessel::cli::testing

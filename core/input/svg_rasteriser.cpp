// The parent's side: starts the child, hands it the document, collects the pixels and judges how
// the child ended.
#include "input/svg_rasteriser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <span>

#include "input/svg_rasteriser_protocol.h"
#include "output/file_handle.h"
#include "output/platform.h"

extern char** environ;

namespace tessel::core::svg_rasteriser {
namespace {

using Clock = std::chrono::steady_clock;
using protocol::RequestHeader;

// Enough of the child's error output to recognise an allocation failure; the rest is drained.
constexpr std::size_t kErrorTextKept = 16 * 1024;
// Descriptors handed to the child are first moved at least this high, so that placing them at 2, 3
// and 4 cannot overwrite one another.
constexpr int kHighDescriptor = 10;

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool set_cloexec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

struct Channel {
  FileHandle parent{-1};
  FileHandle child{-1};
};

// A pipe whose child end is raised out of the way of the descriptors the child gets.
std::optional<Channel> make_pipe() {
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  FileHandle read_end(ends[0]), write_end(ends[1]);
  if (!set_cloexec(read_end.get()) || !set_cloexec(write_end.get())) return std::nullopt;
  const int raised = ::fcntl(write_end.get(), F_DUPFD_CLOEXEC, kHighDescriptor);
  if (raised < 0) return std::nullopt;
  return Channel{std::move(read_end), FileHandle(raised)};
}

// The request goes over a socket: a send to a child that died early fails with EPIPE instead of
// raising SIGPIPE in this process.
std::optional<Channel> make_request_socket() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return std::nullopt;
  FileHandle parent(ends[0]), child(ends[1]);
  if (!set_cloexec(parent.get()) || !set_cloexec(child.get())) return std::nullopt;
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  ::setsockopt(parent.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  const int raised = ::fcntl(child.get(), F_DUPFD_CLOEXEC, kHighDescriptor);
  if (raised < 0) return std::nullopt;
  return Channel{std::move(parent), FileHandle(raised)};
}

ssize_t send_some(int fd, std::span<const std::uint8_t> bytes) {
#if defined(MSG_NOSIGNAL)
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#else
  return ::send(fd, bytes.data(), bytes.size(), 0);
#endif
}

std::optional<std::filesystem::path> executable_of(const Launch& launch) {
  if (!launch.executable.empty()) return launch.executable;
#if defined(__linux__)
  // The running image itself, even if its file has been replaced or removed since it started.
  return std::filesystem::path("/proc/self/exe");
#else
  auto path = platform::executable_path();
  if (!path) return std::nullopt;
  return *path;
#endif
}

// The parent's environment, with the renderer's variable set to the child's descriptors.
std::vector<std::string> child_environment() {
  const std::string prefix = std::string(protocol::kVariable) + "=";
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(prefix)) variables.emplace_back(*entry);
  }
  variables.push_back(prefix + std::string(protocol::kVariableValue));
  return variables;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    ok_ = ::posix_spawnattr_init(&attributes_) == 0 && ok_;
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input and output on the null device, error output, request and response on theirs.
  bool place(int errors, int request, int response) {
    ok_ = ok_ && ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
          ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
          ::posix_spawn_file_actions_adddup2(&actions_, errors, 2) == 0 &&
          ::posix_spawn_file_actions_adddup2(&actions_, request, protocol::kRequestFd) == 0 &&
          ::posix_spawn_file_actions_adddup2(&actions_, response, protocol::kResponseFd) == 0;
    return ok_;
  }

  // The child starts with no signal blocked and every signal at its default action, whatever the
  // spinner or work pool threads of this process set.
  bool reset_signals() {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ok_ = ok_ && ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
          ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
          ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    return ok_;
  }

  std::optional<pid_t> spawn(const std::filesystem::path& executable, std::vector<char*>& arguments,
                             std::vector<char*>& environment) {
    if (!ok_) return std::nullopt;
    pid_t pid = 0;
    if (::posix_spawn(&pid, executable.c_str(), &actions_, &attributes_, arguments.data(), environment.data()) != 0)
      return std::nullopt;
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

// What the exchange with the child gave, before its exit status is known.
struct Exchange {
  std::size_t received = 0;
  bool overflowed = false;
  bool timed_out = false;
  std::string error_text;
};

// Sends the request, receives the pixels and the error output, all at once so that no side waits
// on a full pipe, until every channel is closed or the deadline passes.
Exchange exchange(std::span<const std::uint8_t> header, std::string_view document, FileHandle request,
                  FileHandle response, FileHandle errors, std::span<std::uint8_t> pixels, Clock::time_point deadline) {
  Exchange result;
  std::size_t sent = 0;
  const std::size_t request_length = header.size() + document.size();
  const auto next_request_bytes = [&]() -> std::span<const std::uint8_t> {
    if (sent < header.size()) return header.subspan(sent);
    return {reinterpret_cast<const std::uint8_t*>(document.data()) + (sent - header.size()), request_length - sent};
  };
  for (FileHandle* handle : {&request, &response, &errors}) set_nonblocking(handle->get());

  while (request.get() >= 0 || response.get() >= 0 || errors.get() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      return result;
    }
    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    if (request.get() >= 0) watched[count++] = {request.get(), POLLOUT, 0};
    if (response.get() >= 0) watched[count++] = {response.get(), POLLIN, 0};
    if (errors.get() >= 0) watched[count++] = {errors.get(), POLLIN, 0};
    const int ready = ::poll(watched.data(), count, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0 && errno != EINTR) return result;
    if (ready <= 0) continue;

    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      const int fd = watched[i].fd;
      if (fd == request.get()) {
        const ssize_t wrote = send_some(fd, next_request_bytes());
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (wrote > 0) sent += static_cast<std::size_t>(wrote);
        // Done, or the child stopped listening: either way it gets nothing more.
        if (wrote <= 0 || sent == request_length) request = FileHandle(-1);
      } else if (fd == response.get()) {
        std::uint8_t spare = 0;
        const bool full = result.received == pixels.size();
        const ssize_t got =
            full ? ::read(fd, &spare, 1) : ::read(fd, pixels.data() + result.received, pixels.size() - result.received);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (got > 0 && full) result.overflowed = true;
        if (got > 0 && !full) result.received += static_cast<std::size_t>(got);
        if (got <= 0 || result.overflowed) response = FileHandle(-1);
      } else {
        std::array<char, 4096> text;
        const ssize_t got = ::read(fd, text.data(), text.size());
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (got <= 0) {
          errors = FileHandle(-1);
          continue;
        }
        const std::size_t room = kErrorTextKept - std::min(kErrorTextKept, result.error_text.size());
        result.error_text.append(text.data(), std::min(room, static_cast<std::size_t>(got)));
      }
    }
  }
  return result;
}

struct Ending {
  int status = 0;
  double cpu_seconds = 0;
  std::uint64_t peak_bytes = 0;
};

Ending wait_for(pid_t pid) {
  Ending ending;
  rusage usage{};
  while (::wait4(pid, &ending.status, 0, &usage) < 0 && errno == EINTR) {
  }
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  ending.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
#if defined(__APPLE__)
  ending.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss);
#else
  ending.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
#endif
  return ending;
}

// What the allocators of the renderer's libraries print before they abort, and what the drawing
// library reports when a surface cannot be had.
bool reports_allocation_failure(std::string_view text) {
  return text.find("memory allocation of") != std::string_view::npos ||
         text.find("failed to allocate") != std::string_view::npos ||
         text.find("out of memory") != std::string_view::npos || text.find("NoMemory") != std::string_view::npos;
}

// Some allocation failures are handled quietly and surface as an ordinary error; a child that had
// come close to its allocation by then ran out of it.
bool came_close_to(const Ending& ending, const Limits& limits) {
  return limits.memory_bytes != 0 && ending.peak_bytes >= limits.memory_bytes / 4 * 3;
}

Failure judge(const Ending& ending, const Exchange& exchange, const Limits& limits) {
  if (exchange.timed_out) return Failure::TimeLimit;
  if (WIFSIGNALED(ending.status)) {
    const int signal = WTERMSIG(ending.status);
    if (signal == SIGXCPU) return Failure::TimeLimit;
    // Nobody here sent it: the hard CPU limit did, or the system ran out of memory.
    if (signal == SIGKILL)
      return ending.cpu_seconds + 0.5 >= static_cast<double>(limits.cpu.count()) ? Failure::TimeLimit
                                                                                 : Failure::MemoryLimit;
  } else if (WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == protocol::kOutOfMemory) {
    return Failure::MemoryLimit;
  }
  if (reports_allocation_failure(exchange.error_text) || came_close_to(ending, limits)) return Failure::MemoryLimit;
  return Failure::RendererFailed;
}

}  // namespace

std::string_view reason(Failure failure) {
  switch (failure) {
    case Failure::TimeLimit: return "time limit exceeded";
    case Failure::MemoryLimit: return "memory limit exceeded";
    case Failure::RendererFailed: return "renderer failed";
  }
  return "renderer failed";
}

std::expected<PremultipliedCanvas, Failure> rasterise(std::string_view document, std::uint32_t width,
                                                      std::uint32_t height, const Launch& launch) {
  const auto started = Clock::now();
  const auto executable = executable_of(launch);
  auto request = make_request_socket();
  auto response = make_pipe();
  auto errors = make_pipe();
  if (!executable || !request || !response || !errors) return std::unexpected(Failure::RendererFailed);

  // Everything that could fail is done before the child exists, so that once started it is always
  // waited for.
  PremultipliedCanvas canvas{width, height, std::vector<std::uint32_t>(std::size_t{width} * height)};
  const std::span<std::uint8_t> pixels(reinterpret_cast<std::uint8_t*>(canvas.pixels.data()),
                                       canvas.pixels.size() * sizeof(std::uint32_t));
  SpawnSetup setup;
  if (!setup.place(errors->child.get(), request->child.get(), response->child.get()) || !setup.reset_signals())
    return std::unexpected(Failure::RendererFailed);
  std::vector<std::string> argument_texts{executable->native()};
  argument_texts.insert(argument_texts.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> environment_texts = child_environment();
  auto arguments = pointers_to(argument_texts);
  auto environment = pointers_to(environment_texts);
  const auto pid = setup.spawn(*executable, arguments, environment);
  if (!pid) return std::unexpected(Failure::RendererFailed);
  // Only the child may hold its ends, so that its exit closes the channels.
  request->child = FileHandle(-1);
  response->child = FileHandle(-1);
  errors->child = FileHandle(-1);

  RequestHeader header;
  header.width = width;
  header.height = height;
  header.cpu_seconds = static_cast<std::uint32_t>(launch.limits.cpu.count());
  header.memory_bytes = launch.limits.memory_bytes;
  header.document_bytes = document.size();
  const auto talked =
      exchange({reinterpret_cast<const std::uint8_t*>(&header), sizeof header}, document, std::move(request->parent),
               std::move(response->parent), std::move(errors->parent), pixels, started + launch.limits.wall);
  if (talked.timed_out) ::kill(*pid, SIGKILL);
  const Ending ending = wait_for(*pid);

  const bool whole = WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0 && !talked.timed_out &&
                     !talked.overflowed && talked.received == pixels.size();
  if (!whole) return std::unexpected(judge(ending, talked, launch.limits));
  return canvas;
}

}  // namespace tessel::core::svg_rasteriser

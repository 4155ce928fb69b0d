// The parent's side: starts the child, hands it the document, receives its answer frame by frame
// and judges how the child ended.
#include "svg/parent_rasteriser.h"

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
#include <span>

#include <fmt/format.h>

#include "output/file_handle.h"
#include "output/platform.h"
#include "svg/canvas_size.h"
#include "svg/protocol.h"

extern char** environ;

namespace tessel::core::svg_rasteriser {
namespace {

using Clock = std::chrono::steady_clock;
using protocol::FrameHeader;
using protocol::FrameType;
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

// The parent's environment, with the renderer's variable naming this process and the child's
// descriptors.
std::vector<std::string> child_environment() {
  const std::string prefix = std::string(protocol::kVariable) + "=";
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(prefix)) variables.emplace_back(*entry);
  }
  variables.push_back(prefix + std::to_string(::getpid()) + ":" + std::to_string(protocol::kRequestFd) + ":" +
                      std::to_string(protocol::kResponseFd));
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

// Where the next bytes of the answer go, frame by frame, each frame checked against what may come at
// that point and how long it may be before anything is allocated for it.
class Answer {
 public:
  explicit Answer(const Request& request) : request_(request) {}

  // Reads what the descriptor has; false at its end or on an answer out of order or out of bounds.
  // EAGAIN and EINTR leave it open.
  enum class Read { More, Ended, Broken };
  Read read_from(int fd) {
    const std::span<std::uint8_t> into = destination().subspan(got_);
    const ssize_t got = ::read(fd, into.data(), into.size());
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Read::More;
    if (got <= 0) return Read::Ended;
    got_ += static_cast<std::size_t>(got);
    if (got_ < destination().size()) return Read::More;
    got_ = 0;
    const bool well_formed = in_header_ ? open_frame() : close_frame();
    return well_formed ? Read::More : Read::Broken;
  }

  // Whether everything the request asked for has arrived, or a refusal has.
  bool complete() const { return refusal_ || (pixels_done_ && (!request_.markup || markup_)); }
  bool between_frames() const { return in_header_ && got_ == 0; }

  const std::optional<protocol::IntrinsicSize>& intrinsic() const { return intrinsic_; }
  bool pixels_done() const { return pixels_done_; }
  std::optional<std::string>& refusal() { return refusal_; }
  Image& image() { return image_; }
  std::optional<std::expected<std::string, ZevodonError>>& markup() { return markup_; }
  std::optional<std::string>& warning() { return warning_; }

 private:
  std::span<std::uint8_t> destination() {
    if (in_header_) return {reinterpret_cast<std::uint8_t*>(&header_), sizeof header_};
    return payload_;
  }

  bool expect_text(std::uint64_t limit) {
    if (header_.length > limit) return false;
    text_.assign(static_cast<std::size_t>(header_.length), '\0');
    payload_ = {reinterpret_cast<std::uint8_t*>(text_.data()), text_.size()};
    return true;
  }

  bool open_frame() {
    if (refusal_ || markup_) return false;
    bool accepted = false;
    switch (header_.type) {
      case FrameType::Parsed:
        accepted = !intrinsic_ && header_.length == sizeof intrinsic_bytes_;
        payload_ = {reinterpret_cast<std::uint8_t*>(&intrinsic_bytes_), sizeof intrinsic_bytes_};
        break;
      case FrameType::Refused: accepted = !pixels_done_ && expect_text(protocol::kMaxMessageBytes); break;
      case FrameType::Pixels: accepted = open_pixels(); break;
      case FrameType::Markup:
        accepted = pixels_done_ && request_.markup && expect_text(protocol::max_markup_bytes(request_.byte_limit));
        break;
      case FrameType::MarkupRefused:
        accepted = pixels_done_ && request_.markup && expect_text(protocol::kMaxMessageBytes);
        break;
      case FrameType::Warning:
        accepted = intrinsic_ && !pixels_done_ && !warning_ && expect_text(protocol::kMaxMessageBytes);
        break;
    }
    in_header_ = !accepted || header_.length == 0;
    return accepted && (header_.length > 0 ? true : close_frame());
  }

  // The canvas is worked out here from the size the child told, never taken from the child.
  bool open_pixels() {
    if (!intrinsic_ || pixels_done_) return false;
    const auto canvas = svg_canvas::size_for(intrinsic_->width, intrinsic_->height, request_.short_side);
    if (!canvas || header_.length != std::uint64_t{canvas->width} * canvas->height * 4) return false;
    image_ = Image(canvas->width, canvas->height, PixelLayout::Rgba8);
    payload_ = image_.samples<std::uint8_t>();
    return true;
  }

  bool close_frame() {
    in_header_ = true;
    switch (header_.type) {
      case FrameType::Parsed: intrinsic_ = intrinsic_bytes_; break;
      case FrameType::Refused: refusal_ = std::move(text_); break;
      case FrameType::Pixels: pixels_done_ = true; break;
      case FrameType::Markup: markup_ = std::move(text_); break;
      case FrameType::MarkupRefused: markup_ = std::unexpected(ZevodonError::invalid_input(std::move(text_))); break;
      case FrameType::Warning: warning_ = std::move(text_); break;
    }
    text_.clear();
    return true;
  }

  const Request& request_;
  FrameHeader header_{};
  bool in_header_ = true;
  std::size_t got_ = 0;
  // Where the frame being read goes: intrinsic_bytes_, text_ or the image's samples.
  std::span<std::uint8_t> payload_;
  protocol::IntrinsicSize intrinsic_bytes_{};
  std::string text_;

  std::optional<protocol::IntrinsicSize> intrinsic_;
  Image image_;
  bool pixels_done_ = false;
  std::optional<std::string> refusal_;
  std::optional<std::expected<std::string, ZevodonError>> markup_;
  std::optional<std::string> warning_;
};

// What the exchange with the child gave besides its answer, before its exit status is known.
struct Exchange {
  bool broken = false;
  bool stalled = false;
  std::string error_text;
};

// Sends the request, receives the answer and the error output, all at once so that no side waits on
// a full pipe, until the child has closed its channels. A child that neither uses CPU time nor moves
// a byte for the stall limit is given up on; nothing else stops it but its own limits.
Exchange exchange(pid_t pid, std::span<const std::uint8_t> header, std::string_view document, int request,
                  FileHandle response, FileHandle errors, Answer& answer, Clock::duration stall) {
  constexpr Clock::duration kLongestPoll = std::chrono::seconds(1);
  const int poll_milliseconds =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::min(stall, kLongestPoll)).count());
  Exchange result;
  std::size_t sent = 0;
  const std::size_t request_length = header.size() + document.size();
  bool sending = true;
  const auto next_request_bytes = [&]() -> std::span<const std::uint8_t> {
    if (sent < header.size()) return header.subspan(sent);
    return {reinterpret_cast<const std::uint8_t*>(document.data()) + (sent - header.size()), request_length - sent};
  };
  for (int fd : {request, response.get(), errors.get()}) set_nonblocking(fd);

  auto last_progress = Clock::now();
  std::optional<std::chrono::nanoseconds> last_cpu;
  while (response.get() >= 0 || errors.get() >= 0) {
    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    if (sending) watched[count++] = {request, POLLOUT, 0};
    if (response.get() >= 0) watched[count++] = {response.get(), POLLIN, 0};
    if (errors.get() >= 0) watched[count++] = {errors.get(), POLLIN, 0};
    const int ready = ::poll(watched.data(), count, poll_milliseconds);
    if (ready < 0 && errno != EINTR) {
      result.broken = true;
      return result;
    }
    bool moved = false;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (watched[i].revents == 0) continue;
      const int fd = watched[i].fd;
      if (fd == request) {
        const ssize_t wrote = send_some(fd, next_request_bytes());
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (wrote > 0) sent += static_cast<std::size_t>(wrote);
        moved = moved || wrote > 0;
        // Done, or the child stopped listening: either way it gets nothing more. The socket itself
        // stays open, since its closing tells the child to stop.
        if (wrote <= 0 || sent == request_length) sending = false;
      } else if (fd == response.get()) {
        const Answer::Read read = answer.read_from(fd);
        moved = true;
        if (read == Answer::Read::Broken) result.broken = true;
        if (read != Answer::Read::More) response = FileHandle(-1);
      } else {
        std::array<char, 4096> text;
        const ssize_t got = ::read(fd, text.data(), text.size());
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        moved = true;
        if (got <= 0) {
          errors = FileHandle(-1);
          continue;
        }
        const std::size_t room = kErrorTextKept - std::min(kErrorTextKept, result.error_text.size());
        result.error_text.append(text.data(), std::min(room, static_cast<std::size_t>(got)));
      }
    }
    if (result.broken) return result;
    if (response.get() < 0 && !answer.between_frames()) {
      // The channel closed inside a frame.
      result.broken = true;
      return result;
    }
    const auto now = Clock::now();
    if (!moved) {
      const auto cpu = platform::process_cpu_time(pid);
      moved = cpu && cpu != last_cpu;
      last_cpu = cpu;
    }
    if (moved) {
      last_progress = now;
    } else if (now - last_progress >= stall) {
      result.stalled = true;
      return result;
    }
  }
  return result;
}

struct Ending {
  int status = 0;
  double cpu_seconds = 0;
  std::uint64_t peak_bytes = 0;
};

// Waits for the child once; a child still there when this goes out of scope unwaited is killed first.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void kill() const { ::kill(pid_, SIGKILL); }

  Ending wait() {
    Ending ending;
    rusage usage{};
    while (::wait4(pid_, &ending.status, 0, &usage) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    ending.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
#if defined(__APPLE__)
    ending.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss);
#else
    ending.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
#endif
    return ending;
  }

 private:
  pid_t pid_;
};

// Some allocation failures are handled quietly and surface as an ordinary error; a child that had
// come close to its allocation by then ran out of it.
bool came_close_to(const Ending& ending, const Limits& limits) {
  return limits.memory_bytes != 0 && kMemoryLimitHeld && ending.peak_bytes >= limits.memory_bytes / 4 * 3;
}

// `limits` are the child's own, `lowered` whether an inherited limit cut its memory below what the
// renderer is meant to have: a child that then dies without saying why had too little to start with.
Failure judge(const Ending& ending, const Exchange& exchange, const Limits& limits, bool lowered) {
  if (exchange.stalled) return Failure::Stalled;
  // Killed here for an answer out of order or out of bounds.
  if (exchange.broken) return Failure::RendererFailed;
  const bool signalled = WIFSIGNALED(ending.status);
  const int signal = signalled ? WTERMSIG(ending.status) : 0;
  // The soft CPU limit sends SIGXCPU, the hard one SIGKILL; a child killed at its CPU limit used it up.
  if (signal == SIGXCPU || (signal == SIGKILL && ending.cpu_seconds + 0.5 >= static_cast<double>(limits.cpu.count())))
    return Failure::TimeLimit;
  if (WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == protocol::kOutOfMemory) return Failure::MemoryLimit;
  if (reports_allocation_failure(exchange.error_text) || came_close_to(ending, limits)) return Failure::MemoryLimit;
  // Nobody here sent it but the system, out of memory.
  if (signal == SIGKILL) return Failure::MemoryLimit;
  if (lowered && (signalled || !WIFEXITED(ending.status) || WEXITSTATUS(ending.status) != 0))
    return Failure::MemoryLimit;
  return Failure::RendererFailed;
}

// The error for a child that did not answer in full: the parse failed until the child had told the
// document's size, the drawing after.
ZevodonError failed(const Answer& answer, const Request& request, Failure failure) {
  if (!answer.intrinsic()) return ZevodonError::invalid_input(fmt::format("Cannot parse SVG: {}", reason(failure)));
  const auto canvas = svg_canvas::size_for(answer.intrinsic()->width, answer.intrinsic()->height, request.short_side);
  if (!canvas) return canvas.error();
  return svg_canvas::not_rasterised(*canvas, reason(failure));
}

}  // namespace

std::string_view reason(Failure failure) {
  switch (failure) {
    case Failure::TimeLimit: return "time limit exceeded";
    case Failure::MemoryLimit: return "memory limit exceeded";
    case Failure::Stalled: return "the renderer stopped responding";
    case Failure::RendererFailed: return "renderer failed";
  }
  return "renderer failed";
}

std::expected<Drawing, ZevodonError> render(std::string_view document, const Request& request, const Launch& launch) {
  const Limits limits = within_inherited(launch.limits);
  const bool lowered = limits.memory_bytes != launch.limits.memory_bytes;
  Answer answer(request);
  const auto refused = [&](Failure failure) { return std::unexpected(failed(answer, request, failure)); };
  const auto executable = executable_of(launch);
  auto request_channel = make_request_socket();
  auto response = make_pipe();
  auto errors = make_pipe();
  if (!executable || !request_channel || !response || !errors) return refused(Failure::RendererFailed);

  // Everything that could fail is done before the child exists, so that once started it is always
  // waited for.
  SpawnSetup setup;
  if (!setup.place(errors->child.get(), request_channel->child.get(), response->child.get()) || !setup.reset_signals())
    return refused(Failure::RendererFailed);
  std::vector<std::string> argument_texts{executable->native()};
  argument_texts.insert(argument_texts.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> environment_texts = child_environment();
  auto arguments = pointers_to(argument_texts);
  auto environment = pointers_to(environment_texts);
  const auto pid = setup.spawn(*executable, arguments, environment);
  if (!pid) return refused(lowered ? Failure::MemoryLimit : Failure::RendererFailed);
  Child child(*pid);
  // Only the child may hold its ends, so that its exit closes the channels.
  request_channel->child = FileHandle(-1);
  response->child = FileHandle(-1);
  errors->child = FileHandle(-1);

  RequestHeader header;
  header.short_side = request.short_side;
  header.flags = request.markup ? protocol::kWantMarkup : 0;
  header.cpu_seconds = static_cast<std::uint32_t>(limits.cpu.count());
  header.memory_bytes = limits.memory_bytes;
  header.byte_limit = request.byte_limit;
  header.document_bytes = document.size();
  const auto talked = exchange(child.pid(), {reinterpret_cast<const std::uint8_t*>(&header), sizeof header}, document,
                               request_channel->parent.get(), std::move(response->parent), std::move(errors->parent),
                               answer, limits.stall);
  if (talked.stalled || talked.broken) child.kill();
  // Its closing tells the child that nothing more is wanted of it.
  request_channel->parent = FileHandle(-1);
  const Ending ending = child.wait();

  const bool answered = WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0 && !talked.broken &&
                        !talked.stalled && answer.complete();
  if (answered && answer.refusal()) return std::unexpected(ZevodonError::invalid_input(std::move(*answer.refusal())));
  // Pixels followed by a failure count only when the failure came while the markup was being made.
  const bool drawn = answer.pixels_done() && !talked.broken && (answered || request.markup);
  if (!drawn) return refused(judge(ending, talked, limits, lowered));
  Drawing drawing{std::move(answer.image()),
                  answer.intrinsic()->width,
                  answer.intrinsic()->height,
                  {},
                  std::move(answer.warning())};
  if (!request.markup) return drawing;
  // The pixels came whole; a markup that did not is that part's failure alone.
  if (answered)
    drawing.markup = std::move(*answer.markup());
  else
    drawing.markup = std::unexpected(ZevodonError::invalid_input(
        fmt::format("The served SVG could not be made: {}", reason(judge(ending, talked, limits, lowered)))));
  return drawing;
}

}  // namespace tessel::core::svg_rasteriser

// The renderer child's side: checks that this program started it, limits itself, reads one request,
// and answers with the document's size, its pixels and, when asked, its served markup.
#include "svg/child_serve.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <thread>

#include "input/raster_input.h"
#include "svg/canvas_size.h"
#include "svg/child_cost.h"
#include "svg/child_fonts.h"
#include "svg/child_input.h"
#include "svg/child_markup.h"
#include "svg/child_tree.h"
#include "svg/limits.h"
#include "svg/protocol.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__linux__)
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace tessel::core::svg_rasteriser {
namespace {

using protocol::FrameType;
using protocol::RequestHeader;

// Everything but standard input, output, error and the two channels; the child inherits whatever
// the parent's other threads had open at the moment it started.
void close_other_descriptors() {
  constexpr int kFirst = protocol::kResponseFd + 1;
#if defined(__linux__)
  if (::syscall(SYS_close_range, kFirst, ~0U, 0) == 0) return;
#endif
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int last = open_max > 0 && open_max < 65'536 ? static_cast<int>(open_max) : 65'536;
  for (int fd = kFirst; fd < last; ++fd) ::close(fd);
}

std::optional<long> number_at(std::string_view& text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// "{parent}:{request}:{response}" naming this program's channel descriptors, or nothing.
std::optional<pid_t> named_parent(std::string_view value) {
  const auto parent = number_at(value);
  if (!parent || *parent <= 1 || !value.starts_with(':')) return std::nullopt;
  value.remove_prefix(1);
  const auto request = number_at(value);
  if (request != protocol::kRequestFd || !value.starts_with(':')) return std::nullopt;
  value.remove_prefix(1);
  const auto response = number_at(value);
  if (response != protocol::kResponseFd || !value.empty()) return std::nullopt;
  return static_cast<pid_t>(*parent);
}

std::optional<pid_t> peer_of(int socket) {
#if defined(__linux__)
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.pid;
#elif defined(LOCAL_PEERPID)
  pid_t pid = 0;
  socklen_t length = sizeof pid;
  if (::getsockopt(socket, SOL_LOCAL, LOCAL_PEERPID, &pid, &length) != 0) return std::nullopt;
  return pid;
#else
  return std::nullopt;
#endif
}

bool is_kind(int fd, mode_t kind) {
  struct stat status{};
  return ::fstat(fd, &status) == 0 && (status.st_mode & S_IFMT) == kind;
}

// Whether the parent named is this process's own and its channel is what that parent hands over: a
// local socket it holds the other end of, and a pipe. A variable that merely leaked into the
// environment of some other start fails here, before anything is read.
bool started_by(pid_t parent) {
  if (::getppid() != parent) return false;
#if defined(__linux__)
  // The parent is compared again once the signal is set, so that a parent that dies at any moment is
  // seen one way or the other. A process that turns out not to be a renderer runs on without it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  const bool ours = ::getppid() == parent && is_kind(protocol::kRequestFd, S_IFSOCK) &&
                    peer_of(protocol::kRequestFd) == parent && is_kind(protocol::kResponseFd, S_IFIFO);
  if (!ours) ::prctl(PR_SET_PDEATHSIG, 0);
  return ours;
#else
  return is_kind(protocol::kRequestFd, S_IFSOCK) && peer_of(protocol::kRequestFd) == parent &&
         is_kind(protocol::kResponseFd, S_IFIFO);
#endif
}

bool read_exactly(int fd, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer = buffer.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::write(fd, bytes.data(), bytes.size());
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

template <typename T>
std::span<const std::uint8_t> bytes_of(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool send(FrameType type, std::span<const std::uint8_t> payload) {
  const protocol::FrameHeader header{.type = type, .length = payload.size()};
  return write_all(protocol::kResponseFd, bytes_of(header)) && write_all(protocol::kResponseFd, payload);
}

bool send_message(FrameType type, std::string_view message) {
  return send(type, bytes_of(message.substr(0, protocol::kMaxMessageBytes)));
}

// The parent ends the exchange by closing its end of the request socket, which it does only once it
// has everything or has given up; either way nothing this process does after that is wanted.
void leave_with_the_parent() {
  std::thread([] {
    std::uint8_t byte = 0;
    while (::read(protocol::kRequestFd, &byte, 1) < 0 && errno == EINTR) {
    }
    std::_Exit(protocol::kBadRequest);
  }).detach();
}

// Why the renderer could not draw: its allocation failing, or this process coming close to its
// memory limit (some allocation failures surface as an ordinary error), is the memory limit.
std::string_view drawing_failure(std::string_view message, const RequestHeader& header) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
#if defined(__APPLE__)
  const auto peak = static_cast<std::uint64_t>(usage.ru_maxrss);
#else
  const auto peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
#endif
  const bool near_limit = header.memory_bytes != 0 && kMemoryLimitHeld && peak >= header.memory_bytes / 4 * 3;
  return reports_allocation_failure(message) || near_limit ? "memory limit exceeded" : "renderer failed";
}

// The drawing frees and takes back canvas-sized buffers many times over (each filter primitive's
// surfaces); handing them back to the system in between and faulting them in again costs more than
// the work itself. The process lives for one drawing, so from there on it keeps what it frees. Not
// before: reading the document grows buffers by doubling, whose freed steps would only add up.
void keep_freed_memory() {
#if defined(__GLIBC__)
  constexpr int kLargestHeapBlock = 32 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

int answered(bool sent) { return sent ? 0 : protocol::kRendererFailed; }

int serve(const RequestHeader& header, std::string document) {
  auto parsed = svg_input::parse(document, header.byte_limit, probe_embedded_raster);
  document = {};
  if (!parsed) return answered(send_message(FrameType::Refused, parsed.error().message()));
  std::optional<SvgTree> tree(std::move(*parsed));
  const protocol::IntrinsicSize intrinsic{tree->width(), tree->height()};
  if (!send(FrameType::Parsed, bytes_of(intrinsic))) return protocol::kRendererFailed;
  const auto size = svg_canvas::size_for(intrinsic.width, intrinsic.height, header.short_side);
  if (!size) return answered(send_message(FrameType::Refused, size.error().message()));
  if (const auto reason = svg_cost::refusal(svg_cost::measure(tree->text()), size->width, size->height))
    return answered(send_message(FrameType::Refused, svg_canvas::not_rasterised(*size, *reason).message()));
  if (const auto warning = svg_fonts::undrawable_text(tree->text()))
    if (!send_message(FrameType::Warning, *warning)) return protocol::kRendererFailed;
  {
    keep_freed_memory();
    auto canvas = tree->draw(size->width, size->height);
    if (!canvas) {
      const auto reason = drawing_failure(canvas.error(), header);
      return answered(send_message(FrameType::Refused, svg_canvas::not_rasterised(*size, reason).message()));
    }
    if (!send(FrameType::Pixels, to_straight_rgba(*canvas))) return protocol::kRendererFailed;
  }
  if ((header.flags & protocol::kWantMarkup) == 0) return 0;
  const std::string text = tree->text();
  tree.reset();
  const auto markup = svg_markup::artwork(text, intrinsic.width, intrinsic.height, header.byte_limit);
  if (!markup) return answered(send_message(FrameType::MarkupRefused, markup.error().message()));
  if (markup->size() > protocol::max_markup_bytes(header.byte_limit))
    return answered(send_message(FrameType::MarkupRefused, "The served SVG would exceed twice the byte limit"));
  return answered(send(FrameType::Markup, bytes_of(std::string_view(*markup))));
}

}  // namespace

std::optional<int> serve_request() {
  const std::string variable(protocol::kVariable);
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr) return std::nullopt;
  const auto parent = named_parent(value);
  ::unsetenv(variable.c_str());
  if (!parent || !started_by(*parent)) return std::nullopt;
  close_other_descriptors();

  RequestHeader header;
  if (!read_exactly(protocol::kRequestFd, {reinterpret_cast<std::uint8_t*>(&header), sizeof header}) ||
      header.magic != protocol::kMagic || header.short_side == 0 || header.document_bytes > protocol::kMaxDocumentBytes)
    return protocol::kBadRequest;
  const Limits limits{
      .cpu = std::chrono::seconds(header.cpu_seconds), .memory_bytes = header.memory_bytes, .stall = {}};
  if (!hold_this_process_to(within_inherited(limits))) return protocol::kRendererFailed;
  try {
    std::string document(header.document_bytes, '\0');
    if (!read_exactly(protocol::kRequestFd, {reinterpret_cast<std::uint8_t*>(document.data()), document.size()}))
      return protocol::kBadRequest;
    leave_with_the_parent();
    return serve(header, std::move(document));
  } catch (const std::bad_alloc&) {
    return protocol::kOutOfMemory;
  }
}

}  // namespace tessel::core::svg_rasteriser

// The renderer child's side: limits itself, reads one request, draws it and sends the pixels back.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "input/svg_rasteriser.h"
#include "input/svg_rasteriser_protocol.h"

#if defined(__linux__)
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

namespace tessel::core::svg_rasteriser {
namespace {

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

bool set_limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  return ::setrlimit(resource, &limit) == 0;
}

// The soft CPU limit sends SIGXCPU; the hard one, a second later, kills a child that ignored it.
// No core file is left behind by either, or by an abort when memory runs out.
bool apply_limits(const RequestHeader& header) {
  if (!set_limit(RLIMIT_CORE, 0, 0)) return false;
  if (!set_limit(RLIMIT_CPU, header.cpu_seconds, header.cpu_seconds + 1)) return false;
  if (header.memory_bytes == 0 || !kMemoryLimitHeld) return true;
#if defined(__APPLE__)
  return set_limit(RLIMIT_DATA, header.memory_bytes, header.memory_bytes);
#else
  return set_limit(RLIMIT_AS, header.memory_bytes, header.memory_bytes);
#endif
}

// The renderer's message goes to the error output, where the parent looks for the signs of memory
// running out.
int failed(const std::string& message) {
  const std::string line = message + "\n";
  write_all(STDERR_FILENO, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  return protocol::kRendererFailed;
}

int serve(const RequestHeader& header) {
  std::string document(header.document_bytes, '\0');
  if (!read_exactly(protocol::kRequestFd, {reinterpret_cast<std::uint8_t*>(document.data()), document.size()}))
    return protocol::kBadRequest;
  ::close(protocol::kRequestFd);
  auto tree = SvgTree::load(std::move(document));
  if (!tree) return failed(tree.error());
  const auto canvas = tree->draw(header.width, header.height);
  if (!canvas) return failed(canvas.error());
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(canvas->pixels.data());
  const std::size_t length = canvas->pixels.size() * sizeof(std::uint32_t);
  return write_all(protocol::kResponseFd, {pixels, length}) ? 0 : protocol::kRendererFailed;
}

}  // namespace

std::optional<int> serve_request() {
  const char* value = std::getenv(std::string(protocol::kVariable).c_str());
  if (value == nullptr) return std::nullopt;
  const bool expected = std::string_view(value) == protocol::kVariableValue;
  ::unsetenv(std::string(protocol::kVariable).c_str());
  if (!expected) return protocol::kBadRequest;
  close_other_descriptors();

  RequestHeader header;
  if (!read_exactly(protocol::kRequestFd, {reinterpret_cast<std::uint8_t*>(&header), sizeof header}) ||
      header.magic != protocol::kMagic || header.width == 0 || header.height == 0 ||
      header.document_bytes > protocol::kMaxDocumentBytes)
    return protocol::kBadRequest;
  if (!apply_limits(header)) return protocol::kRendererFailed;
  try {
    return serve(header);
  } catch (const std::bad_alloc&) {
    return protocol::kOutOfMemory;
  }
}

}  // namespace tessel::core::svg_rasteriser

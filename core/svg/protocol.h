// protocol.h: what the parent and the renderer child say to each other. Both sides are the same
// executable, so headers travel in their native layout.
//
// The parent sends one RequestHeader and the document. The child answers with frames, in this order:
// Parsed (the intrinsic size), at most one Warning (a text for the user about the drawing), then
// Pixels (the canvas as straight 8-bit RGBA), then, when asked for, Markup or MarkupRefused. Refused,
// with the message of an InvalidInput error, may stand in for any frame up to Pixels and ends the
// answer.
#pragma once
#include <cstdint>
#include <string_view>

namespace tessel::core::svg_rasteriser::protocol {

// Set in the child's environment: "{parent's process id}:{request descriptor}:{response descriptor}".
// The child serves only when the parent it names is its own, the request descriptor is a local socket
// whose peer is that parent, and the response descriptor is a pipe.
inline constexpr std::string_view kVariable = "TESSEL_INTERNAL_RASTERISER";
inline constexpr int kRequestFd = 3;
inline constexpr int kResponseFd = 4;

inline constexpr std::uint32_t kMagic = 0x32525354;  // "TSR2"
// Far beyond any document the loader accepts (50 MiB of text), so a request over it is corrupt.
inline constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{1} << 30;
// Messages of Refused, MarkupRefused and Warning frames.
inline constexpr std::uint64_t kMaxMessageBytes = 64 * 1024;

// The served markup of a source within the byte limit: its ids grow by a prefix and its embedded
// documents are held to the limit again, so twice the limit holds any real one.
constexpr std::uint64_t max_markup_bytes(std::uint64_t byte_limit) { return 2 * byte_limit; }

// Exit statuses of the child besides 0 (every frame was sent).
inline constexpr int kRendererFailed = 1;
inline constexpr int kBadRequest = 2;
inline constexpr int kOutOfMemory = 3;

inline constexpr std::uint32_t kWantMarkup = 1;

struct RequestHeader {
  std::uint32_t magic = kMagic;
  std::uint32_t short_side = 0;
  std::uint32_t flags = 0;
  std::uint32_t cpu_seconds = 0;
  // The child's address space (data size on macOS); 0 sets none.
  std::uint64_t memory_bytes = 0;
  // The limit on the text and everything it embeds, and on the served markup's embedded documents.
  std::uint64_t byte_limit = 0;
  std::uint64_t document_bytes = 0;
};

enum class FrameType : std::uint32_t { Parsed = 1, Refused, Pixels, Markup, MarkupRefused, Warning };

struct FrameHeader {
  FrameType type{};
  std::uint32_t reserved = 0;
  std::uint64_t length = 0;
};

// The payload of a Parsed frame.
struct IntrinsicSize {
  float width = 0;
  float height = 0;
};

}  // namespace tessel::core::svg_rasteriser::protocol

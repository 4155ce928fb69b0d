// svg_rasteriser_protocol.h: what the parent and the renderer child say to each other. Both sides
// are the same executable, so the header travels in its native layout.
#pragma once
#include <cstdint>
#include <string_view>

namespace tessel::core::svg_rasteriser::protocol {

// Set in the child's environment: the descriptors of its request and response channels.
inline constexpr std::string_view kVariable = "TESSEL_INTERNAL_RASTERISER";
inline constexpr int kRequestFd = 3;
inline constexpr int kResponseFd = 4;
inline constexpr std::string_view kVariableValue = "3,4";

inline constexpr std::uint32_t kMagic = 0x31525354;  // "TSR1"
// Far beyond any document the loader accepts (50 MiB of text), so a request over it is corrupt.
inline constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{1} << 30;

// Exit statuses of the child besides 0 (the canvas was sent whole).
inline constexpr int kRendererFailed = 1;
inline constexpr int kBadRequest = 2;
inline constexpr int kOutOfMemory = 3;

// Followed by `document_bytes` of SVG text. The response is width × height premultiplied words.
struct RequestHeader {
  std::uint32_t magic = kMagic;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t cpu_seconds = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t document_bytes = 0;
};

}  // namespace tessel::core::svg_rasteriser::protocol

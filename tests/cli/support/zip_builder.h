// zip_builder.h: ZIP archives written byte by byte, including ones no archiver would write.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessel::cli::testing {

struct ZipItem {
  std::string name;
  std::string content;
  bool deflate = false;
  std::uint8_t system = 3;  // creating system: 3 Unix, 0 DOS
  std::uint32_t external_attributes = 0100755u << 16;
  std::uint16_t flags = 0;                                    // bit 0: encrypted
  std::optional<std::uint16_t> method = std::nullopt;         // written instead of stored or deflate
  std::optional<std::uint32_t> declared_size = std::nullopt;  // written instead of the content's size
  std::optional<std::uint32_t> crc = std::nullopt;            // written instead of the content's CRC-32
};

std::string build_zip(const std::vector<ZipItem>& items);

// A 64-bit Mach-O header with the given fields, padded with zeros to `size` bytes.
std::string macho(std::uint32_t cpu_type = 0x0100000C, std::uint32_t file_type = 2, std::size_t size = 4096,
                  std::uint32_t magic = 0xFEEDFACF);

}  // namespace tessel::cli::testing

// The body of the update-check response: strict JSON, one "version" member, a stable version.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "upgrade/update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static_cast<void>(
      tessel::cli::update::read_latest_version(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}

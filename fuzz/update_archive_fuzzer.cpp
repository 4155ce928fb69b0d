// The downloaded update archive, taken apart for its one executable. The signed checksum is made to
// match, so that every input reaches the ZIP reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/release_signer.h"
#include "upgrade/upgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessel::cli;
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  const upgrade::Release release{
      .version = {.major = 1, .minor = 2, .patch = 3},
      .download = {.url = "https://releases.example/tessel.zip", .sha256 = testing::sha256_hex(archive)}};
  static_cast<void>(upgrade::extract_executable(archive, release));
  return 0;
}

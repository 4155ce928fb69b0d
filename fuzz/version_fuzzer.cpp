// Version text as the release service and the build give it.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "upgrade/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessel::cli::semver::parse;
  const auto version = parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!version) return 0;
  // The canonical text reads back as the same version, of equal precedence.
  const auto again = parse(version->text());
  if (!again || !(*again == *version) || tessel::cli::semver::precedence(*again, *version) != 0) std::abort();
  return 0;
}

// The signed release metadata: the envelope as the service sends it, or, so that the payload reader
// is reached past the signature check, a payload that this harness signs itself. The first byte
// picks which: even for a whole envelope, odd for a payload.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/release_signer.h"
#include "upgrade/manifest.h"
#include "upgrade/release_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessel::cli;
  if (size == 0) return 0;
  static const testing::SigningKey key;
  static const ReleaseService service{.base_url = "https://releases.example",
                                      .public_key_pem = key.public_pem(),
                                      .signing_label = std::string(testing::kTestSigningLabel)};
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    static_cast<void>(upgrade::verify(rest, service));
  } else {
    static_cast<void>(upgrade::verify(testing::signed_metadata(key, rest), service));
  }
  return 0;
}

// Any text read as CSS: its tokens cover it without gaps, and neither rewrite leaves a URL that
// reaches outside the document, however the text nests, escapes or leaves things open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "svg/child_css_sheet.h"
#include "svg/child_css_tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessel::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t covered = 0;
  for (const css::Token& token : css::tokenize(text)) {
    if (token.begin != covered || token.end <= token.begin) std::abort();
    covered = token.end;
  }
  if (covered != text.size()) std::abort();
  if (css::has_outside_url(css::internal_only(text))) std::abort();
  const css::IdRenamer rename = [](std::string_view id) { return "artwork-" + std::string(id); };
  if (css::has_outside_url(css::served(text, rename))) std::abort();
  return 0;
}

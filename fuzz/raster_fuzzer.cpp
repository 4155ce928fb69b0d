// A raster source file through the loader: size check, header probe, limits, then the decoder that
// the extension selects. The first byte of the input picks the extension; the rest is the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "input/raster_input.h"
#include "pixels/image_processor.h"
#include "scratch_file.h"

namespace {

// Index i is the extension of format i; raster_seeds writes its seeds with the same table.
constexpr std::array<const char*, 7> kExtensions = {"png", "jpg", "gif", "webp", "bmp", "tiff", "ico"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const tessel::test_support::ScratchFolder folder(tessel::fuzz::scratch_base());
  static const tessel::core::ImageProcessor processor;
  const std::string name = std::string("source.") + kExtensions[data[0] % kExtensions.size()];
  const auto path = folder.write(name, std::span(data + 1, size - 1));
  // What the run does next with every decoded source: the conversion reads each sample.
  if (auto image = tessel::core::load_image(path, processor); image) static_cast<void>(image->to_rgba8());
  return 0;
}

// Writes the starting corpus of every harness into <folder>/<harness>/: small valid inputs made by
// the codec libraries and the tests' own builders, and a few that are wrong in known ways.
#include <bit>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../tests/core/raster_fixtures.h"
#include "input/gzip.h"
#include "support/files.h"
#include "support/release_signer.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
namespace test_support = tessel::test_support;
using tessel::core::Image;
using tessel::core::PixelLayout;
using tessel::core::testing::Bytes;
namespace raster = tessel::core::testing;
namespace cli = tessel::cli::testing;

class Corpus {
 public:
  Corpus(const fs::path& root, const std::string& harness) : folder_(root / harness) {
    fs::create_directories(folder_);
  }
  void add(std::string_view bytes) { test_support::write_text(next_name(), bytes); }
  void add(const Bytes& bytes) { test_support::write_bytes(next_name(), bytes); }

 private:
  fs::path next_name() { return folder_ / ("seed-" + std::to_string(count_++)); }

  fs::path folder_;
  int count_ = 0;
};

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The raster harness takes the format from the first byte, in the order png jpg gif webp bmp tiff ico.
std::string with_format(int format, const Bytes& file) { return static_cast<char>(format) + text_of(file); }

// Floating-point TIFFs with the floating-point predictor, in each sample width: half-float grey with
// associated alpha in tiles, single RGBA in strips, double RGB in big-endian planes.
std::vector<std::pair<raster::TiffSamples, raster::TiffOptions>> float_tiff_kinds() {
  return {
      {{.bits = 16, .photometric = PHOTOMETRIC_MINISBLACK, .extra = {EXTRASAMPLE_ASSOCALPHA}},
       {.tiled = true, .compression = COMPRESSION_ADOBE_DEFLATE, .predictor = PREDICTOR_FLOATINGPOINT}},
      {{.bits = 32, .photometric = PHOTOMETRIC_RGB, .extra = {EXTRASAMPLE_UNASSALPHA}},
       {.compression = COMPRESSION_LZW, .predictor = PREDICTOR_FLOATINGPOINT}},
      {{.bits = 64, .photometric = PHOTOMETRIC_RGB},
       {.tiled = true,
        .separate_planes = true,
        .compression = COMPRESSION_ADOBE_DEFLATE,
        .predictor = PREDICTOR_FLOATINGPOINT,
        .big_endian = true}},
  };
}

// The samples of `pixels` pixels in the sample width: rising values, some negative and some beyond 1,
// with a NaN and an infinity among them.
std::vector<std::uint64_t> float_ramp(std::size_t pixels, const raster::TiffSamples& samples) {
  const std::size_t count = pixels * (samples.photometric == PHOTOMETRIC_RGB ? 3 : 1) + pixels * samples.extra.size();
  std::vector<std::uint64_t> stored;
  for (std::size_t i = 0; i < count; ++i) {
    const double value = i == 5   ? std::numeric_limits<double>::quiet_NaN()
                         : i == 9 ? std::numeric_limits<double>::infinity()
                                  : -0.5 + 2.0 * static_cast<double>(i) / static_cast<double>(count);
    switch (samples.bits) {
      // Halves by their bits: 0x3000 to 0x3FC0 is 0.125 to 1.94; every eighth is negative.
      case 16:
        stored.push_back(i == 5 ? 0x7E00 : i == 9 ? 0x7C00 : (i % 8 == 0 ? 0x8000 : 0) | (0x3000 + i * 64 % 0x1000));
        break;
      case 32: stored.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(value))); break;
      default: stored.push_back(std::bit_cast<std::uint64_t>(value)); break;
    }
  }
  return stored;
}

void raster_seeds(const fs::path& root) {
  Corpus corpus(root, "raster");
  const Image rgba = raster::gradient(16, 16, PixelLayout::Rgba8);
  const Image rgb = raster::gradient(16, 16, PixelLayout::Rgb8);
  const std::vector<std::uint8_t> indices(16 * 16, 1);
  corpus.add(with_format(0, raster::png_bytes(rgba)));
  corpus.add(with_format(0, raster::png_bytes(raster::gradient(16, 16, PixelLayout::Grey16))));
  corpus.add(with_format(0, raster::png_header_only(40'000, 40'000)));
  corpus.add(with_format(1, raster::jpeg_bytes(rgb)));
  corpus.add(with_format(1, raster::jpeg_bytes(rgb, TJFLAG_PROGRESSIVE)));
  corpus.add(with_format(1, raster::ink_jpeg_bytes(16, 16)));
  corpus.add(with_format(1, raster::ink_jpeg_bytes(16, 16, TJFLAG_PROGRESSIVE)));
  corpus.add(with_format(2, raster::gif_bytes(16, 16, {{0, 0, 0}, {255, 0, 0}},
                                              {{.width = 16, .height = 16, .indices = indices, .transparent = 0}})));
  corpus.add(with_format(2, raster::gif_bytes(16, 16, {{0, 0, 0}, {255, 0, 0}},
                                              {{.left = 4,
                                                .top = 4,
                                                .width = 20,
                                                .height = 20,
                                                .indices = std::vector<std::uint8_t>(400, 1),
                                                .interlaced = true}})));
  corpus.add(with_format(0, raster::png_header_only(0, 0)));
  corpus.add(with_format(3, raster::webp_bytes(rgba)));
  corpus.add(with_format(3, raster::webp_bytes(rgb, 80.0f)));
  corpus.add(with_format(4, raster::bmp_bytes(rgb)));
  corpus.add(with_format(4, raster::palette_bmp_bytes(16, 16, indices, {{0, 0, 0}, {0, 128, 255}})));
  corpus.add(with_format(4, raster::bmp_bytes(rgba)));  // alpha through V4 bit fields
  corpus.add(with_format(4, raster::rle_bmp_bytes(8)));
  corpus.add(with_format(4, raster::rle_bmp_bytes(4)));
  std::vector<std::uint32_t> values(16 * 16);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i * 2654435761u >> 16);
  Bytes masks;
  for (const std::uint32_t mask : {0xF800, 0x7E0, 0x1F}) raster::put_le(masks, mask, 4);
  corpus.add(with_format(4, raster::bmp_file({.width = 16, .height = 16, .bits = 16, .compression = 3}, masks,
                                             raster::bmp_rows(16, 16, values))));
  corpus.add(with_format(4, raster::bmp_file({.header_size = 124,
                                              .width = 16,
                                              .height = -16,
                                              .bits = 16,
                                              .compression = 3,
                                              .masks = {0xF00, 0xF0, 0xF, 0xF000}},
                                             {}, raster::bmp_rows(16, 16, values, true))));
  for (auto& value : values) value %= 4;
  const std::vector<std::array<std::uint8_t, 3>> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  corpus.add(with_format(4, raster::bmp_file({.header_size = 12, .width = 16, .height = 16, .bits = 2},
                                             raster::bmp_palette(palette, 3), raster::bmp_rows(16, 2, values))));
  corpus.add(
      with_format(4, raster::bmp_file({.header_size = 64, .width = 16, .height = 16, .bits = 4, .colours_used = 4},
                                      raster::bmp_palette(palette), raster::bmp_rows(16, 4, values))));
  corpus.add(with_format(5, raster::tiff_bytes(rgba)));
  corpus.add(with_format(5, raster::tiff_bytes(rgb, {.tiled = true, .compression = COMPRESSION_ADOBE_DEFLATE})));
  for (const auto& [samples, options] : float_tiff_kinds())
    corpus.add(with_format(5, raster::float_tiff_bytes(16, 16, samples, float_ramp(16 * 16, samples), options)));
  corpus.add(with_format(6, raster::ico_bytes({{.width = 16, .height = 16, .payload = raster::icon_bitmap(rgba)}})));
  corpus.add(with_format(6, raster::ico_bytes({{.width = 16, .height = 16, .payload = raster::png_bytes(rgba)}})));
  Bytes palette_icon = raster::bmp_info_header({.width = 16, .height = 32, .bits = 2});
  for (const Bytes& piece : {raster::bmp_palette(palette), raster::bmp_rows(16, 2, values), Bytes(16 * 4, 0xF0)})
    palette_icon.insert(palette_icon.end(), piece.begin(), piece.end());
  corpus.add(with_format(6, raster::ico_bytes({{.width = 16, .height = 16, .bit_count = 2, .payload = palette_icon}})));
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," + cli::base64(bytes);
}

std::string svg(std::string_view body) {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
         R"(width="32" height="32" viewBox="0 0 32 32">)" +
         std::string(body) + "</svg>";
}

void svg_seeds(const fs::path& root) {
  Corpus corpus(root, "svg");
  const std::string shapes = svg(R"(<rect x="2" y="2" width="28" height="28" rx="4" fill="#1a73e8"/>)"
                                 R"~(<circle cx="16" cy="16" r="8" fill="url(#g)"/><defs><linearGradient id="g">)~"
                                 R"(<stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/>)"
                                 R"(</linearGradient></defs>)");
  corpus.add(shapes);
  const std::string raster_image =
      svg(R"(<image width="32" height="32" href=")" +
          data_url("image/png", text_of(raster::png_bytes(raster::gradient(16, 16, PixelLayout::Rgba8)))) + R"("/>)");
  corpus.add(raster_image);
  const std::string nested =
      svg(R"(<image width="32" height="32" xlink:href=")" + data_url("image/svg+xml", raster_image) + R"("/>)");
  corpus.add(nested);
  corpus.add(svg(R"(<filter id="f"><feImage href=")" + data_url("image/svg+xml", shapes) +
                 R"~("/></filter><rect width="32" height="32" filter="url(#f)"/>)~"));
  corpus.add(svg(R"(<text x="4" y="20" font-size="12">Tessel</text><use href="#missing"/>)"
                 R"(<image href="https://example.com/a.png" width="8" height="8"/>)"));
  corpus.add(svg(R"(<style>rect{fill:url(file:///etc/passwd)}</style><rect width="9" height="9"/>)"));
  corpus.add(text_of(tessel::core::gzip::compress(Bytes(shapes.begin(), shapes.end()))));
  corpus.add(R"(<!DOCTYPE svg [<!ENTITY ns "http://www.w3.org/2000/svg"><!ENTITY st "fill:#0a0">)"
             R"(<!ENTITY R '<rect width="9" height="9" style="&st;"/>'><!ENTITY x SYSTEM "file:///etc/hostname">]>)"
             R"(<svg xmlns="&ns;" width="32" height="32">&R;<text>&x;</text></svg>)");
  corpus.add(svg(R"(<style type="text/plain">:root > g rect, svg{fill:red} @media print{*{stroke:blue}}</style>)"
                 R"(<switch><unknown requiredExtensions="urn:x"/><g><rect width="9" height="9"/></g></switch>)"
                 R"(<x:holder xmlns:x="urn:x"><rect id="r" width="4" height="4"/></x:holder><use href="#r"/>)"));
}

void css_seeds(const fs::path& root) {
  Corpus corpus(root, "css");
  corpus.add("rect{fill:url(#g)} #a .b{stroke:url('#h')}");
  corpus.add("@import url(x.css); @media print { a{fill:url(data:image/png;base64,AA)} }");
  corpus.add("/* url('#x */ rect { fill: url(data:image/svg+xml,x#p) } /* ' ) */");
  corpus.add("a{fill:\\75 rl(x);b:image-set(\"y.png\" 1x);c:src('z')} @\\69mport 'w';");
  corpus.add("fill:url(#a);stroke:url(x y);font-family:'A\\\n B'");
}

void public_path_seeds(const fs::path& root) {
  Corpus corpus(root, "public_path");
  for (const char* text :
       {"/assets/icons", "/assets/icons/", "https://cdn.example.com/static/", "http://[::1]:8080/a/b",
        "https://user:pass@EXAMPLE.com:443/%7Efoo/./../bar?q=1#frag", "//host.example/x", "/a b/ü",
        "https://192.168.0.1./x", "https://xn--nxasmq6b.example/", "../relative", ""}) {
    corpus.add(text);
  }
}

void update_check_seeds(const fs::path& root) {
  Corpus corpus(root, "update_check");
  for (const char* text :
       {R"({"version":"1.2.3"})", R"({"version":"2.0.0-rc.1","notes":"x"})",
        R"( {"name":"tessel","version":"10.20.30+build.7"} )", R"({"version":1})",
        R"({"version":"1.0.0","version":"1.0.1"})", "[]", R"({"version":"1.2.3"}x)",
        R"({"n":1e400,"s":"a\uD800b\uD83D\uDE00","\uDC00":[-0.5e-999,{"x":1e99999}],"version":"1.2.3"})"}) {
    corpus.add(text);
  }
}

void signed_metadata_seeds(const fs::path& root) {
  Corpus corpus(root, "signed_metadata");
  const cli::SigningKey key;
  const std::string sha256(64, 'a');
  const std::string valid =
      cli::release_payload("1.2.3", cli::official_url("https://releases.example", "1.2.3"), sha256);
  // Whole envelopes: signed by another key than the harness's, so they stop at the signature.
  corpus.add('\0' + cli::signed_metadata(key, valid));
  corpus.add('\0' + cli::envelope("e30=", std::string(88, 'A')));
  corpus.add(std::string("\0{\"payload\":\"\",\"signature\":\"\",\"x\":1}", 37));
  // Payloads the harness signs.
  corpus.add('\1' + valid);
  corpus.add('\1' + cli::release_payload("1.2.3-beta", "https://releases.example/x.zip", sha256));
  corpus.add('\1' + std::string(R"({"version":"1.2.3","downloads":{"macos-arm64":{"url":"u","sha256":"s"},)"
                                R"("macos-arm64":{"url":"v","sha256":"t"}}})"));
  corpus.add('\1' + std::string(R"({"version":"1.2.3","n":-1e400,"downloads":{"\uD800":{"url":"u","sha256":"s"},)"
                                R"("\uD801":{"url":"v\uDBFF","sha256":"t","size":1e999}}})"));
}

void update_archive_seeds(const fs::path& root) {
  Corpus corpus(root, "update_archive");
  const std::string executable = cli::macho(0x0100000C, 2, 64);
  corpus.add(cli::build_zip({{.name = "tessel", .content = executable}}));
  corpus.add(cli::build_zip({{.name = "tessel", .content = executable, .deflate = true},
                             {.name = "README", .content = "read me", .deflate = true}}));
  corpus.add(cli::build_zip({{.name = "tessel", .content = executable}, {.name = "tessel", .content = executable}}));
  corpus.add(cli::build_zip({{.name = "tessel", .content = executable, .declared_size = 1u << 31}}));
  corpus.add(cli::build_zip({{.name = "tessel", .content = executable, .external_attributes = 0120777u << 16}}));
}

void version_seeds(const fs::path& root) {
  Corpus corpus(root, "version");
  for (const char* text : {"1.2.3", "0.0.0", "1.0.0-alpha.1+build.5", "18446744073709551615.0.0", "1.0.0-0A.is.legal",
                           "1.0.0-x-y-z.--", "01.2.3", "1.2.3-", "1.2.3+", "v1.2.3"}) {
    corpus.add(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <folder>\n";
    return 2;
  }
  const fs::path root = argv[1];
  raster_seeds(root);
  svg_seeds(root);
  css_seeds(root);
  public_path_seeds(root);
  update_check_seeds(root);
  signed_metadata_seeds(root);
  update_archive_seeds(root);
  version_seeds(root);
  return 0;
}

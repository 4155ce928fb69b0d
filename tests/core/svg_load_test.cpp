/*
 * Writes SVG files, plain, gzipped, damaged or hostile, into a scratch folder, passes their paths
 * to load_svg_artwork through one helper, and compares the drawing's size or the error text with
 * what each case expects. The ordinary cases load in the test process itself. The hostile ones
 * load in a forked child that reports its text and memory growth, so a crash or runaway allocation
 * becomes a failed expectation rather than the end of the test run.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "pixels/image_processor.h"
#include "support/forked_run.h"
#include "support/scratch_folder.h"
#include "svg/parent_load.h"
#include "svg_testing.h"

namespace tessel::core {
namespace {

using test_support::ChildRun;
using test_support::run_in_child;
using test_support::ScratchFolder;
using testing::bytes_of;
using testing::cascade;
using testing::gzipped;
using testing::svg;

// The wording is fixed: a 4097-byte document refused under a 4096-byte limit is expected to give
// this same text.
constexpr std::string_view kOverLimit =
    "Invalid image file: SVG input exceeds the 50 MiB byte limit before or after decompression";

// The smallest canvas the renderer child draws; what these tests look at comes before the drawing.
constexpr std::uint32_t kShortSide = 1;

std::expected<svg_rasteriser::Drawing, ZevodonError> load(const std::filesystem::path& path,
                                                          const ImageProcessor& processor = {},
                                                          const svg_rasteriser::Launch& launch = {}) {
  return load_svg_artwork(path, processor, kShortSide, false, launch);
}

// "loaded {width}x{height}" or the error's kind and message.
std::string outcome(const std::expected<svg_rasteriser::Drawing, ZevodonError>& drawing) {
  if (drawing) return fmt::format("loaded {}x{}", drawing->width, drawing->height);
  return drawing.error().debug();
}

// Goes through the same debug() as outcome(), so comparing the two strings checks the error's kind
// along with its message.
std::string invalid(std::string_view message) { return ZevodonError::invalid_input(std::string(message)).debug(); }

// A document of exactly `size` bytes, padded with trailing whitespace.
std::string document_of_size(std::size_t size) {
  std::string text = svg("");
  // XML allows whitespace after the root element, so the padding keeps the document well-formed. A
  // size below that of svg("") would cut the markup instead.
  text.resize(size, ' ');
  return text;
}

TEST(SvgLoad, GzipDataIsRecognisedByItsBytesWhateverTheName) {
  const std::string text = svg("", "48", "24");
  ScratchFolder folder;
  // Names and contents are crossed on purpose: gzip under .svg, plain text under .svgz. Two cases
  // share a name, so each file has to be loaded before the next is written.
  const std::pair<std::string_view, std::vector<std::uint8_t>> cases[] = {
      {"logo.svg", gzipped(text)},
      {"logo.svgz", {text.begin(), text.end()}},
      {"logo.svgz", gzipped(text)},
      {"logo.SVG", {text.begin(), text.end()}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto path = folder.write(name, bytes);
    EXPECT_EQ(outcome(load(path)), "loaded 48x24");
  }
}

TEST(SvgLoad, RefusesFilesWithTheirMessages) {
  ImageProcessor processor;
  processor.max_file_size = 4096;
  ScratchFolder folder;
  const std::string at_limit = document_of_size(4096);
  const std::string over_limit = document_of_size(4097);
  auto truncated = gzipped(svg(""));
  // A gzip file ends in an eight-byte trailer, so dropping five bytes leaves the compressed data
  // whole and only the trailer short.
  truncated.resize(truncated.size() - 5);
  auto corrupt = gzipped(svg(""));
  // Leaves the ten-byte header and eight-byte trailer intact, so the file is still recognised as
  // gzip and the damage shows only while inflating.
  for (std::size_t i = 10; i < corrupt.size() - 8; ++i) corrupt[i] ^= 0x5A;
  // In UTF-8 the byte E9 opens a three-byte sequence, and the "<" after it cannot continue one.
  const std::string not_utf8 = svg("<text>caf\xE9</text>");
  std::filesystem::create_directory(folder.path() / "folder.svg");
  const std::string shown = folder.path().string();

  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
    std::string want;
  };
  // The limit is inclusive and applies to both the stored and the inflated size: 4096 bytes load,
  // 4097 are refused, with a different message for each. In the last case FF can never occur in
  // UTF-8, so the message shows U+FFFD, the bytes EF BF BD, in its place.
  const Case cases[] = {
      {"at-limit.svg", {at_limit.begin(), at_limit.end()}, "loaded 10x10"},
      {"over-limit.svg",
       {over_limit.begin(), over_limit.end()},
       invalid("File size too large: 4097 bytes (maximum: 4096 bytes)")},
      {"inflates-to-limit.svg", gzipped(at_limit), "loaded 10x10"},
      {"inflates-over-limit.svg", gzipped(over_limit), invalid(fmt::format("Cannot decompress SVG: {}", kOverLimit))},
      {"truncated.svgz", truncated, invalid("Cannot decompress SVG: I/O error: gzip data ends before its stream does")},
      {"not-utf8.svg", {not_utf8.begin(), not_utf8.end()}, invalid("SVG must contain UTF-8 text")},
      {"gzipped-not-utf8.svgz", gzipped(not_utf8), invalid("SVG must contain UTF-8 text")},
      {"folder.svg", {}, invalid(fmt::format("Cannot read SVG {}/folder.svg: I/O error: Is a directory", shown))},
      {"missing.svg", {}, invalid(fmt::format("File does not exist: {}/missing.svg", shown))},
      {"missing-\xFF.svg", {}, invalid(fmt::format("File does not exist: {}/missing-\xEF\xBF\xBD.svg", shown))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.path() / c.name;
    // Empty bytes mean nothing is written, which keeps the missing files missing and leaves
    // folder.svg the directory made above.
    if (!c.bytes.empty()) folder.write(c.name, c.bytes);
    EXPECT_EQ(outcome(load(path, processor)), c.want);
  }

  const auto path = folder.write("corrupt.svgz", corrupt);
  const auto drawing = load(path, processor);
  ASSERT_FALSE(drawing);
  EXPECT_TRUE(drawing.error().message().starts_with("Cannot decompress SVG: I/O error: invalid gzip data"))
      << drawing.error().message();
}

TEST(SvgLoad, AFileThatCannotBeOpenedIsAnIoError) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ScratchFolder folder;
  const auto path = folder.write("locked.svg", svg(""));
  std::filesystem::permissions(path, std::filesystem::perms::none);
  const auto drawing = load(path);
  ASSERT_FALSE(drawing);
  EXPECT_EQ(drawing.error().kind(), ErrorKind::IoError);
  EXPECT_EQ(drawing.error().io_code(), std::errc::permission_denied);
}

// `size` bytes of spaces as one gzip member, streamed so that the test never holds them.
std::vector<std::uint8_t> gzip_bomb(std::size_t size) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> spaces(1 << 20, ' ');
  // Deflate shrinks data by at most about 1032 to 1, so a 512th of the size plus some slack holds
  // the whole output. The loop relies on this, as it never drains or grows the buffer.
  std::vector<std::uint8_t> out(size / 512 + 4096);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // Feeds the same 1 MiB block again and again, so the size is in effect rounded up to whole
  // blocks. For 512 MiB that is 512 calls, the last with Z_FINISH to end the stream.
  for (std::size_t fed = 0; fed < size; fed += spaces.size()) {
    stream.next_in = spaces.data();
    stream.avail_in = static_cast<uInt>(spaces.size());
    deflate(&stream, fed + spaces.size() >= size ? Z_FINISH : Z_NO_FLUSH);
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Each level refers ten times to the one below, so lol9 stands for 10^9 copies of "lol", about 3
// GB, from a DTD of under a thousand characters.
std::string entity_bomb() {
  std::string dtd = "<!DOCTYPE svg [<!ENTITY lol0 \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    dtd += fmt::format("<!ENTITY lol{} \"", level);
    for (int copy = 0; copy < 10; ++copy) dtd += fmt::format("&lol{};", level - 1);
    dtd += "\">";
  }
  return dtd + "]>" + svg("<text y=\"9\">&lol9;</text>");
}

// At four bytes a group, 990,000 of them stay under 4 MB of text, far below the byte limit, so it
// is the number of elements that costs memory.
std::string empty_groups(int count) {
  std::string groups;
  for (int i = 0; i < count; ++i) groups += "<g/>";
  return svg(groups);
}

std::string nested_groups(int depth) {
  std::string body;
  for (int i = 0; i < depth; ++i) body += "<g>";
  body += "<rect width=\"1\" height=\"1\"/>";
  for (int i = 0; i < depth; ++i) body += "</g>";
  return svg(body);
}

// The parent's side holds the text and receives the answer, whatever the renderer child does with
// the document: these are measured without the child, which is held to its own limits.
TEST(SvgLoad, HostileInputEndsInItsMessageWithinBoundedMemory) {
  // 256 MiB, half of what the bomb inflates to, so a load that held the inflated data would exceed
  // it.
  constexpr long kBoundKib = 256 * 1024;
  constexpr std::size_t kBombSize = std::size_t{512} << 20;
  const auto bomb = gzip_bomb(kBombSize);
  auto truncated = gzipped(nested_groups(1000));
  truncated.resize(truncated.size() / 2);
  const std::string embedded_bomb = svg(testing::image(data_url::encode("image/svg+xml", bomb)));

  ScratchFolder folder;
  struct Case {
    std::string_view name;
    std::filesystem::path path;
    std::string want;
    bool needs_memory_limit = false;
  };
  // The files are written while this array is built, before any fork, so making them is not part
  // of a child's work. Each expected text is only a prefix: the nested groups may be refused for
  // any parse reason.
  const Case cases[] = {
      {"entity expansion", folder.write("entities.svg", entity_bomb()),
       "Cannot parse SVG: XML entities expand beyond the limit"},
      {"100,000 nested groups", folder.write("groups.svg", nested_groups(100'000)), "Cannot parse SVG: "},
      {"gzip inflating to 512 MiB", folder.write("bomb.svg", bomb),
       fmt::format("Cannot decompress SVG: {}", kOverLimit)},
      {"embedded gzip inflating to 512 MiB", folder.write("embedded.svg", embedded_bomb),
       std::string(testing::kEmbeddedResources)},
      {"truncated gzip", folder.write("truncated.svgz", truncated),
       "Cannot decompress SVG: I/O error: gzip data ends before its stream does"},
      {"not UTF-8", folder.write("latin1.svg", svg("<text>\xE9t\xE9</text>")), "SVG must contain UTF-8 text"},
      {"a quadratic cascade", folder.write("cascade.svg", cascade(40'000)), "Cannot parse SVG: time limit exceeded"},
      {"990,000 empty groups", folder.write("empty.svg", empty_groups(990'000)),
       "Cannot parse SVG: memory limit exceeded", true},
  };
  svg_rasteriser::Launch launch;
  // The cascade case is expected to use up this CPU allowance and end in "time limit exceeded".
  launch.limits.cpu = std::chrono::seconds(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_memory_limit && !svg_rasteriser::kMemoryLimitHeld) continue;
    // A new child for each case keeps one load's memory growth out of the next one's figure.
    const ChildRun run = run_in_child([&] {
      const auto drawing = load(c.path, ImageProcessor{}, launch);
      return drawing ? fmt::format("loaded {}x{}", drawing->width, drawing->height) : drawing.error().message();
    });
    ASSERT_TRUE(run.exited) << "the child crashed";
    EXPECT_TRUE(run.said.starts_with(c.want)) << run.said;
    EXPECT_LT(run.growth_kib, kBoundKib);
  }
}

}  // namespace
}  // namespace tessel::core

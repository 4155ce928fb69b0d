/*
 * Checks that input is read and inflated under a byte limit, and that going over the limit is told
 * apart from a broken stream. TrickleSource feeds read_bounded in small pieces and records how
 * much was asked for, while the gzip tests inflate data they have just compressed. Exceeding a
 * limit must give InvalidInput; truncated or damaged data must give IoError.
 */
#include "input/gzip.h"

#include <gtest/gtest.h>

#include <string>

#include "input/bounded_read.h"

namespace tessel::core {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A source that yields `text` at most `step` bytes at a time and notes how far into it a read could reach.
struct TrickleSource {
  std::string_view text;
  std::size_t step = 3;
  std::uint64_t produced = 0;
  std::uint64_t reach = 0;
  std::expected<std::size_t, ZevodonError> operator()(std::span<std::uint8_t> buffer) {
    // Taken from the requested size before `step` shortens the read, so an oversized request shows
    // even when few bytes are delivered.
    reach = std::max<std::uint64_t>(reach, produced + buffer.size());
    // Once the text is used up the count is 0, which tells the reader that the input has ended.
    const std::size_t count = std::min({step, buffer.size(), text.size()});
    std::copy_n(text.begin(), count, buffer.begin());
    text.remove_prefix(count);
    produced += count;
    return count;
  }
};

TEST(ReadBounded, ReadsUpToTheLimitAndNeverAsksForMoreThanOneByteBeyond) {
  struct Case {
    std::string_view text;
    std::uint64_t limit;
    bool fits;
  };
  // The limit is inclusive: six bytes fit a limit of 6, and the seventh byte of "abcdefg" is the
  // one extra byte that proves the overflow.
  const Case cases[] = {{"", 0, true}, {"a", 0, false}, {"abcdef", 6, true}, {"abcdefg", 6, false}, {"abc", 100, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TrickleSource source{c.text};
    // Passed by reference so that `reach` is updated in this object and not in a copy.
    const auto read = read_bounded(std::ref(source), c.limit);
    EXPECT_LE(source.reach, c.limit + 1);
    if (c.fits) {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, bytes(c.text));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(
          read.error().debug(),
          ZevodonError::invalid_input("SVG input exceeds the 50 MiB byte limit before or after decompression").debug());
    }
  }
}

TEST(ReadBounded, PassesReadErrorsOn) {
  const auto failing = [](std::span<std::uint8_t>) -> std::expected<std::size_t, ZevodonError> {
    return std::unexpected(ZevodonError::io(std::make_error_code(std::errc::io_error)));
  };
  const auto read = read_bounded(failing, 10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::IoError);
}

TEST(Gzip, InflatesUnderALimit) {
  const std::string text(100'000, 'x');
  const auto packed = gzip::compress(bytes(text));
  ASSERT_TRUE(gzip::has_magic(packed));
  EXPECT_EQ(gzip::inflate_bounded(packed, text.size()).value(), bytes(text));
  EXPECT_EQ(gzip::inflate_bounded(packed, text.size() - 1).error().kind(), ErrorKind::InvalidInput);

  // Two gzip members back to back: inflation stops after the first and ignores the second without
  // an error.
  auto trailing = gzip::compress(bytes("first"));
  const auto second = gzip::compress(bytes("second"));
  trailing.insert(trailing.end(), second.begin(), second.end());
  EXPECT_EQ(gzip::inflate_bounded(trailing, 100).value(), bytes("first"));
}

TEST(Gzip, BrokenStreamsAreIoErrors) {
  const auto packed = gzip::compress(bytes(std::string(1000, 'y')));
  std::vector<std::uint8_t> damaged = packed;
  // Bytes 12 and 13 lie beyond the ten-byte fixed header, so the magic stays intact and the
  // failure comes from the compressed data.
  damaged[12] ^= 0xFF;
  damaged[13] ^= 0xFF;
  // The truncated case loses just the last four bytes, the stored length, so a complete deflate
  // stream without its full trailer must still fail.
  const std::pair<std::string_view, std::vector<std::uint8_t>> cases[] = {
      {"truncated", {packed.begin(), packed.end() - 4}},
      {"header only", {packed.begin(), packed.begin() + 10}},
      {"magic only", {0x1F, 0x8B}},
      {"damaged", damaged},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    const auto inflated = gzip::inflate_bounded(data, 1 << 20);
    ASSERT_FALSE(inflated);
    EXPECT_EQ(inflated.error().kind(), ErrorKind::IoError);
  }
  EXPECT_FALSE(gzip::has_magic(std::vector<std::uint8_t>{0x1F}));
  EXPECT_FALSE(gzip::has_magic(bytes("<svg")));
}

}  // namespace
}  // namespace tessel::core

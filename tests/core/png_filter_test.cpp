#include "encode/png_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "encode/png_form.h"
#include "pixel_testing.h"

namespace tessel::core {
namespace {

// Undoes the five PNG filters the way a decoder does, from the bytes alone.
std::vector<std::uint8_t> unfiltered(const std::vector<std::uint8_t>& rows, std::size_t stride,
                                     std::size_t pixel_bytes) {
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> above(stride, 0);
  for (std::size_t at = 0; at < rows.size(); at += stride + 1) {
    std::vector<std::uint8_t> row(rows.begin() + at + 1, rows.begin() + at + 1 + stride);
    for (std::size_t i = 0; i < stride; ++i) {
      const int left = i >= pixel_bytes ? row[i - pixel_bytes] : 0;
      const int up = above[i];
      const int up_left = i >= pixel_bytes ? above[i - pixel_bytes] : 0;
      const int estimate = left + up - up_left;
      const int paeth = std::abs(estimate - left) <= std::abs(estimate - up) &&
                                std::abs(estimate - left) <= std::abs(estimate - up_left)
                            ? left
                        : std::abs(estimate - up) <= std::abs(estimate - up_left) ? up
                                                                                  : up_left;
      const int predictions[] = {0, left, up, (left + up) / 2, paeth};
      row[i] = static_cast<std::uint8_t>(row[i] + predictions[rows[at]]);
    }
    plain.insert(plain.end(), row.begin(), row.end());
    above = row;
  }
  return plain;
}

TEST(PngFilter, AnyMixOfRowFiltersRestoresThePixels) {
  const Image image = testing::pattern(37, 23, PixelLayout::Rgba8);
  png::Form form = png::as_laid_out(image);
  const std::size_t stride = 4 * 37;
  std::vector<std::uint8_t> plain_rows;
  png::filter_rows(image, form, {}, plain_rows);
  // Every filter after every other, unfiltered rows among them.
  std::vector<std::uint8_t> filters(23);
  for (std::size_t y = 0; y < filters.size(); ++y) filters[y] = static_cast<std::uint8_t>((y * 3 + y / 5) % 5);
  const png::FilterChoices choices = png::choose_filters(image, form);
  for (const auto& chosen : {filters, choices.min_sum, choices.entropy}) {
    std::vector<std::uint8_t> rows;
    png::filter_rows(image, form, chosen, rows);
    ASSERT_EQ(rows.size(), plain_rows.size());
    for (std::size_t y = 0; y < chosen.size(); ++y) EXPECT_EQ(rows[y * (stride + 1)], chosen[y]);
    EXPECT_EQ(unfiltered(rows, stride, 4), unfiltered(plain_rows, stride, 4));
  }
}

TEST(PngFilter, HeuristicsPickTheFilterThatFlattensTheRow) {
  // Ramps of a different slope on every row are flat under Sub, not under Up; rows that repeat the one above are
  // zero under Up (Paeth too, and Up comes first); a palette is never filtered.
  Image across(32, 8, PixelLayout::Rgba8);
  Image down(32, 8, PixelLayout::Rgba8);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      testing::set_pixel(across, x, y, {static_cast<std::uint8_t>(x * (y + 2) * 3), 0, 0, 255});
      testing::set_pixel(down, x, y, {static_cast<std::uint8_t>((x * 5 % 3) * 40 + x % 7 * 3), 0, 0, 255});
    }
  png::Form form = png::as_laid_out(across);
  const png::FilterChoices sideways = png::choose_filters(across, form);
  const png::FilterChoices upwards = png::choose_filters(down, form);
  // Sub, or Average or Paeth where they predict from the left as well.
  for (std::size_t y = 1; y < 8; ++y) {
    for (std::uint8_t chosen : {sideways.min_sum[y], sideways.entropy[y]}) {
      EXPECT_NE(chosen, 0) << "row " << y;
      EXPECT_NE(chosen, 2) << "row " << y;
    }
  }
  for (std::size_t y = 1; y < 8; ++y) {
    EXPECT_EQ(upwards.min_sum[y], 2) << "row " << y;
    EXPECT_EQ(upwards.entropy[y], 2) << "row " << y;
  }
  png::Form palette = png::smallest_forms(down).front();
  ASSERT_EQ(palette.type, png::Indexed);
  EXPECT_EQ(png::choose_filters(down, palette).min_sum, std::vector<std::uint8_t>(8, 0));
}

}  // namespace
}  // namespace tessel::core

#include "encode/png_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <span>

namespace tessel::core::png {
namespace {

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

std::uint8_t paeth(std::uint8_t left, std::uint8_t up, std::uint8_t up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left);
  const int to_up = std::abs(estimate - up);
  const int to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return left;
  return to_up <= to_up_left ? up : up_left;
}

template <Filter kind>
std::uint8_t predicted(std::uint8_t left, std::uint8_t up, std::uint8_t up_left) {
  if constexpr (kind == Sub) return left;
  if constexpr (kind == Up) return up;
  if constexpr (kind == Average) return static_cast<std::uint8_t>((left + up) / 2);
  if constexpr (kind == Paeth) return paeth(left, up, up_left);
  return 0;
}

template <Filter kind>
void filter_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above, std::size_t pixel_bytes,
                std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    const bool inside = i >= pixel_bytes;
    out[i] = static_cast<std::uint8_t>(
        row[i] - predicted<kind>(inside ? row[i - pixel_bytes] : 0, above[i], inside ? above[i - pixel_bytes] : 0));
  }
}

// The sum of the filtered bytes taken as signed values: small residues compress well.
double sum_of_magnitudes(std::span<const std::uint8_t> bytes) {
  std::uint64_t sum = 0;
  for (std::uint8_t byte : bytes) sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(byte)));
  return static_cast<double>(sum);
}

// count × log2(count) for the counts of most rows, worked out once.
class CountBits {
 public:
  CountBits() {
    for (std::size_t count = 1; count < table_.size(); ++count)
      table_[count] = static_cast<float>(count * std::log2(static_cast<double>(count)));
  }
  double operator()(std::uint32_t count) const {
    return count < table_.size() ? table_[count] : count * std::log2(static_cast<double>(count));
  }

 private:
  std::array<float, 8192> table_{};
};

// The bits an order-0 entropy coder would spend on the row, less a term all filters of the row
// share: few distinct byte values, each often repeated, make a short Huffman code.
double entropy(std::span<const std::uint8_t> bytes) {
  static const CountBits count_bits;
  // Four tallies taken in turn: runs of one value, common in rows, would otherwise make each
  // count wait for the one before it.
  std::array<std::array<std::uint32_t, 256>, 4> tallies{};
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4)
    for (std::size_t lane = 0; lane < 4; ++lane) ++tallies[lane][bytes[i + lane]];
  for (; i < bytes.size(); ++i) ++tallies[0][bytes[i]];
  double bits = 0;
  for (std::size_t value = 0; value < 256; ++value)
    bits -= count_bits(tallies[0][value] + tallies[1][value] + tallies[2][value] + tallies[3][value]);
  return bits;
}

// The index of the lowest of five costs, the first on a tie.
std::uint8_t lowest(const std::array<double, 5>& costs) {
  return static_cast<std::uint8_t>(std::ranges::min_element(costs) - costs.begin());
}

}  // namespace

FilterChoices choose_filters(const Image& image, Form& form) {
  FilterChoices choices;
  choices.min_sum.assign(image.height(), None);
  choices.entropy.assign(image.height(), None);
  if (form.type == Indexed) return choices;
  const std::size_t pixel_bytes = form.pixel_bytes;
  const std::size_t stride = pixel_bytes * image.width();
  std::vector<std::uint8_t> above(stride, 0);
  std::vector<std::uint8_t> row(stride);
  std::array<std::vector<std::uint8_t>, 4> filtered;  // under Sub, Up, Average and Paeth
  for (auto& candidate : filtered) candidate.resize(stride);
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    row_bytes(image, form, y, row);
    filter_row<Sub>(row, above, pixel_bytes, filtered[0]);
    filter_row<Up>(row, above, pixel_bytes, filtered[1]);
    filter_row<Average>(row, above, pixel_bytes, filtered[2]);
    filter_row<Paeth>(row, above, pixel_bytes, filtered[3]);
    std::array<double, 5> magnitudes{sum_of_magnitudes(row)};
    std::array<double, 5> entropies{entropy(row)};
    for (std::size_t k = 0; k < 4; ++k) {
      magnitudes[k + 1] = sum_of_magnitudes(filtered[k]);
      entropies[k + 1] = entropy(filtered[k]);
    }
    choices.min_sum[y] = lowest(magnitudes);
    choices.entropy[y] = lowest(entropies);
    std::swap(above, row);
  }
  return choices;
}

void filter_rows(const Image& image, Form& form, std::span<const std::uint8_t> filters,
                 std::vector<std::uint8_t>& out) {
  const std::size_t pixel_bytes = form.pixel_bytes;
  const std::size_t stride = pixel_bytes * image.width();
  out.resize((stride + 1) * image.height());
  std::vector<std::uint8_t> above(stride, 0);
  std::vector<std::uint8_t> row(stride);
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    std::uint8_t* line = out.data() + y * (stride + 1);
    const std::uint8_t kind = filters.empty() ? std::uint8_t{None} : filters[y];
    line[0] = kind;
    const std::span<std::uint8_t> filtered(line + 1, stride);
    row_bytes(image, form, y, kind == None ? filtered : std::span<std::uint8_t>(row));
    switch (kind) {
      case Sub: filter_row<Sub>(row, above, pixel_bytes, filtered); break;
      case Up: filter_row<Up>(row, above, pixel_bytes, filtered); break;
      case Average: filter_row<Average>(row, above, pixel_bytes, filtered); break;
      case Paeth: filter_row<Paeth>(row, above, pixel_bytes, filtered); break;
      default: break;
    }
    // The next row's filter predicts from this row as it stands, unfiltered.
    if (kind == None)
      std::ranges::copy(filtered, above.begin());
    else
      std::swap(above, row);
  }
}

}  // namespace tessel::core::png

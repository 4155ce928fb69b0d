// png_filter.h: an image's rows as a PNG stores them, each behind its filter type byte, the filter
// of each row chosen by one heuristic.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "encode/png.h"
#include "encode/png_form.h"
#include "pixels/image.h"

namespace tessel::core::png {

// The filter type (0 None to 4 Paeth) of each row under the MinSum and the Entropy heuristic, worked
// out in one pass. Palette rows are never filtered: indices are labels, not quantities, and
// predicting one from its neighbours only scatters the repeats that deflate would find.
struct FilterChoices {
  std::vector<std::uint8_t> min_sum;
  std::vector<std::uint8_t> entropy;

  std::span<const std::uint8_t> of(RowFilter filter) const {
    if (filter == RowFilter::None) return {};
    return filter == RowFilter::MinSum ? min_sum : entropy;
  }
};
FilterChoices choose_filters(const Image& image, Form& form);

// Fills `out` with every row of the image in `form` behind its filter type byte, row y under
// filters[y]; every row unfiltered when `filters` is empty.
void filter_rows(const Image& image, Form& form, std::span<const std::uint8_t> filters, std::vector<std::uint8_t>& out);

}  // namespace tessel::core::png

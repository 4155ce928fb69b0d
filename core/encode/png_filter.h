// png_filter.h: an image's rows as a PNG stores them, each behind its filter type byte, the filter
// of each row chosen by one heuristic.
#pragma once
#include <cstdint>
#include <vector>

#include "encode/png.h"
#include "encode/png_form.h"
#include "pixels/image.h"

namespace tessel::core::png {

// Fills `out` with every row of the image in `form`, filtered as `filter` says. Palette rows are
// never filtered: indices are labels, not quantities, and predicting one from its neighbours only
// scatters the repeats that deflate would find.
void filter_rows(const Image& image, Form& form, RowFilter filter, std::vector<std::uint8_t>& out);

}  // namespace tessel::core::png

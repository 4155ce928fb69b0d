#include "encode/png.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "byte_order.h"
#include "encode/png_filter.h"
#include "encode/png_form.h"
#include "encode/zlib_stream.h"

namespace tessel::core::png {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kMaxSide = 0x7fffffff;
constexpr std::size_t kMaxChunkLength = 0x7fffffff;

std::expected<void, ZevodonError> check_encodable(const Image& image) {
  if (bytes_per_sample(image.layout()) == 4)
    return std::unexpected(ZevodonError::image("PNG has no 32-bit float sample format"));
  if (image.width() == 0 || image.height() == 0)
    return std::unexpected(ZevodonError::image("PNG images need at least one pixel"));
  if (image.width() > kMaxSide || image.height() > kMaxSide)
    return std::unexpected(ZevodonError::image("PNG sides are limited to 2147483647 pixels"));
  return {};
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  byte_order::append_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  byte_order::append_be32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

std::vector<std::uint8_t> assemble(std::uint32_t width, std::uint32_t height, const Form& form,
                                   std::span<const std::uint8_t> stream) {
  std::vector<std::uint8_t> header;
  byte_order::append_be32(header, width);
  byte_order::append_be32(header, height);
  header.push_back(form.depth);
  header.push_back(form.type);
  header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filtering, no interlace

  std::vector<std::uint8_t> file(kSignature.begin(), kSignature.end());
  file.reserve(file.size() + 25 + 2 * 12 + 4 * form.palette.size() + stream.size() +
               12 * (stream.size() / kMaxChunkLength + 1) + 12);
  put_chunk(file, "IHDR", header);
  if (form.type == Indexed) {
    std::vector<std::uint8_t> colours;
    std::vector<std::uint8_t> alphas;
    for (std::uint32_t colour : form.palette) {
      for (int shift : {0, 8, 16}) colours.push_back(static_cast<std::uint8_t>(colour >> shift));
      if (colour < 0xff000000u) alphas.push_back(static_cast<std::uint8_t>(colour >> 24));
    }
    put_chunk(file, "PLTE", colours);
    // Entries past the last one listed here are opaque.
    if (!alphas.empty()) put_chunk(file, "tRNS", alphas);
  }
  do {
    const std::size_t length = std::min(stream.size(), kMaxChunkLength);
    put_chunk(file, "IDAT", stream.first(length));
    stream = stream.subspan(length);
  } while (!stream.empty());
  put_chunk(file, "IEND", {});
  return file;
}

// The kept file so far: its form, its stream and its length with the palette chunks.
struct Shortest {
  std::size_t form = 0;
  zlib::Stream stream;
  std::size_t bytes = std::numeric_limits<std::size_t>::max();
};

// Runs the trials of one image: each deflates the rows of one form under one row filter and keeps
// its stream when the file it gives is shorter than the kept one. One set of rows lives at a time;
// each trial builds its rows afresh, which costs little beside deflating them.
class Trials {
 public:
  Trials(const Image& image, ColourForm wanted, Image* release_before_last)
      : image_(image),
        forms_(wanted == ColourForm::Smallest ? smallest_forms(image) : std::vector<Form>{}),
        release_(release_before_last) {
    if (forms_.empty()) forms_.push_back(as_laid_out(image));
  }

  // The direct form: the last one; a palette, when there is one, comes before it.
  std::size_t direct() const { return forms_.size() - 1; }
  bool has_palette() const { return forms_.size() > 1; }

  // Deflates at the fast level and returns the file's length; the first trial is always kept.
  std::expected<std::size_t, ZevodonError> fast(std::size_t form, RowFilter filter) {
    build_rows(form, filter);
    auto stream = zlib::compress(rows_, kFastLevel);
    if (!stream) return std::unexpected(stream.error());
    const std::size_t bytes = stream->size + palette_chunk_bytes(forms_[form]);
    if (bytes < shortest_.bytes) shortest_ = {form, std::move(*stream), bytes};
    return bytes;
  }

  // Deflates at best_level(...), stopping once the stream cannot be shorter than the kept file.
  // `last` releases the image, when asked to, as soon as the rows are built.
  std::expected<void, ZevodonError> strong(std::size_t form, RowFilter filter, bool last) {
    build_rows(form, filter);
    if (last && release_) *release_ = Image();
    const std::size_t chunks = palette_chunk_bytes(forms_[form]);
    if (chunks >= shortest_.bytes) return {};
    auto stream = zlib::compress_shorter_than(rows_, best_level(rows_.size()), shortest_.bytes - chunks);
    if (!stream) return std::unexpected(stream.error());
    if (stream->size != 0) shortest_ = {form, std::move(*stream), stream->size + chunks};
    return {};
  }

  std::vector<std::uint8_t> file() {
    rows_ = {};
    return assemble(image_width_, image_height_, forms_[shortest_.form], shortest_.stream.bytes());
  }

 private:
  // Both heuristics' filters are chosen in one pass, the first time a filtered trial needs them.
  void build_rows(std::size_t form, RowFilter filter) {
    std::span<const std::uint8_t> filters;
    if (filter != RowFilter::None) {
      if (!choices_) choices_ = choose_filters(image_, forms_[form]);
      filters = choices_->of(filter);
    }
    filter_rows(image_, forms_[form], filters, rows_);
  }

  const Image& image_;
  std::uint32_t image_width_ = image_.width();
  std::uint32_t image_height_ = image_.height();
  std::vector<Form> forms_;
  Image* release_;
  std::optional<FilterChoices> choices_;  // of the direct form, whose rows alone are filtered
  std::vector<std::uint8_t> rows_;
  Shortest shortest_;
};

// A fast level favours rows that repeat long runs exactly (plain rows and palette indices) over
// filtered rows, whose residues only a strong level codes tightly: plain rows of flat artwork hold
// runs that a fast level finds at once and a strong level also finds in the filtered rows. So the
// fast files alone do not pick the strong trials. Each one that cannot win is left out, by these
// margins, found on the catalogue icons of real logos with room to spare: plain rows never won at
// the strong level when their fast file was over 2 % longer than the shortest other, and filtered
// rows never beat a palette when their fast file was over 6.5 % longer than the palette's. A
// palette that loses at the fast level loses at the strong one.
constexpr double kPlainRowsMargin = 1.05;
constexpr double kFilteredRowsMargin = 1.08;

bool within(std::size_t bytes, double margin, std::size_t reference) {
  return static_cast<double>(bytes) <= margin * static_cast<double>(reference);
}

// The fast setting tries the palette, when there is one, and the direct form under each row filter.
// The strong setting tries, of the palette, the direct form under the heuristic whose fast file was
// shorter and the direct form unfiltered, those that the margins above leave in.
std::expected<std::vector<std::uint8_t>, ZevodonError> smallest_file(const Image& image, ColourForm wanted,
                                                                     Image* release_before_last) {
  Trials trials(image, wanted, release_before_last);
  const std::size_t direct = trials.direct();
  std::size_t palette = std::numeric_limits<std::size_t>::max();
  if (trials.has_palette()) {
    auto tried = trials.fast(0, RowFilter::None);
    if (!tried) return std::unexpected(tried.error());
    palette = *tried;
  }
  auto min_sum = trials.fast(direct, RowFilter::MinSum);
  if (!min_sum) return std::unexpected(min_sum.error());
  auto entropy = trials.fast(direct, RowFilter::Entropy);
  if (!entropy) return std::unexpected(entropy.error());
  auto plain = trials.fast(direct, RowFilter::None);
  if (!plain) return std::unexpected(plain.error());

  const std::size_t filtered = std::min(*min_sum, *entropy);
  struct Strong {
    std::size_t form;
    RowFilter filter;
  };
  std::vector<Strong> strong;
  if (trials.has_palette() && palette <= std::min(filtered, *plain)) strong.push_back({0, RowFilter::None});
  if (!trials.has_palette() || within(filtered, kFilteredRowsMargin, palette))
    strong.push_back({direct, *entropy < *min_sum ? RowFilter::Entropy : RowFilter::MinSum});
  if (within(*plain, kPlainRowsMargin, std::min(filtered, palette))) strong.push_back({direct, RowFilter::None});
  for (std::size_t i = 0; i < strong.size(); ++i)
    if (auto tried = trials.strong(strong[i].form, strong[i].filter, i + 1 == strong.size()); !tried)
      return std::unexpected(tried.error());
  return trials.file();
}

}  // namespace

int best_level(std::size_t scanline_bytes) {
  if (scanline_bytes <= kSmallImageBytes) return kSmallImageLevel;
  return scanline_bytes <= kMediumImageBytes ? kMediumImageLevel : kLargeImageLevel;
}

std::expected<std::vector<std::uint8_t>, ZevodonError> encode_at_level(const Image& image, int level, ColourForm wanted,
                                                                       RowFilter filter) {
  if (auto usable = check_encodable(image); !usable) return std::unexpected(usable.error());
  Form form = wanted == ColourForm::Smallest ? std::move(smallest_forms(image).front()) : as_laid_out(image);
  std::vector<std::uint8_t> rows;
  const FilterChoices choices = filter == RowFilter::None ? FilterChoices{} : choose_filters(image, form);
  filter_rows(image, form, choices.of(filter), rows);
  auto stream = zlib::compress(rows, level);
  if (!stream) return std::unexpected(stream.error());
  return assemble(image.width(), image.height(), form, stream->bytes());
}

std::expected<std::vector<std::uint8_t>, ZevodonError> encode(const Image& image, ColourForm wanted) {
  if (auto usable = check_encodable(image); !usable) return std::unexpected(usable.error());
  return smallest_file(image, wanted, nullptr);
}

std::expected<std::vector<std::uint8_t>, ZevodonError> encode(Image&& image, ColourForm wanted) {
  if (auto usable = check_encodable(image); !usable) return std::unexpected(usable.error());
  return smallest_file(image, wanted, &image);
}

}  // namespace tessel::core::png

/*
 * Recognises gzip data, inflates its first member with zlib and compresses with libdeflate. For
 * inflating, read_bounded pulls buffers from an Inflater that borrows the input, so the output
 * size need not be known beforehand. Compression is a single call into a buffer of worst-case
 * size.
 */
#include "input/gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>

#include "input/bounded_read.h"

namespace tessel::core::gzip {
namespace {

// Adding 16 to the window bits makes zlib expect a gzip wrapper instead of a zlib one.
constexpr int kGzipWindow = 16 + MAX_WBITS;
constexpr int kCompressionLevel = 6;

ZevodonError corrupt(std::string text) {
  return ZevodonError::io(std::make_error_code(std::errc::illegal_byte_sequence), std::move(text));
}

// zlib's streaming inflater over bytes in memory, handing out what it produces a buffer at a time.
class Inflater {
 public:
  // inflateInit2 reads the allocator fields of `stream_`, so that member must stay declared, and
  // thus zeroed, before `ready_`. The data is borrowed and must outlive this object.
  explicit Inflater(std::span<const std::uint8_t> data) : ready_(inflateInit2(&stream_, kGzipWindow) == Z_OK) {
    stream_.next_in = const_cast<Bytef*>(data.data());
    remaining_ = data.size();
  }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  // zlib's internal state points back at `stream_`, so a copy would not work.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  std::expected<std::size_t, ZevodonError> read(std::span<std::uint8_t> out) {
    if (!ready_) return std::unexpected(corrupt("cannot start the gzip decoder"));
    if (ended_ || out.empty()) return 0;
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT32_MAX));
    const uInt capacity = stream_.avail_out;
    // A call may consume input, such as the header, without producing output. Looping until a byte
    // appears keeps 0, for a non-empty buffer, meaning that the member has ended.
    while (stream_.avail_out == capacity) {
      refill();
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      // Z_BUF_ERROR means no progress was possible; it is truncation only once no input is left.
      if (status == Z_BUF_ERROR && stream_.avail_in == 0 && remaining_ == 0)
        return std::unexpected(corrupt("gzip data ends before its stream does"));
      if (status != Z_OK && status != Z_BUF_ERROR)
        return std::unexpected(corrupt(stream_.msg != nullptr ? std::string("invalid gzip data: ") + stream_.msg
                                                              : std::string("invalid gzip data")));
    }
    return capacity - stream_.avail_out;
  }

 private:
  // zlib counts input in 32 bits; larger inputs are fed a slice at a time.
  void refill() {
    // inflate advances next_in itself and slices are contiguous, so only the count is renewed. An
    // input of 5,368,709,120 bytes goes in as 4,294,967,295 and then 1,073,741,825.
    if (stream_.avail_in != 0 || remaining_ == 0) return;
    const auto slice = static_cast<uInt>(std::min<std::size_t>(remaining_, UINT32_MAX));
    stream_.avail_in = slice;
    remaining_ -= slice;
  }

  z_stream stream_{};
  std::size_t remaining_ = 0;
  bool ready_;
  bool ended_ = false;
};

}  // namespace

bool has_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

std::expected<std::vector<std::uint8_t>, ZevodonError> inflate_bounded(std::span<const std::uint8_t> data,
                                                                       std::uint64_t limit) {
  Inflater inflater(data);
  return read_bounded([&](std::span<std::uint8_t> out) { return inflater.read(out); }, limit);
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes) {
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(kCompressionLevel), libdeflate_free_compressor);
  if (!compressor) throw std::bad_alloc();
  // The bound covers incompressible input, so the compressor cannot run out of room; the resize
  // then trims to the bytes written.
  std::vector<std::uint8_t> out(libdeflate_gzip_compress_bound(compressor.get(), bytes.size()));
  out.resize(libdeflate_gzip_compress(compressor.get(), bytes.data(), bytes.size(), out.data(), out.size()));
  return out;
}

}  // namespace tessel::core::gzip

/*
 * Reads and writes whole files for the tests, with the text and byte versions sharing one reader
 * and one writer that work in binary mode and report stream failures as exceptions.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tessel::test_support {

namespace {

template <typename Container>
Container read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Container content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return content;
}

void write_whole(const std::filesystem::path& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  // Closing flushes the buffered bytes, so a write that fails only at this point, as it may on a
  // full disk, still sets the state that is tested next.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string read_text(const std::filesystem::path& path) { return read_whole<std::string>(path); }

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  return read_whole<std::vector<std::uint8_t>>(path);
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  write_whole(path, text.data(), text.size());
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  write_whole(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace tessel::test_support

#include "support/testdata.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tessel::cli::testing {

std::filesystem::path testdata_folder(std::string_view name) {
  return std::filesystem::path(TESSEL_TESTDATA_DIR) / name;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tessel::cli::testing

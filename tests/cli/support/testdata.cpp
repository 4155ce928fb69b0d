/*
 * Joins a data set's name to the compile-time folder, without checking existence.
 */
#include "support/testdata.h"

namespace tessel::cli::testing {

std::filesystem::path testdata_folder(std::string_view name) {
  return std::filesystem::path(TESSEL_TESTDATA_DIR) / name;
}

}  // namespace tessel::cli::testing

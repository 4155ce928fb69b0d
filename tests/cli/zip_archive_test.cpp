/*
 * Runs ZipArchive over a folder of sample archives and compares its answers with a manifest. The
 * verdict of a row decides how far a sample must get: refused on opening, opened with certain
 * entries failing, or readable throughout. For the middle group kBadEntries says which entries
 * have to fail, so the map and the manifest must be changed together.
 */
#include "upgrade/zip_archive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/files.h"
#include "support/testdata.h"

namespace tessel::cli::upgrade {
namespace {

struct Row {
  std::string file;
  std::string feature;
  std::string verdict;
};

std::vector<Row> manifest_rows() {
  std::istringstream in(test_support::read_text(testing::testdata_folder("zip") / "manifest.tsv"));
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    // The second column is skipped. A row with fewer than four columns makes at() throw, so a
    // damaged manifest can't pass unnoticed.
    rows.push_back({fields.at(0), fields.at(2), fields.at(3)});
  }
  return rows;
}

// The entries that the manifest's prose names as unreadable in each "entry-error" archive.
const std::map<std::string, std::set<std::string>> kBadEntries = {
    {"libzip-broken.zip", {"storedcrcerror", "deflatecrcerror", "deflatezliberror", "cryptok"}},
    {"libzip-encrypt-aes128.zip", {"encrypted"}},
    {"libzip-encrypt.zip", {"encrypted"}},
    {"libzip-hmac-error.zip", {"test.txt"}},
    {"libzip-incons-data.zip", {"a"}},
    {"libzip-testbzip2broken.zip", {"abac-repeat.txt"}},
};

TEST(ZipConformance, StrictReaderAnswers) {
  const auto folder = testing::testdata_folder("zip");
  ASSERT_TRUE(std::filesystem::exists(folder)) << "ZIP edge cases not found at " << folder;
  for (const Row& row : manifest_rows()) {
    SCOPED_TRACE(row.file + " (" + row.feature + ")");
    const std::string bytes = test_support::read_text(folder / row.file);
    auto archive = ZipArchive::open(bytes);
    if (row.verdict == "reject") {
      EXPECT_FALSE(archive);
      continue;
    }
    ASSERT_TRUE(archive) << archive.error().chain();
    // Methods other than stored and deflate are refused even where a lenient reader copes.
    const bool other_method = row.feature.starts_with("method ");
    const auto bad = kBadEntries.find(row.file);
    // Ties the map to the manifest in both directions: an archive is listed there exactly when its
    // verdict is entry-error.
    ASSERT_EQ(bad != kBadEntries.end(), row.verdict == "entry-error");
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
      auto entry = archive->entry(i);
      if (other_method) {
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error().chain(), "Compression method not supported");
        continue;
      }
      std::string outcome;
      if (!entry) {
        outcome = "open: " + entry.error().chain();
      } else {
        auto content = entry->read(1 << 20);
        outcome = content ? "ok" : "read: " + content.error().chain();
      }
      // An entry that fails to open has no name to ask for, so its index stands in.
      const std::string name = entry ? entry->name() : std::to_string(i);
      SCOPED_TRACE(name + " -> " + outcome);
      const bool expected_bad = bad != kBadEntries.end() && bad->second.contains(name);
      // An index can't be looked up among the names, so a failure to open is accepted for whatever
      // entry of a listed archive.
      EXPECT_EQ(outcome != "ok", expected_bad || (!entry && bad != kBadEntries.end()));
    }
  }
}

}  // namespace
}  // namespace tessel::cli::upgrade

// catalogue.h: the built-in list of PNG icons a website needs, and the shape of one entry.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::core {

enum class OutputFormat { Png, Ico };

// Decides margins and flattening, and which web documents reference a file.
enum class Platform { Browser, Apple, Android, Windows, Pwa, Social };

// How much of the built-in catalogue is used; each level includes the tiers up to its own.
enum class CatalogueLevel : std::uint8_t { Essential, Standard, Extended, Complete };

struct ZevodonSize {
  std::string name;
  std::string description;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  OutputFormat format = OutputFormat::Png;
  // When false and no colour is configured, the output is put on an opaque default background.
  bool transparent = false;
  // The smallest catalogue level that includes the entry.
  std::uint8_t tier = 0;
  Platform platform = Platform::Browser;

  // Maskable outputs are marked by their file name alone: it contains "-maskable" (case-sensitive).
  static bool is_maskable(std::string_view name);

  friend bool operator==(const ZevodonSize&, const ZevodonSize&) = default;
};

// A fresh copy of the built-in entries of every tier up to `level`, in catalogue order.
std::vector<ZevodonSize> built_in_catalogue(CatalogueLevel level);

}  // namespace tessel::core

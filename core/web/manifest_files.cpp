/*
 * Builds the web manifest and the tile configuration as text and writes both through
 * write_metadata_file. The two builders filter their icons by the names already written, so the
 * icons must be generated first. The writer files each document under written, kept or failed in
 * the shared result. A manifest that cannot be serialised is reported after the tile document has
 * had its turn.
 */
#include "web/manifest_files.h"

#include <fmt/format.h>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "file_name.h"
#include "output/output_manager.h"
#include "web/asset_path.h"
#include "web/markup.h"

namespace tessel::core::manifest_files {
namespace {

namespace fs = std::filesystem;

// Pairs a tile's XML element name with the icon file it points to.
struct Tile {
  std::string_view element;
  std::string_view file;
};
constexpr std::array<Tile, 4> kTiles{{
    {"square70x70logo", "mstile-70x70.png"},
    {"square150x150logo", "mstile-150x150.png"},
    {"wide310x150logo", "mstile-310x150.png"},
    {"square310x310logo", "mstile-310x310.png"},
}};

// Both documents sit beside the icons, so without a public path a bare name resolves beside them.
std::string document_src(const ZevodonConfig& config, std::string_view file_name) {
  // Unlike asset_url, no slash is added when the public path is unset: "mstile-70x70.png" stays
  // relative to the document, where "/mstile-70x70.png" would point at the site root.
  std::string encoded = encode_segment(file_name);
  return config.public_path ? config.public_path->str() + "/" + encoded : encoded;
}

std::string tile_colour(const ZevodonConfig& config) {
  return config.background ? config.background->to_string() : "#ffffff";
}

// Lists the Android and PWA icons in the order of get_sizes. With none written, the icons array is
// empty and the manifest is still produced.
std::expected<std::string, ZevodonError> web_manifest(const ZevodonConfig& config, const FileNames& written) {
  auto icons = nlohmann::json::array();
  for (const auto& size : config.get_sizes()) {
    if (size.platform != Platform::Android && size.platform != Platform::Pwa) continue;
    if (!written.contains(size.name)) continue;
    // Objects keep their members in byte order of the names.
    icons.push_back({{"src", document_src(config, size.name)},
                     {"sizes", fmt::format("{}x{}", size.width, size.height)},
                     {"type", "image/png"},
                     {"purpose", ZevodonSize::is_maskable(size.name) ? "maskable" : "any"}});
  }
  const nlohmann::json manifest = {{"icons", std::move(icons)}};
  try {
    // dump throws on a string that is not valid UTF-8; the exception is turned into an error value
    // here.
    return manifest.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(ZevodonError::serialization(error.what()));
  }
}

std::string browser_config(const ZevodonConfig& config, const FileNames& written) {
  // With no tile written this stays empty, and the tile element holds just its colour.
  std::string tiles;
  for (const auto& tile : kTiles)
    if (written.contains(tile.file))
      tiles +=
          fmt::format("            <{} src=\"{}\"/>\n", tile.element, escape_markup(document_src(config, tile.file)));
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<browserconfig>\n    <msapplication>\n        <tile>\n"
      "{}            <TileColor>{}</TileColor>\n        </tile>\n    </msapplication>\n</browserconfig>",
      tiles, tile_colour(config));
}

// A view without a copy: the text must outlive the call that uses the bytes.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A failed lookup counts as no regular file, so the caller goes on to the write, which reports its
// own error.
bool is_regular_file_itself(const OutputDirectory& dir, std::string_view name) {
  const auto kind = output_manager::entry_kind(dir, name);
  return kind && *kind == output_manager::EntryKind::RegularFile;
}

void keep(const fs::path& path, GenerationResult& result) {
  // A path whose name cannot be given as UTF-8 is still kept; the notice then says "metadata
  // file".
  const auto name = utf8_file_name(path);
  result.kept.push_back(path);
  result.notices.push_back(fmt::format(
      "Kept existing {} \u2014 it belongs to your app, not this run. Pass --overwrite only if you want Tessel to "
      "replace it; until then its contents may be out of date",
      name ? *name : "metadata file"));
}

}  // namespace

std::expected<void, ZevodonError> generate_manifest_files(const ZevodonConfig& config, const OutputDirectory& dir,
                                                          std::span<const fs::path> written, GenerationResult& result) {
  const FileNames names = utf8_file_names(written);
  auto manifest = web_manifest(config, names);
  if (manifest) write_metadata_file(config.overwrite, dir, "site.webmanifest", bytes_of(*manifest), result);
  write_metadata_file(config.overwrite, dir, "browserconfig.xml", bytes_of(browser_config(config, names)), result);
  // Returned this late so that a manifest failure does not stop browserconfig.xml.
  if (!manifest) return std::unexpected(manifest.error());
  return {};
}

void write_metadata_file(bool overwrite, const OutputDirectory& dir, std::string_view name,
                         std::span<const std::uint8_t> bytes, GenerationResult& result) {
  const fs::path path = dir.path_of(name);
  // Looking first avoids a write attempt when the user's file is already there.
  if (!overwrite && is_regular_file_itself(dir, name)) return keep(path, result);

  auto written = output_manager::write_file_safely(dir, name, bytes, overwrite);
  if (!written) {
    // Someone else's file can appear between the look above and the write.
    if (written.error().kind() == ErrorKind::FileExists && is_regular_file_itself(dir, name)) return keep(path, result);
    // The failure is recorded rather than returned, so the caller carries on with the next
    // document.
    result.failed.push_back({path, written.error().display()});
    return;
  }
  // Reached after a successful write, so kept and failed files add nothing to the byte count.
  result.bytes_written += bytes.size();
  result.written.push_back(path);
}

}  // namespace tessel::core::manifest_files

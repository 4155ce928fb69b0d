/*
 * Exercises the writing of site.webmanifest and browserconfig.xml into a real scratch folder. The
 * tests pass a config, an opened directory and the list of icon paths from the run, then compare
 * the text on disk with the GenerationResult that collects written, kept and failed paths, byte
 * counts and notices. The icons themselves are not created, since only their paths matter. Later
 * tests put something at the target path first, to show when it is replaced, kept or reported as
 * failed.
 */
#include "web/manifest_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/output_manager.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace tessel::core::manifest_files {
namespace {

namespace fs = std::filesystem;

using test_support::read_text;
using test_support::write_text;

// Builds paths without touching the disk. The tests use it both for the icons passed in and for
// the paths expected in the result, so order matters when comparing.
std::vector<fs::path> under(const fs::path& dir, std::initializer_list<std::string_view> names) {
  std::vector<fs::path> paths;
  for (const auto name : names) paths.push_back(dir / name);
  return paths;
}

std::string notice_for(std::string_view name) {
  return std::string("Kept existing ") + std::string(name) +
         " \u2014 it belongs to your app, not this run. Pass --overwrite only if you want Tessel to replace it; "
         "until then its contents may be out of date";
}

// The folder has to exist already, which ScratchFolder takes care of in each test.
OutputDirectory opened(const fs::path& dir) { return output_manager::open_existing_directory(dir).value(); }

struct Documents {
  GenerationResult result;
  std::string manifest;
  std::string tiles;
};

// Reads both documents back after the call, so the texts are whatever is on disk then: new output,
// or the earlier content if a file was kept.
Documents generate(const ZevodonConfig& config, const fs::path& dir, std::span<const fs::path> written) {
  Documents documents;
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(generate_manifest_files(config, opened(dir), written, documents.result));
  documents.manifest = read_text(dir / "site.webmanifest");
  documents.tiles = read_text(dir / "browserconfig.xml");
  return documents;
}

TEST(ManifestFiles, ListOnlyWrittenAppIconsAndTilesInFixedOrder) {
  test_support::ScratchFolder dir;
  ZevodonConfig config;
  config.background = RgbColour{0x33, 0x66, 0x99};
  // Browser icons, dark files and tiles given out of order must not change what is listed.
  const auto written =
      under(dir.path(), {"zevodon-16x16.png", "android-chrome-512x512-maskable.png", "android-chrome-192x192-dark.png",
                         "mstile-150x150.png", "android-chrome-192x192.png", "mstile-70x70.png", "zevodon.ico"});
  const auto documents = generate(config, dir.path(), written);

  // The match is exact: keys in alphabetical order, two-space indents and no final newline. The
  // dark 192 icon is left out, and 192 comes before 512 although the input lists them the other
  // way round.
  EXPECT_EQ(documents.manifest,
            "{\n"
            "  \"icons\": [\n"
            "    {\n"
            "      \"purpose\": \"any\",\n"
            "      \"sizes\": \"192x192\",\n"
            "      \"src\": \"android-chrome-192x192.png\",\n"
            "      \"type\": \"image/png\"\n"
            "    },\n"
            "    {\n"
            "      \"purpose\": \"maskable\",\n"
            "      \"sizes\": \"512x512\",\n"
            "      \"src\": \"android-chrome-512x512-maskable.png\",\n"
            "      \"type\": \"image/png\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The 70 × 70 tile comes first although the 150 × 150 one was passed in earlier. The tile colour
  // is the configured background in hex.
  EXPECT_EQ(documents.tiles,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<browserconfig>\n"
            "    <msapplication>\n"
            "        <tile>\n"
            "            <square70x70logo src=\"mstile-70x70.png\"/>\n"
            "            <square150x150logo src=\"mstile-150x150.png\"/>\n"
            "            <TileColor>#336699</TileColor>\n"
            "        </tile>\n"
            "    </msapplication>\n"
            "</browserconfig>");
  // The manifest is recorded before the tile document, and the byte count is the sum of both
  // texts.
  EXPECT_EQ(documents.result.written, under(dir.path(), {"site.webmanifest", "browserconfig.xml"}));
  EXPECT_EQ(documents.result.bytes_written, documents.manifest.size() + documents.tiles.size());
  EXPECT_TRUE(documents.result.failed.empty());
  EXPECT_TRUE(documents.result.kept.empty());
  EXPECT_TRUE(documents.result.notices.empty());
}

TEST(ManifestFiles, EmptyDocumentsWhenNothingQualifies) {
  test_support::ScratchFolder dir;
  const auto written = under(dir.path(), {"zevodon-16x16.png", "apple-touch-icon.png"});
  const auto documents = generate(ZevodonConfig{}, dir.path(), written);
  // Browser and Apple icons do not count as app icons, yet both documents are still written: an
  // empty icon list here, and below a tile with nothing but the default white.
  EXPECT_EQ(documents.manifest, "{\n  \"icons\": []\n}");
  EXPECT_EQ(documents.tiles,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<browserconfig>\n    <msapplication>\n        <tile>\n"
            "            <TileColor>#ffffff</TileColor>\n        </tile>\n    </msapplication>\n</browserconfig>");
}

TEST(ManifestFiles, SourcesFollowThePublicPathAndEscapeHostileText) {
  struct Case {
    std::optional<std::string_view> public_path;
    std::string_view icon_line;
    std::string_view tile_line;
  };
  // No public path gives a bare relative name, while "/" puts a slash in front. A trailing slash,
  // as in /static/icons/, is not doubled. The last case shows the two formats differ: ' and & stay
  // as they are in JSON but become &#39; and &amp; in XML.
  const Case cases[] = {
      {std::nullopt, R"("src": "android-chrome-192x192.png")", R"(<wide310x150logo src="mstile-310x150.png"/>)"},
      {"/static/icons/", R"("src": "/static/icons/android-chrome-192x192.png")",
       R"(<wide310x150logo src="/static/icons/mstile-310x150.png"/>)"},
      {"/", R"("src": "/android-chrome-192x192.png")", R"(<wide310x150logo src="/mstile-310x150.png"/>)"},
      {"https://cdn.example.com/i", R"("src": "https://cdn.example.com/i/android-chrome-192x192.png")",
       R"(<wide310x150logo src="https://cdn.example.com/i/mstile-310x150.png"/>)"},
      {"/it's&co", R"("src": "/it's&co/android-chrome-192x192.png")",
       R"(<wide310x150logo src="/it&#39;s&amp;co/mstile-310x150.png"/>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.public_path.value_or("(none)"));
    // Each case needs its own folder. Overwriting is off, so in a shared one the second case would
    // find the first documents and keep them.
    test_support::ScratchFolder dir;
    ZevodonConfig config;
    if (c.public_path) config.public_path = PublicPath::parse(*c.public_path).value();
    const auto documents =
        generate(config, dir.path(), under(dir.path(), {"android-chrome-192x192.png", "mstile-310x150.png"}));
    EXPECT_NE(documents.manifest.find(c.icon_line), std::string::npos) << documents.manifest;
    EXPECT_NE(documents.tiles.find(c.tile_line), std::string::npos) << documents.tiles;
  }

  // Custom names may carry spaces, quotes and markup characters; the manifest only sees them encoded.
  test_support::ScratchFolder dir;
  ZevodonConfig config;
  // Neither name contains its size, so the 96x96 and 48x48 expected below must come from these
  // entries. The -maskable ending decides the purpose. Quotes and the backslash are
  // percent-encoded, so the JSON text needs no escapes of its own.
  config.custom_sizes = std::vector<ZevodonSize>{
      {.name = "my \"app\" <&>'.png", .width = 96, .height = 96, .platform = Platform::Pwa},
      {.name = "logo\\x-maskable.png", .width = 48, .height = 48, .platform = Platform::Android},
  };
  const auto documents =
      generate(config, dir.path(), under(dir.path(), {"my \"app\" <&>'.png", "logo\\x-maskable.png"}));
  EXPECT_EQ(documents.manifest,
            "{\n  \"icons\": [\n"
            "    {\n      \"purpose\": \"any\",\n      \"sizes\": \"96x96\",\n"
            "      \"src\": \"my%20%22app%22%20%3C%26%3E%27.png\",\n      \"type\": \"image/png\"\n    },\n"
            "    {\n      \"purpose\": \"maskable\",\n      \"sizes\": \"48x48\",\n"
            "      \"src\": \"logo%5Cx-maskable.png\",\n      \"type\": \"image/png\"\n    }\n"
            "  ]\n}");
}

TEST(ManifestFiles, ExistingDocumentsAreKeptUnlessOverwriting) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    test_support::ScratchFolder dir;
    // Both targets exist before the run, with content that the generator would not produce, so a
    // single comparison shows whether a file was replaced.
    write_text(dir.path() / "site.webmanifest", "{\"name\": \"mine\"}");
    write_text(dir.path() / "browserconfig.xml", "<mine/>");
    ZevodonConfig config;
    config.overwrite = overwrite;
    const auto documents = generate(config, dir.path(), under(dir.path(), {"android-chrome-192x192.png"}));

    const auto both = under(dir.path(), {"site.webmanifest", "browserconfig.xml"});
    if (overwrite) {
      EXPECT_NE(documents.manifest.find("android-chrome-192x192.png"), std::string::npos);
      EXPECT_TRUE(documents.tiles.starts_with("<?xml"));
      EXPECT_EQ(documents.result.written, both);
      EXPECT_TRUE(documents.result.kept.empty());
      EXPECT_TRUE(documents.result.notices.empty());
    } else {
      EXPECT_EQ(documents.manifest, "{\"name\": \"mine\"}");
      EXPECT_EQ(documents.tiles, "<mine/>");
      EXPECT_TRUE(documents.result.written.empty());
      // Kept files add nothing to the byte count, and each one gets its own notice, in the same
      // order as the kept paths.
      EXPECT_EQ(documents.result.bytes_written, 0u);
      EXPECT_EQ(documents.result.kept, both);
      EXPECT_EQ(documents.result.notices,
                (std::vector<std::string>{notice_for("site.webmanifest"), notice_for("browserconfig.xml")}));
    }
    EXPECT_TRUE(documents.result.failed.empty());
  }
}

TEST(ManifestFiles, LinksAndDirectoriesFailAloneWithoutBeingFollowed) {
  test_support::ScratchFolder dir;
  write_text(dir.path() / "elsewhere.json", "untouched");
  fs::create_symlink(dir.path() / "elsewhere.json", dir.path() / "site.webmanifest");
  fs::create_directory(dir.path() / "browserconfig.xml");
  GenerationResult result;
  // The call still reports success: trouble with one document is recorded in `failed` and does not
  // stop the other. This bypasses generate() because a directory stands where it would read the
  // tile document.
  ASSERT_TRUE(generate_manifest_files(ZevodonConfig{}, opened(dir.path()), {}, result));

  const auto manifest = dir.path() / "site.webmanifest";
  const auto tiles = dir.path() / "browserconfig.xml";
  // This must stop the test on a mismatch, since the lines below index both entries.
  ASSERT_EQ(result.failed.size(), 2u);
  EXPECT_EQ(result.failed[0].path, manifest);
  EXPECT_EQ(result.failed[0].message,
            "Output directory error: Refusing to write through the symlink " + manifest.native());
  EXPECT_EQ(result.failed[1].path, tiles);
  EXPECT_EQ(result.failed[1].message, "File already exists: " + tiles.native());
  // Overwriting is off here, yet neither target counts as kept: a symlink or a directory is a
  // failure, not a document that belongs to the app.
  EXPECT_TRUE(result.kept.empty());
  EXPECT_TRUE(result.written.empty());
  // The link's target keeps its text, which proves that nothing was written through the link.
  EXPECT_EQ(read_text(dir.path() / "elsewhere.json"), "untouched");
}

TEST(WriteMetadataFile, NamesANonUtf8DocumentGenerically) {
  test_support::ScratchFolder dir;
  // The byte 0xff cannot occur in valid UTF-8, so this name cannot be quoted in a message. The
  // escape ends at the dot, as that is not a hex digit.
  const auto path = dir.path() / "odd\xff.xml";
  write_text(path, "mine");
  GenerationResult result;
  write_metadata_file(false, opened(dir.path()), "odd\xff.xml", {}, result);
  // The path keeps its raw bytes so the file can still be found; only the notice falls back to the
  // words "metadata file". The empty content passed in must not replace the existing text.
  EXPECT_EQ(result.kept, std::vector<fs::path>{path});
  EXPECT_EQ(result.notices, std::vector<std::string>{notice_for("metadata file")});
  EXPECT_EQ(read_text(path), "mine");
}

}  // namespace
}  // namespace tessel::core::manifest_files

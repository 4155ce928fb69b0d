// Generation runs as a user meets them: the bundle on disk, the report, the exit status.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "png_files.h"
#include "support/files.h"
#include "support/png_decode.h"
#include "support/scratch_folder.h"
#include "tessel_process.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;
using test_support::decode_png;
using test_support::decode_png_file;
using test_support::DecodedPng;
using test_support::read_bytes;

// The catalogue's sizes, from the names that carry them and the four that do not.
std::pair<std::uint32_t, std::uint32_t> planned_size(const std::string& name) {
  // Looked up before the pattern below, so these exact names take their size from the table. A
  // name such as apple-touch-icon-57x57.png is not a key here and falls through to the digits in
  // the name.
  static const std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> kUnsized{
      {"apple-touch-icon.png", {180, 180}},
      {"og-image.png", {1200, 630}},
      {"twitter-large.png", {1200, 675}},
      {"twitter-small.png", {280, 150}},
      {"social-square.png", {1200, 1200}}};
  if (auto found = kUnsized.find(name); found != kUnsized.end()) return found->second;
  std::smatch match;
  // The first pair of numbers joined by an x wins, wherever it stands: zevodon-32x32.png gives 32
  // and 32.
  if (std::regex_search(name, match, std::regex(R"((\d+)x(\d+))")))
    return {static_cast<std::uint32_t>(std::stoul(match[1])), static_cast<std::uint32_t>(std::stoul(match[2]))};
  // No PNG can be zero pixels wide or high, so a name with no known size fails the caller's
  // comparison instead of passing unnoticed.
  return {0, 0};
}

// The PNG entries of an ICO file, decoded with libspng, in directory order.
std::vector<DecodedPng> ico_entries(const fs::path& path) {
  const auto bytes = read_bytes(path);
  std::vector<DecodedPng> entries;
  // The header takes six bytes, with the type in bytes 2 and 3 (1 means icon) and the entry count
  // in bytes 4 and 5. Anything shorter or of another type yields an empty list, which the callers'
  // count checks turn into a failure.
  if (bytes.size() < 6 || bytes[2] != 1) return entries;
  // ICO numbers are little-endian: the bytes 04 00 read as 4. The shift binds tighter than the or,
  // so only the second byte is moved up.
  const auto word = [&](std::size_t at) { return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8; };
  for (std::uint32_t i = 0; i < word(4); ++i) {
    // Directory entries are 16 bytes each and follow the header directly, so entry 0 starts at
    // byte 6 and entry 1 at byte 22.
    const std::size_t entry = 6 + 16 * std::size_t{i};
    // The size and the offset are 32-bit fields, each put together from two 16-bit words with the
    // low word first.
    const std::uint32_t size = word(entry + 8) | word(entry + 10) << 16;
    const std::uint32_t offset = word(entry + 12) | word(entry + 14) << 16;
    // The sum is made in size_t, so that a large offset plus a large size does not wrap at 32 bits
    // and slip under the limit. One entry reaching past the end discards the whole list, not just
    // itself.
    if (std::size_t{offset} + size > bytes.size()) return {};
    auto decoded = decode_png({bytes.begin() + offset, bytes.begin() + offset + size});
    // An entry that is not a readable PNG also empties the result, so a full count means that
    // every entry decoded.
    if (!decoded) return {};
    entries.push_back(std::move(*decoded));
  }
  return entries;
}

// Gives the sorted names of the sized PNGs in a bundle. zevodon.png is left out because its name
// carries no size and it repeats the 32x32 icon; the zevodon-source images belong to the preview.
// Only names are looked at, so a directory ending in .png counts too, and a missing folder throws.
std::vector<std::string> catalogue_pngs(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".png" && name != "zevodon.png" && !name.starts_with("zevodon-source"))
      names.push_back(name);
  }
  // Directory iteration has no defined order, and callers compare the result with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest builds a new fixture object for each test, so every test starts in its own scratch
// folder and cannot see another's output.
class GenerationRun : public testing::Test {
 protected:
  // The process runs inside the scratch folder, so relative arguments resolve there and the report
  // shows them as relative paths.
  Outcome tessel(std::vector<std::string> arguments) {
    return run_tessel({.arguments = std::move(arguments), .working_directory = dir_});
  }
  void copy_logo(const std::string& name) { fs::copy_file(fs::path(TESSEL_EXAMPLES_DIR) / "logo.png", dir_ / name); }

  // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
  // its value from this one.
  const test_support::ScratchFolder scratch_;
  const fs::path dir_ = scratch_.path();
};

TEST_F(GenerationRun, DefaultRunWritesTheWholeBundleBesideTheSource) {
  copy_logo("logo.png");
  auto outcome = tessel({"logo.png"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("Source  logo.png\nOutput  logo-zevodons\nMode    crop square icons"), std::string::npos)
      << outcome.err;
  // The 41 files are the 36 sized PNGs, zevodon.png, zevodon.ico and the three documents checked
  // at the end of this test.
  EXPECT_NE(outcome.err.find("Source: 1200x1200 (image)\nWritten: 41 files (41 new, 0 replaced) · "), std::string::npos)
      << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with("Ready to integrate\n\n")) << outcome.err;

  const fs::path out = dir_ / "logo-zevodons";
  const auto names = catalogue_pngs(out);
  ASSERT_EQ(names.size(), 36u);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto pixels = decode_png_file(out / name);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(std::pair(pixels->width, pixels->height), planned_size(name));
  }
  const auto entries = ico_entries(out / "zevodon.ico");
  // Stops the test on a wrong count, since the loop below indexes sides, which holds four values,
  // by entry number.
  ASSERT_EQ(entries.size(), 4u);
  const std::uint32_t sides[] = {16, 32, 48, 64};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t side = sides[i];
    EXPECT_EQ(std::pair(entries[i].width, entries[i].height), std::pair(side, side));
  }
  EXPECT_EQ(read_bytes(out / "zevodon.png"), read_bytes(out / "zevodon-32x32.png"));
  for (std::string_view document : {"site.webmanifest", "browserconfig.xml", "zevodon-integration.html"})
    EXPECT_TRUE(fs::is_regular_file(out / document)) << document;
}

TEST_F(GenerationRun, BareFileNameFolderIsShownAsItIsUsed) {
  write_pattern_png(dir_ / "logo.png", 64, 64);
  auto first = tessel({"logo.png", "--preview"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_NE(first.err.find("\nOutput  logo-zevodons\n"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("\nIntegration snippet: logo-zevodons/zevodon-integration.html\n"
                           "Open preview locally: logo-zevodons/zevodon-preview.html\n"),
            std::string::npos)
      << first.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "logo-zevodons" / "zevodon-preview.html"));

  // The first run has already filled the folder, so without --overwrite this one has to fail.
  auto second = tessel({"logo.png", "--preview"});
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.err.find("\nERROR: logo-zevodons/zevodon-16x16.png: Already exists; use --overwrite or choose "
                            "another output directory\n"),
            std::string::npos)
      << second.err;
  // A bare file name has an empty parent folder; neither report may show that as a leading dot and
  // slash.
  for (const auto& outcome : {first, second}) EXPECT_EQ(outcome.err.find("./"), std::string::npos) << outcome.err;

  const fs::path absolute = dir_ / "logo.png";
  // An absolute source gives an absolute output folder in the report. It is the same folder as
  // before, so --overwrite is needed.
  auto beside = tessel({absolute.string(), "--overwrite"});
  EXPECT_EQ(beside.exit_status, 0) << beside.err;
  EXPECT_NE(beside.err.find("\nOutput  " + (dir_ / "logo-zevodons").string() + "\n"), std::string::npos) << beside.err;
}

TEST_F(GenerationRun, SecondRunNeedsOverwriteAndThenReplaces) {
  copy_logo("logo.png");
  ASSERT_EQ(tessel({"logo.png", "-o", "out"}).exit_status, 0);
  const auto before = read_bytes(dir_ / "out" / "zevodon-16x16.png");
  // Moves the file an hour into the past, so that a rewrite by the refused run would show even on
  // a file system with coarse timestamps.
  fs::last_write_time(dir_ / "out" / "zevodon-16x16.png", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Read back rather than reusing the value just set, because the file system may round it when
  // storing it.
  const auto stamp = fs::last_write_time(dir_ / "out" / "zevodon-16x16.png");

  auto refused = tessel({"logo.png", "-o", "out"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(refused.err.ends_with("Failed — output is incomplete\n\n")) << refused.err;
  EXPECT_NE(refused.err.find("ERROR: out/zevodon-16x16.png: Already exists; use --overwrite or choose another output "
                             "directory"),
            std::string::npos);
  EXPECT_EQ(refused.err.find("site.webmanifest: Already exists"), std::string::npos);
  // The failures counted are 39, not 41: not every file of the bundle gets an error of its own,
  // and the line above checks that site.webmanifest has none.
  EXPECT_NE(refused.err.find("39 files failed; the bundle is incomplete. 0 files were written by this run."),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(fs::last_write_time(dir_ / "out" / "zevodon-16x16.png"), stamp);

  auto replaced = tessel({"logo.png", "-o", "out", "--overwrite"});
  EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
  EXPECT_NE(replaced.err.find("Written: 41 files (0 new, 41 replaced)"), std::string::npos) << replaced.err;
  // The same source must give the same bytes on every run, so replacing the file leaves its
  // content unchanged.
  EXPECT_EQ(read_bytes(dir_ / "out" / "zevodon-16x16.png"), before);
  // No dot-prefixed leftovers may remain in the folder after files have been replaced.
  for (const auto& entry : fs::directory_iterator(dir_ / "out"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// A 64-pixel source is not enlarged: the 30 skipped sizes and the 6 listed here make up the
// catalogue's 36. Omissions still count as success, so the exit status is 0.
TEST_F(GenerationRun, SmallSourceCompletesWithOmissions) {
  write_pattern_png(dir_ / "small.png", 64, 64);
  auto outcome = tessel({"small.png", "-o", "out"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("WARN: Skipped 30 PNG sizes: "), std::string::npos) << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with("Completed with omissions\n\n")) << outcome.err;
  EXPECT_EQ(catalogue_pngs(dir_ / "out"),
            (std::vector<std::string>{"apple-touch-icon-57x57.png", "apple-touch-icon-60x60.png", "zevodon-16x16.png",
                                      "zevodon-32x32.png", "zevodon-48x48.png", "zevodon-64x64.png"}));
  // The icon loses nothing, because its largest entry is 64 pixels, the size of the source.
  EXPECT_EQ(ico_entries(dir_ / "out" / "zevodon.ico").size(), 4u);
}

TEST_F(GenerationRun, PairedDarkArtwork) {
  copy_logo("logo.png");
  write_pattern_png(dir_ / "logo.dark.png", 1200, 1200);
  // The command names only logo.png; the dark partner is found through its file name beside it.
  auto outcome = tessel({"logo.png", "-o", "out"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("WARN: Using paired dark artwork; Apple, PWA and social integration keep the "
                             "light/default set"),
            std::string::npos);
  for (std::string_view name : {"zevodon-16x16-dark.png", "zevodon-dark.ico", "zevodon-dark.png", "og-image-dark.png"})
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / name)) << name;
}

TEST_F(GenerationRun, RefusedSourcesExitTwoAndWriteNothing) {
  write_pattern_png(dir_ / "alone.dark.png", 64, 64);
  copy_logo("logo.png");
  // A directory in the place of the dark partner, so that the pair is found but is not a regular
  // file.
  fs::create_directories(dir_ / "logo.dark.png");
  write_pattern_png(dir_ / "tiny.png", 10, 10);
  // A valid source that bears the name of an output; written to the current folder, the bundle
  // would replace it.
  write_pattern_png(dir_ / "zevodon-16x16.png", 64, 64);
  const std::string image_hint =
      "Check that the file exists and is a supported image: PNG, JPEG, GIF, WebP, BMP, TIFF, or static SVG.";
  struct Case {
    std::vector<std::string> arguments;
    std::string title;
    std::string hint;
  };
  const Case cases[] = {
      {{"alone.dark.png", "-o", "out"},
       "A .dark source needs a matching .light or unsuffixed source with the same extension",
       image_hint},
      {{"logo.png", "-o", "out"},
       "Paired artwork must be a regular file, not a directory or symbolic link",
       image_hint},
      {{"missing.png", "-o", "out"}, "Image file does not exist: missing.png", image_hint},
      {{"tiny.png", "-o", "out"},
       "Image is too small: 10x10 (minimum: 16x16)",
       "Start with something at least 16x16 and run it again."},
      {{"zevodon-16x16.png", "-o", "."},
       "Output file ./zevodon-16x16.png would overwrite the input image. Rename the source, or point Tessel "
       "somewhere else.",
       image_hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto outcome = tessel(c.arguments);
    EXPECT_EQ(outcome.exit_status, 2);
    // The title and the hint must stand on consecutive lines, so a hint printed elsewhere in the
    // report does not match.
    EXPECT_NE(outcome.err.find("ERROR: " + c.title + "\n" + c.hint + "\n"), std::string::npos) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with("\nFailed\n\n")) << outcome.err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
  // The last case writes to the working folder, where the check on out sees nothing, so another
  // output name is looked for instead.
  EXPECT_FALSE(fs::exists(dir_ / "zevodon-32x32.png"));
}

TEST_F(GenerationRun, OneFailedWriteIsReportedAndTheRestIsWritten) {
  copy_logo("logo.png");
  // A directory under an output's name cannot be replaced by a file, even with --overwrite. One
  // failure and 40 written files add up to the usual 41.
  fs::create_directories(dir_ / "out" / "zevodon-48x48.png");
  auto outcome = tessel({"logo.png", "-o", "out", "--overwrite"});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_NE(outcome.err.find("ERROR: out/zevodon-48x48.png: "), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("1 files failed; the bundle is incomplete. 40 files were written by this run."),
            std::string::npos)
      << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with("Failed — output is incomplete\n\n"));
  EXPECT_EQ(catalogue_pngs(dir_ / "out").size(), 36u);  // the directory still carries the failed name
  EXPECT_TRUE(decode_png_file(dir_ / "out" / "zevodon-64x64.png"));
}

TEST_F(GenerationRun, SvgSourceWithNormalisedSvg) {
  fs::copy_file(fs::path(TESSEL_EXAMPLES_DIR) / "logo.svg", dir_ / "logo.svg");
  auto outcome = tessel({"logo.svg", "-o", "out", "--svg-output", "--preview"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("Source: 1200x1200 (SVG rasterised)"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("Open preview locally: out/zevodon-preview.html"), std::string::npos) << outcome.err;
  const auto svg = read_bytes(dir_ / "out" / "zevodon.svg");
  // The root element must come first in the file, with no XML declaration or comment ahead of it.
  EXPECT_TRUE(std::string(svg.begin(), svg.end()).starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  auto preview = decode_png_file(dir_ / "out" / "zevodon-source.png");
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 512u);
}

// On a machine without fonts, as slim container images are, text would be drawn as empty boxes: the
// run says so and does not call the bundle ready.
TEST_F(GenerationRun, TextWithoutFontsIsReported) {
  // The configuration names a cache folder but no font folder, so fontconfig finds no fonts
  // whatever the machine has installed.
  const fs::path config = dir_ / "no-fonts.conf";
  test_support::write_text(
      config, "<?xml version=\"1.0\"?><fontconfig><cachedir>" + (dir_ / "cache").string() + "</cachedir></fontconfig>");
  test_support::write_text(
      dir_ / "word.svg",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"><rect width=\"64\" height=\"64\""
      " fill=\"#2563eb\"/><text x=\"4\" y=\"40\" font-size=\"30\">Ab</text></svg>");
  test_support::write_text(
      dir_ / "shape.svg",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"><rect width=\"64\" height=\"64\"/></svg>");
  // Calls run_tessel directly because the fixture's helper sets no environment. Each source gets
  // its own output folder, such as word.svg-out, so the second run does not meet the files of the
  // first.
  const auto run = [&](std::string_view source) {
    return run_tessel({.arguments = {std::string(source), "-o", std::string(source) + "-out"},
                       .environment = {{"PATH", "/usr/bin:/bin"}, {"FONTCONFIG_FILE", config.string()}},
                       .working_directory = dir_});
  };
  const auto word = run("word.svg");
  EXPECT_EQ(word.exit_status, 0) << word.err;
  EXPECT_NE(word.err.find("WARN: word.svg: The artwork's text cannot be drawn: no fonts are installed"),
            std::string::npos)
      << word.err;
  EXPECT_TRUE(word.err.ends_with("Completed with omissions\n\n")) << word.err;
  // The control: with the same missing fonts, artwork without text must give no warning. At 64
  // units it also skips no sizes, unlike the 64-pixel PNG above, since an SVG can be drawn larger.
  const auto shape = run("shape.svg");
  EXPECT_EQ(shape.exit_status, 0) << shape.err;
  EXPECT_EQ(shape.err.find("WARN"), std::string::npos) << shape.err;
  EXPECT_TRUE(shape.err.ends_with("Ready to integrate\n\n")) << shape.err;
}

}  // namespace
}  // namespace tessel::e2e

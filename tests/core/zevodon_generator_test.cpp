/*
 * Exercises the icon generator from planning to finished files, inside a scratch folder. The base
 * fixture draws a PNG source, prepare_artwork turns it into tasks, skipped sizes and ICO sizes,
 * and the write calls fill a GenerationResult whose written and failed lists are compared with
 * what is on disk. A derived fixture hooks the writer's observer to swap files or the directory in
 * the middle of a run. Other tests call the generator's static checks directly, with output names
 * prepared by hand.
 */
#include "generate/zevodon_generator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <functional>
#include <map>
#include <mutex>

#include "encode/png.h"
#include "output/output_manager.h"
#include "support/files.h"
#include "support/png_decode.h"
#include "support/scratch_folder.h"

namespace tessel::core {
namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::write_text;

// A source of the given size: an opaque red disc on transparency.
Image disc(std::uint32_t width, std::uint32_t height) {
  // The drawing relies on new pixels starting at zero: only red and alpha are written, and pixels
  // outside the disc are left as they are.
  Image image(width, height, PixelLayout::Rgba8);
  auto pixels = image.samples<std::uint8_t>();
  // The shorter side sets the radius, so a 100 by 50 source holds a disc of radius 25 with empty
  // bands left and right.
  const float radius = std::min(width, height) / 2.0f;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Distances are taken from pixel centres, which keeps the disc symmetric: at width 16,
      // columns 0 and 15 lie at -7.5 and 7.5.
      const float dx = x + 0.5f - width / 2.0f, dy = y + 0.5f - height / 2.0f;
      if (dx * dx + dy * dy > radius * radius) continue;
      // Widening y first makes the whole index calculation use size_t instead of 32 bits.
      std::uint8_t* pixel = &pixels[(std::size_t{y} * width + x) * 4];
      pixel[0] = 255;
      pixel[3] = 255;
    }
  }
  return image;
}

// A failed assertion here leaves only this helper; the calling test carries on with the file
// unwritten.
void write_png(const fs::path& path, const Image& image) {
  auto bytes = png::encode(image);
  ASSERT_TRUE(bytes);
  test_support::write_bytes(path, *bytes);
}

// Decodes a written PNG to 8-bit RGBA, a palette's transparency included; an empty image when
// libspng refuses the file.
Image read_png(const fs::path& path) {
  auto decoded = test_support::decode_png_file(path);
  if (!decoded) return Image();
  auto image = Image::from_samples(decoded->width, decoded->height, PixelLayout::Rgba8, std::move(decoded->rgba));
  return image ? *image : Image();
}

// Keeps the order of the paths but drops their folders, so expected lists don't depend on where
// the scratch folder is.
std::vector<std::string> file_names(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(path.filename().string());
  return names;
}

// Gives each test its own scratch folder. Sources go directly into it and outputs into "out" below
// it, so a source is never mistaken for an earlier output.
class Generation : public testing::Test {
 protected:
  ZevodonGenerator generator(ZevodonConfig config = {}) {
    auto created = ZevodonGenerator::create(std::move(config), out());
    // The error is read only when the check fails, since the streamed text isn't evaluated
    // otherwise.
    EXPECT_TRUE(created) << created.error().display();
    return std::move(*created);
  }
  fs::path source(std::uint32_t width, std::uint32_t height, std::string_view name = "logo.png") {
    const auto path = scratch_.path() / name;
    write_png(path, disc(width, height));
    return path;
  }
  fs::path out() const { return scratch_.path() / "out"; }
  // The output directory, made and held open as a run holds it.
  OutputDirectory opened_out() const {
    // Does nothing when the directory exists, so a test may put obstacles in it before opening it.
    fs::create_directories(out());
    return output_manager::open_existing_directory(out()).value();
  }

  test_support::ScratchFolder scratch_;
};

TEST_F(Generation, SmallSourceSkipsWhatWouldNeedUpscaling) {
  auto artwork = generator().prepare_artwork(source(64, 64), false, out());
  ASSERT_TRUE(artwork) << artwork.error().display();
  std::vector<fs::path> planned;
  for (const auto& task : artwork->tasks) planned.push_back(task.path);
  EXPECT_EQ(file_names(planned), (std::vector<std::string>{"zevodon-16x16.png", "zevodon-32x32.png",
                                                           "zevodon-48x48.png", "apple-touch-icon-57x57.png",
                                                           "apple-touch-icon-60x60.png", "zevodon-64x64.png"}));
  // Together with the six planned tasks this makes 36, the size of the full default plan.
  EXPECT_EQ(artwork->skipped.size(), 30u);
  // 64 is included because it equals the source's side and needs no enlarging.
  EXPECT_EQ(artwork->ico_sizes, (std::vector<std::uint32_t>{16, 32, 48, 64}));
}

TEST_F(Generation, IcoSizesFollowTheSource) {
  struct Case {
    std::uint32_t side;
    bool upscaling;
    std::vector<std::uint32_t> want;
    // Zero means the number of tasks isn't checked for this case.
    std::size_t tasks;
  };
  // A side of 40 stops at 32, since 48 would need enlarging. With upscaling allowed, even a side
  // of 16 gets all four ICO sizes and all 36 tasks.
  const Case cases[] = {{40, false, {16, 32}, 0}, {16, false, {16}, 1}, {16, true, {16, 32, 48, 64}, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    ZevodonConfig config;
    config.allow_upscaling = c.upscaling;
    auto artwork = generator(config).prepare_artwork(source(c.side, c.side), false, out());
    ASSERT_TRUE(artwork);
    EXPECT_EQ(artwork->ico_sizes, c.want);
    if (c.tasks) {
      EXPECT_EQ(artwork->tasks.size(), c.tasks);
    }
  }
}

// Finds a task by file name alone and returns its planned background.
Background background_of(const Artwork& artwork, std::string_view name) {
  for (const auto& task : artwork.tasks) {
    if (task.path.filename() == name) return task.background;
  }
  // The default returned below equals "no background", so without this failure a missing task
  // would satisfy the checks that expect none.
  ADD_FAILURE() << "no task " << name;
  return {};
}

TEST_F(Generation, BackgroundsByPlatformAndArtwork) {
  // At 1200 pixels a side no default size needs enlarging, so every platform has its tasks in the
  // plan.
  const auto path = source(1200, 1200);
  auto light = generator().prepare_artwork(path, false, out());
  // The second argument marks the artwork as dark: its files get a "-dark" suffix and its Apple
  // icons a near-black fill in place of white.
  auto dark = generator().prepare_artwork(path, true, out());
  ASSERT_TRUE(light && dark);
  EXPECT_EQ(background_of(*light, "apple-touch-icon.png"), Background(RgbColour{255, 255, 255}));
  EXPECT_EQ(background_of(*light, "og-image.png"), Background(RgbColour{255, 255, 255}));
  EXPECT_EQ(background_of(*dark, "apple-touch-icon-dark.png"), Background(RgbColour{18, 18, 18}));
  EXPECT_EQ(background_of(*light, "zevodon-16x16.png"), Background());
  EXPECT_EQ(background_of(*dark, "zevodon-16x16-dark.png"), Background());

  ZevodonConfig config;
  config.background = RgbColour{0x33, 0x66, 0x99};
  config.apple_background = RgbColour{0, 0, 0};
  auto coloured = generator(config).prepare_artwork(path, false, out());
  ASSERT_TRUE(coloured);
  for (const auto& task : coloured->tasks) {
    SCOPED_TRACE(task.path.string());
    // The Apple colour wins over the general one on its own platform; every other task takes the
    // general colour.
    const RgbColour want = task.size.platform == Platform::Apple ? RgbColour{0, 0, 0} : RgbColour{0x33, 0x66, 0x99};
    EXPECT_EQ(task.background, Background(want));
  }

  ZevodonConfig maskable_only;
  maskable_only.maskable_background = RgbColour{1, 2, 3};
  auto masked = generator(maskable_only).prepare_artwork(path, false, out());
  ASSERT_TRUE(masked);
  for (const auto& task : masked->tasks) {
    // The maskable colour reaches only tasks with a maskable name. Other PWA icons must stay
    // without a background, so the setting can't spill over to the whole platform.
    if (ZevodonSize::is_maskable(task.size.name)) {
      EXPECT_EQ(task.background, Background(RgbColour{1, 2, 3}));
    } else if (task.size.platform == Platform::Pwa) {
      EXPECT_EQ(task.background, Background()) << task.size.name;
    }
  }
}

TEST_F(Generation, DarkVariantFollowsEachMainTask) {
  ZevodonConfig config;
  config.dark_variant = true;
  auto artwork = generator(config).prepare_artwork(source(1200, 1200), false, out());
  ASSERT_TRUE(artwork);
  // The 36 default tasks, each followed by its dark counterpart.
  ASSERT_EQ(artwork->tasks.size(), 72u);
  EXPECT_EQ(artwork->tasks[0].path.filename(), "zevodon-16x16.png");
  EXPECT_EQ(artwork->tasks[1].path.filename(), "zevodon-16x16-dark.png");
  // A dark variant made from the main artwork gets a dark fill even on a plain icon, unlike
  // separate dark artwork, whose 16-pixel icon has none.
  EXPECT_EQ(artwork->tasks[1].background, Background(RgbColour{18, 18, 18}));
}

TEST_F(Generation, SvgOutputNeedsAnSvgSourceButLoadsFirst) {
  ZevodonConfig config;
  config.svg_output = true;
  auto refused = generator(config).prepare_artwork(source(64, 64), false, out());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Invalid option: --svg-output needs an SVG or SVGZ source — Tessel doesn't turn rasters into vectors");
  const auto broken = scratch_.path() / "broken.png";
  write_text(broken, "not a png");
  auto load_error = generator(config).prepare_artwork(broken, false, out());
  // The source is both unreadable and a raster, so getting the load error here shows that loading
  // comes before the check of the SVG option.
  ASSERT_FALSE(load_error);
  EXPECT_EQ(load_error.error().kind(), ErrorKind::InvalidInput);
}

TEST(ValidatePair, RulesInOrder) {
  ZevodonConfig variants;
  variants.light_variant = true;
  ZevodonConfig brightness;
  brightness.svg_dark_brightness = 1.5f;
  // With a width of 8000, height 16000 gives 128,000,000 pixels, and the pair lands exactly on the
  // accepted limit of 256,000,000. Height 16001 gives 128,008,000, or 256,016,000 for the pair,
  // which is refused.
  const auto custom = [](std::uint32_t height) {
    ZevodonConfig config;
    config.custom_sizes = {{ZevodonSize{.name = "big.png", .width = 8000, .height = height}}};
    return config;
  };
  struct Case {
    ZevodonConfig config;
    bool paired;
    std::string want;
  };
  // An empty text means the configuration is accepted. The first two rows differ only in pairing,
  // so the variant rule applies to paired artwork alone.
  const Case cases[] = {
      {variants, false, ""},
      {variants, true, "Invalid option: Paired artwork cannot be combined with library background variants"},
      {brightness, true,
       "Invalid option: Paired dark artwork replaces --svg-dark-brightness; use one approach, not both"},
      {custom(16000), true, ""},  // 128,000,000 pixels, twice
      {custom(16001), true, "Invalid option: Paired artwork exceeds 256 million output pixels"},
  };
  for (const auto& c : cases) {
    auto got = ZevodonGenerator::validate_pair(c.config, c.paired);
    EXPECT_EQ(got ? std::string() : got.error().display(), c.want);
  }
}

TEST_F(Generation, WritesEveryTaskInPlanOrderAndReportsEachOnce) {
  auto gen = generator();
  auto artwork = gen.prepare_artwork(source(1200, 1200), false, out());
  ASSERT_TRUE(artwork);
  const OutputDirectory dir = opened_out();
  // One target is taken by a directory, so exactly that task fails.
  fs::create_directories(out() / "zevodon-64x64.png");
  // Atomic, so the count stays right even if the callback runs on worker threads.
  std::atomic<int> finished = 0;
  GenerationResult result;
  gen.write_artwork(
      *artwork, dir,
      [&](const ProgressEvent& event) {
        if (std::holds_alternative<TaskFinished>(event)) ++finished;
      },
      result);
  // 36 is the size of the default plan, with the failing task counted too.
  EXPECT_EQ(finished, 36);
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].path.filename(), "zevodon-64x64.png");
  std::vector<fs::path> expected;
  for (const auto& task : artwork->tasks) {
    if (task.path.filename() != "zevodon-64x64.png") expected.push_back(task.path);
  }
  // The ICO and then zevodon.png follow the tasks. The lists are compared as vectors, so this
  // order is part of the check.
  expected.push_back(out() / "zevodon.ico");
  expected.push_back(out() / "zevodon.png");
  EXPECT_EQ(result.written, expected);
  // Summed from the files on disk, so the reported byte count must leave out the failed task.
  std::uint64_t total = 0;
  for (const auto& path : result.written) total += fs::file_size(path);
  EXPECT_EQ(result.bytes_written, total);
}

TEST_F(Generation, PlatformTreatmentsWithoutBackgrounds) {
  auto gen = generator();
  auto artwork = gen.prepare_artwork(source(1200, 1200), false, out());
  ASSERT_TRUE(artwork);
  GenerationResult result;
  // The temporary directory handle lives until the end of this statement, so it stays open for the
  // whole write. The progress callback is left empty.
  gen.write_artwork(*artwork, opened_out(), {}, result);
  ASSERT_TRUE(result.failed.empty());
  const Image tile = read_png(out() / "mstile-150x150.png");
  EXPECT_EQ(tile.samples<std::uint8_t>()[3], 0);  // transparent margin corner
  const Image apple = read_png(out() / "apple-touch-icon.png");
  // The first four samples are the top-left pixel in RGBA order. Apple icons get an opaque white
  // fill even when no background is configured.
  const auto corner = apple.samples<std::uint8_t>().first(4);
  EXPECT_EQ(std::vector<std::uint8_t>(corner.begin(), corner.end()), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  // zevodon.png is the 32x32 output, byte for byte.
  EXPECT_TRUE(read_bytes(out() / "zevodon.png") == read_bytes(out() / "zevodon-32x32.png"));
}

TEST_F(Generation, ExtrasFromASmallSource) {
  ZevodonConfig config;
  config.preview = true;
  auto gen = generator(config);
  auto artwork = gen.prepare_artwork(source(20, 40), false, out());
  ASSERT_TRUE(artwork);
  GenerationResult result;
  gen.write_artwork(*artwork, opened_out(), {}, result);
  ASSERT_TRUE(result.failed.empty()) << result.failed[0].message;
  const Image zevodon_png = read_png(out() / "zevodon.png");
  // The usual 32 pixels would enlarge the 20-pixel side, so the square stops at 20.
  EXPECT_EQ(zevodon_png.width(), 20u);
  EXPECT_EQ(zevodon_png.height(), 20u);
  const Image preview = read_png(out() / "zevodon-source.png");
  // The preview keeps the source's proportions and is enlarged until its longer side is 512: 40 ×
  // 12.8 = 512 and 20 × 12.8 = 256.
  EXPECT_EQ(preview.width(), 256u);
  EXPECT_EQ(preview.height(), 512u);
  // The ICO holds only the 16-pixel entry.
  const std::vector<std::uint8_t> bytes = read_bytes(out() / "zevodon.ico");
  // An ICO with one image has a 6-byte header and a 16-byte directory entry, 22 bytes in all. Byte
  // 4 is the low byte of the image count and byte 6 the first entry's width.
  ASSERT_GE(bytes.size(), 22u);
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(bytes[6], 16);
}

TEST_F(Generation, PreviewPanelShowsEachWrittenSourceCopy) {
  ZevodonConfig config;
  config.preview = true;
  const auto light = source(100, 50, "logo.png");
  // The returned path is ignored on purpose: the run is given only logo.png and has to find
  // logo.dark.png beside it by name.
  source(100, 50, "logo.dark.png");
  const auto result = generator(config).generate_with_progress(light, {});
  ASSERT_TRUE(result) << result.error().display();
  const std::string page = test_support::read_text(out() / "zevodon-preview.html");
  const auto light_at = page.find("<img src=\"zevodon-source.png\" alt=\"Light/default artwork source overview\">");
  const auto dark_at =
      page.find("<img src=\"zevodon-source-dark.png\" alt=\"Dark-background artwork source overview\">");
  ASSERT_NE(light_at, std::string::npos);
  ASSERT_NE(dark_at, std::string::npos);
  EXPECT_LT(light_at, dark_at);
  // The page gives the source's own size, not that of the enlarged preview copy.
  EXPECT_NE(page.find("<dd>100 \u00D7 50</dd>"), std::string::npos);
  // Written icons are measured from their headers: the 32-pixel icon's card gives its size.
  EXPECT_NE(page.find("<div class=\"dimension\">32 \u00D7 32<span"), std::string::npos);
}

TEST_F(Generation, AFailingIcoDoesNotStopTheOtherExtras) {
  auto gen = generator();
  auto artwork = gen.prepare_artwork(source(64, 64), false, out());
  ASSERT_TRUE(artwork);
  // A directory under the ICO's name makes exactly that write fail.
  fs::create_directories(out() / "zevodon.ico");
  GenerationResult result;
  gen.write_artwork_extras(*artwork, opened_out(), {}, result);
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].path, out() / "zevodon.ico");
  // No icon was written before the extras in this test, so zevodon.png has to come from the
  // prepared artwork and not from a file on disk.
  EXPECT_EQ(file_names(result.written), std::vector<std::string>{"zevodon.png"});
}

TEST_F(Generation, AnSvgThatCannotBeServedFailsAlone) {
  auto gen = generator();
  auto artwork = gen.prepare_artwork(source(64, 64), false, out());
  ASSERT_TRUE(artwork);
  // The source is a PNG, so the SVG failure is put into the prepared artwork by hand, the way the
  // writer would meet it.
  artwork->svg = std::unexpected(ZevodonError::invalid_input("too large to serve"));
  GenerationResult result;
  gen.write_artwork_extras(*artwork, opened_out(), {}, result);
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].path, out() / "zevodon.svg");
  EXPECT_NE(result.failed[0].message.find("too large to serve"), std::string::npos) << result.failed[0].message;
  // The failed SVG leaves no file behind and holds back neither of the other extras.
  EXPECT_EQ(file_names(result.written), (std::vector<std::string>{"zevodon.ico", "zevodon.png"}));
  EXPECT_FALSE(fs::exists(out() / "zevodon.svg"));
}

TEST_F(Generation, ConflictsSpareTheMetadataDocuments) {
  fs::create_directories(out());
  write_text(out() / "zevodon-16x16.png", "old");
  write_text(out() / "site.webmanifest", "{}");
  // The link's target doesn't exist. A check that follows links would report the name as free, yet
  // it has to count as taken.
  fs::create_symlink(out() / "missing", out() / "apple-touch-icon.png");
  const std::vector<fs::path> destinations{out() / "site.webmanifest", out() / "zevodon-16x16.png",
                                           out() / "apple-touch-icon.png", out() / "zevodon-32x32.png"};
  GenerationResult result;
  const OutputDirectory dir = opened_out();
  ZevodonGenerator::find_conflicts(false, dir, destinations, result);
  // Of the four destinations, the manifest exists but is exempt and zevodon-32x32.png is absent.
  // The two failures keep the order of the destinations.
  ASSERT_EQ(result.failed.size(), 2u);
  EXPECT_EQ(result.failed[0].path, out() / "zevodon-16x16.png");
  EXPECT_EQ(result.failed[0].message, "Already exists; use --overwrite or choose another output directory");
  EXPECT_EQ(result.failed[1].path, out() / "apple-touch-icon.png");
  GenerationResult overwriting;
  ZevodonGenerator::find_conflicts(true, dir, destinations, overwriting);
  // With overwriting allowed this check reports nothing, not even the link; links are refused
  // later, when the file is written.
  EXPECT_TRUE(overwriting.failed.empty());
}

TEST_F(Generation, RetainedOutputsAreEarlierToolFilesOnly) {
  fs::create_directories(out());
  for (std::string_view name : {"mstile-310x310.png", "zevodon-32x32-dark.png", "zevodon-preview.html", "notes.txt",
                                "logo-old.png", "zevodon.ico", "apple-touch-icon.png", "zevodon-16x16.png"})
    write_text(out() / name, "x");
  // Only this name belongs to the current run, so it isn't reported as left over. notes.txt and
  // logo-old.png are left out because they don't match the tool's own file names.
  const std::vector<fs::path> destinations{out() / "zevodon-16x16.png"};
  const auto retained = ZevodonGenerator::retained_outputs(ZevodonConfig{}, opened_out(), destinations);
  // Expected in name order, although the files were created in another order.
  EXPECT_EQ(file_names(retained),
            (std::vector<std::string>{"apple-touch-icon.png", "mstile-310x310.png", "zevodon-32x32-dark.png",
                                      "zevodon-preview.html", "zevodon.ico"}));
}

// Someone else who can write into the output directory, or its parent, acts while a run writes:
// the writer's observer gives them the moments between the checks and the writes, and between two
// writes.
class HostileNeighbour : public Generation {
 protected:
  void SetUp() override {
    write_text(secret(), "the user's secret");
    fs::create_directories(out());
  }
  // Lies outside the output directory, and its text is compared after a run to show that nothing
  // was written through a planted link.
  fs::path secret() const { return scratch_.path() / "secret.txt"; }

  // Runs the default bundle with `act` called after each file is in place.
  GenerationResult run(bool overwrite, std::function<void(std::string_view)> act) {
    ZevodonConfig config;
    config.preview = true;
    config.overwrite = overwrite;
    auto gen = generator(config);
    // The observer must be set before the run starts. The run ends inside this method, so a
    // callback may capture the caller's locals by reference.
    gen.observe_writes({.directory_ready = {}, .file_written = std::move(act)});
    auto result = gen.generate_with_progress(source(256, 256), {});
    EXPECT_TRUE(result) << result.error().display();
    // The check above doesn't stop the test, so a failed run hands back an empty result for the
    // caller to inspect.
    return result ? std::move(*result) : GenerationResult{};
  }

  // Puts a symbolic link to the secret, or a pipe, at `name` in one step, as an attacker would.
  void plant(std::string_view name, bool pipe) {
    const fs::path staging = scratch_.path() / "staging";
    if (pipe)
      ASSERT_EQ(::mkfifo(staging.c_str(), 0600), 0);
    else
      fs::create_symlink(secret(), staging);
    // A rename replaces a file that already has this name, whereas creating the link there
    // directly would fail.
    fs::rename(staging, out() / name);
  }

  // Lists names starting with ".tessel" directly in the directory; an empty list shows that no
  // temporary file stayed behind.
  static std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().native().starts_with(".tessel")) names.push_back(entry.path().filename());
    return names;
  }
};

// zevodon.png is the 32-pixel icon's own bytes, never the file read back by name: a link or a pipe
// put in its place once it is written is neither copied nor opened.
TEST_F(HostileNeighbour, ReplacingTheWritten32PixelIconChangesNothingElse) {
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "link");
    // Each round starts from an empty directory, as the first round's files would be conflicts for
    // a run that may not overwrite.
    fs::remove_all(out());
    fs::create_directories(out());
    std::vector<std::uint8_t> icon32;
    const auto result = run(false, [&](std::string_view name) {
      if (name != "zevodon-32x32.png") return;
      // The bytes have to be read before the next call puts a link or a pipe in the icon's place.
      icon32 = read_bytes(out() / name);
      plant(name, pipe);
    });
    EXPECT_TRUE(result.failed.empty()) << result.failed[0].path << ": " << result.failed[0].message;
    // Also proves that the callback met the 32-pixel icon, so the replacement really took place.
    ASSERT_FALSE(icon32.empty());
    EXPECT_EQ(read_bytes(out() / "zevodon.png"), icon32);
    const std::string page = test_support::read_text(out() / "zevodon-preview.html");
    // The size still appears although the icon's name now leads to a text file or a pipe, so it
    // wasn't measured from what is there at the end.
    EXPECT_TRUE(page.contains("<div class=\"dimension\">32 \u00D7 32<span"));
    EXPECT_FALSE(page.contains("secret"));
    EXPECT_EQ(test_support::read_text(secret()), "the user's secret");
    EXPECT_TRUE(temporaries(out()).empty());
  }
}

// A link or a pipe planted at a name the run has still to write is refused by name, never
// followed, opened or left with a temporary file beside it.
TEST_F(HostileNeighbour, NamesPlantedAheadOfTheRunAreRefusedByName) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwriting" : "creating");
    fs::remove_all(out());
    fs::create_directories(out());
    // The callback runs after every written file, but planting must happen only after the first.
    // Planting again later would put the pipe back over a page already written. Each round has its
    // own flag.
    std::once_flag planted;
    const auto result = run(overwrite, [&](std::string_view) {
      std::call_once(planted, [&] {
        plant("zevodon.ico", false);
        plant("zevodon-integration.html", true);
      });
    });
    std::map<std::string, std::string> failed;
    for (const auto& failure : result.failed) failed[failure.path.filename()] = failure.message;
    // Indexing the map adds an empty entry when the name is missing, which would also upset the
    // count checked below.
    EXPECT_EQ(failed["zevodon.ico"],
              "Output directory error: Refusing to write through the symlink " + (out() / "zevodon.ico").native());
    if (overwrite) {
      // Looked up with contains, because indexing would add the name and turn the expected count
      // of 1 into 2.
      EXPECT_FALSE(failed.contains("zevodon-integration.html"));
      // Overwriting replaces the pipe itself with a regular file. The status is read without
      // following links, so a link to a regular file wouldn't pass.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out() / "zevodon-integration.html")));
    } else {
      EXPECT_EQ(failed["zevodon-integration.html"],
                "File already exists: " + (out() / "zevodon-integration.html").native());
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(out() / "zevodon-integration.html")));
    }
    // The link at the ICO's name is refused in both modes; the pipe is refused only when
    // overwriting is off.
    EXPECT_EQ(failed.size(), overwrite ? 1u : 2u);
    EXPECT_EQ(test_support::read_text(secret()), "the user's secret");
    EXPECT_TRUE(fs::is_symlink(out() / "zevodon.ico"));
    EXPECT_TRUE(temporaries(out()).empty());
  }
}

// The directory is opened once its checks pass and held: putting a link to another folder in its
// place afterwards sends nothing there.
TEST_F(HostileNeighbour, SwappingTheDirectoryForALinkSendsNothingElsewhere) {
  const fs::path moved = scratch_.path() / "moved";
  const fs::path elsewhere = scratch_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ZevodonConfig config;
  config.preview = true;
  auto gen = generator(config);
  gen.observe_writes({.directory_ready =
                          [&] {
                            // Runs once the directory is open: the real directory moves away and a
                            // link to another folder takes its name, so writes that looked up the
                            // path again would land there.
                            fs::rename(out(), moved);
                            fs::create_directory_symlink(elsewhere, out());
                          },
                      .file_written = {}});
  const auto result = gen.generate_with_progress(source(256, 256), {});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(result->failed.empty());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The reported paths still use the old name, which is now a link, so only their file names are
  // looked up in the moved directory.
  for (const auto& path : result->written) EXPECT_TRUE(fs::is_regular_file(moved / path.filename())) << path;
  EXPECT_TRUE(temporaries(moved).empty());
}

TEST_F(Generation, RegularSibling) {
  const auto file = source(16, 16);
  fs::create_directories(scratch_.path() / "dir.png");
  // The link leads to a regular file and must be refused all the same, so the check looks at the
  // link itself.
  fs::create_symlink(file, scratch_.path() / "link.png");
  EXPECT_EQ(artwork::regular_sibling(file), true);
  // A missing file is a plain false, not an error; only something present of the wrong kind is
  // refused.
  EXPECT_EQ(artwork::regular_sibling(scratch_.path() / "absent.png"), false);
  for (std::string_view name : {"dir.png", "link.png"}) {
    auto got = artwork::regular_sibling(scratch_.path() / name);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().display(),
              "Invalid image file: Paired artwork must be a regular file, not a directory or symbolic link");
  }
}

}  // namespace
}  // namespace tessel::core

// write_documents: what a run writes after the images: manifest files, preview page and HTML snippet.
#include "config/output_plan.h"
#include "generate/zevodon_generator.h"
#include "web/integration.h"
#include "web/manifest_files.h"
#include "web/preview.h"

namespace tessel::core {
namespace {

// Turns the outcome of the image stage into the manifest files, the preview page and the HTML
// snippet. Each step reads what result holds so far and then adds its own outcome to it, so the
// order matters: the snippet comes last and sees what the earlier steps wrote. A failed document
// is recorded and the next one is still attempted.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The panel entry of a prepared artwork: its zevodon-source copy and the size of its image.
preview::Source source_of(const Artwork& artwork) {
  // The size is that of the whole artwork, not of the reduced copy: a 2048 × 1024 source keeps
  // those numbers here while its copy is 512 × 256.
  return {.name = artwork::filename("zevodon-source.png", artwork.dark),
          .width = artwork.image.width(),
          .height = artwork.image.height(),
          .dark = artwork.dark};
}

}  // namespace

void ZevodonGenerator::write_documents(const std::vector<Artwork>& artworks, const OutputDirectory& dir,
                                       const ProgressCallback& progress, GenerationResult& result) const {
  if (config_.manifest_files) {
    // A copy, because the same call also receives result, and adding to result.written there would
    // change the list being read.
    const std::vector<std::filesystem::path> written_so_far = result.written;
    collect_failure("site.webmanifest", manifest_files::generate_manifest_files(config_, dir, written_so_far, result),
                    result);
  }
  if (config_.preview) {
    std::vector<preview::Source> sources;
    for (const Artwork& artwork : artworks) sources.push_back(source_of(artwork));
    const std::string page = preview::generate(result, config_, sources);
    collect_failure("zevodon-preview.html",
                    write_extra(config_.overwrite, dir, "zevodon-preview.html", bytes_of(page), result), result);
  }
  if (progress) progress(ProgressMessage{"Writing integration snippet"});
  std::vector<std::filesystem::path> available = result.written;
  available.insert(available.end(), result.kept.begin(), result.kept.end());
  const std::string snippet = integration::generate_html_integration_for(config_, available);
  collect_failure("zevodon-integration.html",
                  write_extra(config_.overwrite, dir, "zevodon-integration.html", bytes_of(snippet), result), result);
}

}  // namespace tessel::core

#include "svg/child_markup.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "encode/png.h"
#include "encode/svg_output.h"
#include "svg/child_input.h"
#include "svg/child_tree.h"
#include "svg_testing.h"

namespace tessel::core {
namespace {

constexpr std::uint64_t kLimit = 50 << 20;

// What an independent, namespace-aware XML parser reports about the text: empty when it is
// well-formed and every prefix is bound.
std::vector<std::string> xml_errors(std::string_view text) {
  std::vector<std::string> errors;
  xmlSetStructuredErrorFunc(&errors, [](void* context, xmlErrorPtr error) {
    static_cast<std::vector<std::string>*>(context)->push_back(error->message != nullptr ? error->message : "?");
  });
  xmlDocPtr document =
      xmlReadMemory(text.data(), static_cast<int>(text.size()), "zevodon.svg", nullptr, XML_PARSE_NONET);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (document == nullptr && errors.empty()) errors.emplace_back("no document");
  xmlFreeDoc(document);
  return errors;
}

// The source as a run serves it: through the renderer's budget pass, then into zevodon.svg with no
// padding, fitted.
struct Served {
  SvgTree source;
  std::string document;
};

Served served(std::string_view source) {
  auto tree = svg_input::parse(source, kLimit, testing::kPngProbe);
  if (!tree) {
    ADD_FAILURE() << tree.error().display();
    std::abort();
  }
  ZevodonConfig config;
  config.mode = ProcessingMode::Fit;
  auto markup = svg_markup::artwork(tree->text(), tree->width(), tree->height(), kLimit);
  EXPECT_TRUE(markup) << markup.error().display();
  std::string document = markup ? svg_output::document(config, *markup, tree->width(), tree->height()) : "";
  return {std::move(*tree), std::move(document)};
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Every hostile case carries "alert", "evil" or "javascript" in what must not survive, and the
// drawing named in `kept`.
TEST(SvgMarkup, HostileMarkupIsServedInert) {
  struct Case {
    std::string_view body;
    std::string_view kept;
  };
  const Case cases[] = {
      {R"d(<h:iframe xmlns:h="http://www.w3.org/1999/xhtml" src="javascript:alert(1)"/><rect width="5" height="5"/>)d",
       "<rect"},
      {R"d(<a><set attributeName="href" to="javascript:alert(1)"/><rect width="5" height="5"/></a>)d", "<rect"},
      {R"d(<a href="javascript:alert(1)"><animate attributeName="href" values="javascript:alert(2)"/><circle r="3"/></a>)d",
       "<circle"},
      {R"d(<a xlink:href="&#106;avascript:alert(1)"><rect width="5" height="5"/></a>)d", "<rect"},
      {R"d(<style>/* url('#x */ rect { fill: url(data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=#evil) } /* ' ) */</style>)d"
       R"d(<rect width="5" height="5"/>)d",
       "rect#tessel-drawing{"},
      {R"d(<style>@import url(https://evil.example/x.css); rect{fill:\75 rl(https://evil.example/p.svg#p)}</style>)d"
       R"d(<rect width="5" height="5" style="fill:red;background:url(https://evil.example/t.png)"/>)d",
       "fill:red;"},
      {R"d(<g xml:base="https://evil.example/"><image href="logo.png" width="5" height="5"/><rect width="5" height="5"/></g>)d",
       "<rect"},
      {R"d(<rect width="5" height="5" onclick="alert(1)" ONLOAD="alert(2)" onmouseover="alert(3)"/>)d", "<rect"},
      {R"d(<?xml-stylesheet type="text/css" href="https://evil.example/x.css"?><rect width="5" height="5"/>)d",
       "<rect"},
      {R"d(<x:wrapper xmlns:x="urn:example"><script>alert(1)</script><rect width="1" height="1"/></x:wrapper>)d"
       R"d(<circle r="3"/>)d",
       "<circle"},
      {R"d(<svg:script xmlns:svg="http://www.w3.org/2000/svg">alert(1)</svg:script><svg:rect)d"
       R"d( xmlns:svg="http://www.w3.org/2000/svg" width="5" height="5"/>)d",
       "<rect"},
      {R"d(<script xlink:href="data:text/javascript,alert(1)"/><foreignObject><div)d"
       R"d( xmlns="http://www.w3.org/1999/xhtml"><img src="x" onerror="alert(2)"/></div></foreignObject><rect width="5" height="5"/>)d",
       "<rect"},
      {R"d(<g xmlns:xlink="urn:not-xlink"><use xlink:href="https://evil.example/#a"/></g><rect width="5" height="5"/>)d",
       "<rect"},
      {R"d(<image href="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==" width="5" height="5"/><rect width="5" height="5"/>)d",
       "<rect"},
      {R"d(<handler type="application/ecmascript">alert(1)</handler><listener event="click" handler="#evil"/>)d"
       R"d(<animateTransform attributeName="transform" type="rotate" from="0" to="360" dur="1s"/><rect width="5" height="5"/>)d",
       "<rect"},
      {R"d(<filter id="f"><feImage href="https://evil.example/x.png"/></filter><rect width="5" height="5" filter="url(#f)"/>)d",
       "filter=\"url(#artwork-f)\""},
      // Whatever its type says, the renderer reads a style sheet as CSS, and so does a browser once the
      // type is gone.
      {R"d(<style type="text/ecmascript">rect{fill:#00f}</style><rect width="5" height="5" cursor="url(https://evil.example/c.cur), auto"/>)d",
       "<style>#tessel-drawing rect, rect#tessel-drawing{fill:#00f}</style>"},
  };
  for (const Case& c : cases) {
    const std::string source = testing::svg(c.body);
    SCOPED_TRACE(source);
    const std::string document = served(source).document;
    const std::string folded = lower(document);
    for (std::string_view gone : {"alert", "evil", "javascript", "xml:base", "<a ", "<a>"})
      EXPECT_EQ(folded.find(gone), std::string::npos) << gone << " in " << document;
    EXPECT_NE(document.find(c.kept), std::string::npos) << document;
    EXPECT_EQ(xml_errors(document), std::vector<std::string>{}) << document;
  }
}

// A drawing of w × h pixels, premultiplied, as the renderer draws it.
PremultipliedCanvas drawn(const SvgTree& tree, std::uint32_t width, std::uint32_t height) {
  auto canvas = tree.draw(width, height);
  EXPECT_TRUE(canvas) << canvas.error();
  return canvas ? *canvas : PremultipliedCanvas{};
}

// The largest difference of any channel of any pixel.
int largest_difference(const PremultipliedCanvas& a, const PremultipliedCanvas& b) {
  if (a.pixels.size() != b.pixels.size()) return 256;
  int largest = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8)
      largest = std::max(largest, std::abs(static_cast<int>((a.pixels[i] >> shift) & 0xFF) -
                                           static_cast<int>((b.pixels[i] >> shift) & 0xFF)));
  return largest;
}

std::string small_png_url() {
  Image image(4, 4, PixelLayout::Rgba8);
  auto samples = image.samples<std::uint8_t>();
  for (std::size_t i = 0; i < samples.size(); i += 4) {
    samples[i] = static_cast<std::uint8_t>(i * 15);
    samples[i + 1] = 0x80;
    samples[i + 2] = static_cast<std::uint8_t>(255 - i * 15);
    samples[i + 3] = 0xFF;
  }
  const auto png = png::encode(image);
  return data_url::encode("image/png", *png);
}

// Files as desktop editors and icon sets save them: their metadata goes, their drawing stays, and the
// served file draws what the source draws.
TEST(SvgMarkup, EditorFilesServeWellFormedAndDrawTheSame) {
  const std::string inner_document =
      R"d(<svg xmlns="http://www.w3.org/2000/svg" xmlns:x="urn:x" width="8" height="8" viewBox="0 0 4 4" x:note="n">)d"
      R"d(<x:meta/><circle cx="2" cy="2" r="2" fill="#e4572e"/></svg>)d";
  const std::string cases[] = {
      // A vector editor's own format: its namespaces, metadata, layers and a page in millimetres.
      R"d(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<!-- Created with a desktop editor -->
<svg width="20mm" height="20mm" viewBox="0 0 20 20" version="1.1" id="svg5"
   inkscape:version="1.2.2" sodipodi:docname="logo.svg"
   xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
   xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd"
   xmlns="http://www.w3.org/2000/svg" xmlns:svg="http://www.w3.org/2000/svg"
   xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:cc="http://creativecommons.org/ns#"
   xmlns:dc="http://purl.org/dc/elements/1.1/">
  <sodipodi:namedview id="namedview7" pagecolor="#ffffff" inkscape:zoom="4" inkscape:current-layer="layer1"/>
  <defs id="defs2"><linearGradient inkscape:collect="always" id="lg1" x1="0" y1="0" x2="1" y2="1">
    <stop style="stop-color:#2563eb;stop-opacity:1" offset="0" id="stop1"/>
    <stop style="stop-color:#7c3aed;stop-opacity:1" offset="1" id="stop2"/></linearGradient></defs>
  <metadata id="metadata1"><rdf:RDF><cc:Work rdf:about=""><dc:title>Logo</dc:title></cc:Work></rdf:RDF></metadata>
  <g inkscape:label="Layer 1" inkscape:groupmode="layer" id="layer1">
    <rect style="fill:url(#lg1);stroke:none" id="rect1" width="16" height="16" x="2" y="2" ry="3"/>
    <path style="fill:#ffffff" d="M 6,6 H 14 V 14 Z" id="path1" sodipodi:nodetypes="cccc"
       inkscape:connector-curvature="0"/>
    <svg:circle cx="10" cy="10" r="2" fill="#000"/>
  </g>
</svg>)d",
      // An illustration program's export: a DTD of entities, a switch around its private data, classes.
      R"d(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [
  <!ENTITY ns_extend "http://ns.adobe.com/Extensibility/1.0/">
  <!ENTITY ns_ai "http://ns.adobe.com/AdobeIllustrator/10.0/">
]>
<svg version="1.1" id="Layer_1" xmlns:x="&ns_extend;" xmlns:i="&ns_ai;" xmlns="http://www.w3.org/2000/svg"
   xmlns:xlink="http://www.w3.org/1999/xlink" x="0px" y="0px" width="40px" height="40px" viewBox="0 0 40 40"
   style="enable-background:new 0 0 40 40;" xml:space="preserve">
<style type="text/css">.st0{fill:#E4572E;}.st1{fill:none;stroke:#17BEBB;stroke-width:4;}</style>
<switch><foreignObject requiredExtensions="&ns_ai;" x="0" y="0" width="1" height="1">
<i:pgfRef xlink:href="#adobe_illustrator_pgf"></i:pgfRef></foreignObject>
<g i:extraneous="self"><circle class="st0" cx="20" cy="20" r="16"/><path class="st1" d="M10,20h20"/></g></switch>
<i:pgf id="adobe_illustrator_pgf"><![CDATA[eJzLSM3JyVcozy/KSQEAGgQEXQ==]]></i:pgf>
</svg>)d",
      // The same program writing its namespaces and styles as entities, and an element as one.
      R"d(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [
  <!ENTITY ns_svg "http://www.w3.org/2000/svg">
  <!ENTITY ns_xlink "http://www.w3.org/1999/xlink">
  <!ENTITY st0 "fill:#00B000;">
  <!ENTITY R '<rect x="2" y="2" width="8" height="8" style="&st0;"/>'>
]>
<svg xmlns="&ns_svg;" xmlns:xlink="&ns_xlink;" width="40px" height="40px" viewBox="0 0 40 40">
<circle style="&st0;" cx="20" cy="20" r="10"/>&R;</svg>)d",
      // An office suite's export: a DTD reference, a presentation namespace and its own elements
      // holding what is drawn.
      R"d(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">
<svg version="1.2" width="10mm" height="10mm" viewBox="0 0 1000 1000" preserveAspectRatio="xMidYMid"
   fill-rule="evenodd" stroke-width="28.222" stroke-linejoin="round" xmlns="http://www.w3.org/2000/svg"
   xmlns:ooo="http://xml.openoffice.org/svg/export" xmlns:xlink="http://www.w3.org/1999/xlink"
   xmlns:presentation="http://sun.com/xmlns/staroffice/presentation" xml:space="preserve">
 <defs class="ClipPathGroup"><clipPath id="presentation_clip_path" clipPathUnits="userSpaceOnUse">
  <rect x="0" y="0" width="1000" height="1000"/></clipPath></defs>
 <ooo:slide ooo:id="id1"><rect id="shape" x="100" y="100" width="400" height="800" fill="#e4572e"/></ooo:slide>
 <g class="SlideGroup" clip-path="url(#presentation_clip_path)"><use xlink:href="#shape"/>
  <g class="Page"><path fill="#17bebb" d="M 600,100 L 900,100 900,900 Z"/></g></g>
</svg>)d",
      // A plotting library's output: a style sheet typed as it pleases, clip paths, and a switch whose
      // first child is an element of no known kind.
      R"d(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<svg xmlns:xlink="http://www.w3.org/1999/xlink" width="32pt" height="32pt" viewBox="0 0 32 32"
   xmlns="http://www.w3.org/2000/svg" version="1.1">
 <metadata><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"/></metadata>
 <style type="text/plot">.line { stroke: #1f77b4; stroke-width: 3 }</style>
 <defs><clipPath id="p1"><rect x="2" y="2" width="28" height="28"/></clipPath></defs>
 <g id="figure_1"><path class="line" clip-path="url(#p1)" d="M 2 30 L 30 2" fill="none"/></g>
 <switch><plot-note/><rect width="32" height="32" fill="#f00"/></switch>
</svg>)d",
      // An icon set's stroke icon: presentation on the root.
      R"d(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none")d"
      R"d( stroke="#0b6e4f" stroke-width="2" stroke-linecap="round"><circle cx="12" cy="12" r="9"/><path d="M8 12h8"/></svg>)d",
      // Drawn at 24 units, declared at 48 pixels, with its origin off the corner; a link that styles
      // and moves what it holds.
      R"d(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="-12 -12 24 24">)d"
      R"d(<rect x="-10" y="-10" width="20" height="20" rx="4" fill="#7c3aed"/><a href="https://example.com/")d"
      R"d( fill="#fff" transform="translate(2 1)"><circle r="5"/></a></svg>)d",
      // Words set as separate spans, the space between them a text node of its own.
      testing::svg(
          R"d(<text x="1" y="7" font-size="4" xml:space="preserve"><tspan>Ab</tspan> <tspan>cd</tspan></text>)d"
          R"d(<text x="1" y="3" font-size="3"><a><tspan>e</tspan></a> <tspan>f</tspan></text>)d"),
      // Embedded images: a raster and a document with metadata of its own.
      testing::svg(fmt::format(R"d(<image href="{}" width="5" height="5" style="image-rendering:pixelated"/>)d"
                               R"d(<image xlink:href="{}" x="5" y="5" width="5" height="5"/>)d",
                               small_png_url(), data_url::encode("image/svg+xml", testing::bytes_of(inner_document)))),
  };
  for (const std::string& source : cases) {
    SCOPED_TRACE(source);
    const Served result = served(source);
    EXPECT_EQ(xml_errors(result.document), std::vector<std::string>{}) << result.document;
    for (std::string_view gone :
         {"inkscape", "sodipodi", "rdf:", "pgf", "foreignObject", "x:meta", "example.com", "DOCTYPE", "&ns_", "&st0"})
      EXPECT_EQ(result.document.find(gone), std::string::npos) << gone << " in " << result.document;
    const auto document = SvgTree::load(result.document);
    ASSERT_TRUE(document) << document.error();
    const PremultipliedCanvas want = drawn(result.source, 64, 64);
    EXPECT_LE(largest_difference(drawn(*document, 64, 64), want), 2);
    EXPECT_TRUE(std::ranges::any_of(want.pixels, [](std::uint32_t pixel) { return pixel != 0; }));
  }
}

// The artwork's style sheet styles the artwork and nothing around it: the background keeps its
// colour, the padding stays clear of what overflows the artwork's box, and the sheet still reaches the
// stand-in for the source's root.
TEST(SvgMarkup, StyleSheetsReachOnlyTheArtwork) {
  const std::string source = testing::svg(
      R"d(<style>rect{fill:#00ff00} g{filter:none !important} svg{overflow:visible} svg{fill:#ff00ff}</style>)d"
      R"d(<rect x="-20" y="-20" width="50" height="50"/><circle cx="5" cy="5" r="2"/>)d");
  const auto tree = svg_input::parse(source, kLimit, testing::kPngProbe);
  ASSERT_TRUE(tree) << tree.error().display();
  const auto markup = svg_markup::artwork(tree->text(), tree->width(), tree->height(), kLimit);
  ASSERT_TRUE(markup) << markup.error().display();
  ZevodonConfig config;
  config.padding = 0.2f;
  config.background = RgbColour{0x10, 0x20, 0x30};
  config.svg_output = true;
  config.svg_dark_brightness = 0.5f;
  const std::string document = svg_output::document(config, *markup, tree->width(), tree->height());
  EXPECT_EQ(xml_errors(document), std::vector<std::string>{}) << document;
  const auto served = SvgTree::load(document);
  ASSERT_TRUE(served) << served.error();
  const PremultipliedCanvas canvas = drawn(*served, 100, 100);
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) { return canvas.pixels[y * 100 + x]; };
  EXPECT_EQ(pixel(5, 5), 0xFF102030u) << "the padding shows the background";
  EXPECT_EQ(pixel(95, 50), 0xFF102030u);
  EXPECT_EQ(pixel(25, 25), 0xFF00FF00u) << "the sheet paints the artwork's rectangle";
  EXPECT_EQ(pixel(50, 50), 0xFFFF00FFu) << "the circle inherits the fill the sheet gives the root";
}

TEST(SvgMarkup, ExampleArtworkIsCopiedAsItStands) {
  constexpr std::string_view kSource =
      R"d(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="12" viewBox="0 0 12 12"><defs>)d"
      R"d(<linearGradient id="tile"><stop offset="0" stop-color="#2563eb"/></linearGradient></defs>)d"
      R"d(<rect x="1" y="1" width="10" height="10" rx="2" fill="url(#tile)"/><g fill="#ffffff"><rect x="3")d"
      R"d( y="3" width="2" height="2" opacity="0.75"/></g></svg>)d";
  EXPECT_EQ(svg_markup::artwork(kSource, 12, 12, kLimit),
            R"d(<defs><linearGradient id="artwork-tile"><stop offset="0" stop-color="#2563eb"/></linearGradient>)d"
            R"d(</defs><rect x="1" y="1" width="10" height="10" rx="2" fill="url(#artwork-tile)"/><g fill="#ffffff">)d"
            R"d(<rect x="3" y="3" width="2" height="2" opacity="0.75"/></g>)d");
}

TEST(SvgMarkup, RootMappingIsKeptInAWrapper) {
  const auto markup = svg_markup::artwork(
      R"d(<svg xmlns="http://www.w3.org/2000/svg" id="r" width="48" height="48" viewBox="0 0 24 24" fill="none"><path d="M0 0h1"/></svg>)d",
      48, 48, kLimit);
  EXPECT_EQ(markup, R"d(<svg width="100%" height="100%" id="artwork-r" viewBox="0 0 24 24" fill="none">)d"
                    R"d(<path d="M0 0h1"/></svg>)d");
}

// Each level of nesting grows an embedded document by a third once it is uncompressed, so served
// documents are held to a limit of their own.
TEST(SvgMarkup, EmbeddedDocumentsHaveALimit) {
  const auto tree = svg_input::parse(testing::nested_documents(6), kLimit, testing::kPngProbe);
  ASSERT_TRUE(tree) << tree.error().display();
  const auto fits = svg_markup::artwork(tree->text(), tree->width(), tree->height(), kLimit);
  ASSERT_TRUE(fits);
  EXPECT_EQ(xml_errors("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">" +
                       *fits + "</svg>"),
            std::vector<std::string>{});
  const auto refused = svg_markup::artwork(tree->text(), tree->width(), tree->height(), fits->size() / 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
}

}  // namespace
}  // namespace tessel::core

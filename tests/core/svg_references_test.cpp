/*
 * Checks how `svg_references::clean` rewrites SVG text: references into the document stay, those
 * that leave it are removed, and image references are put to a resolver the caller supplies.
 * `cleaned` wraps that call with a small resolver and folds a failure into the returned string, so
 * a test compares either result with one literal. The tables go from plain attributes to url() and
 * @import in styles, then to how the XML itself is read and written back.
 */
#include "svg/child_references.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::core {
namespace {

// Image references are offered to a resolver that keeps "data:keep" (as "data:kept") and drops the rest.
std::string cleaned(std::string_view text, std::vector<std::string>* offered = nullptr) {
  // What the resolver returns replaces the attribute's value; nullopt removes the attribute and
  // leaves its element in place.
  const auto result = svg_references::clean(text, [&](std::string_view href) -> std::optional<std::string> {
    // Recorded before the decision, so that dropped references are listed too.
    if (offered != nullptr) offered->emplace_back(href);
    if (href == "data:keep") return "data:kept";
    return std::nullopt;
  });
  return result ? *result : "error: " + result.error();
}

TEST(SvgReferences, KeepsOnlyReferencesIntoTheDocument) {
  // Elements and attributes are matched by local name: `s:image` and `any:href` count as an image
  // and its href though neither prefix is declared, while `xmlns:href` is a namespace declaration
  // and stays. A removed reference costs only its attribute, so a link keeps its children. The
  // feImage pointing at "#shape" survives although the resolver would have dropped it, which shows
  // it was not asked.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"~(<svg><use href="#a"/></svg>)~", R"~(<svg><use href="#a"/></svg>)~"},
      {R"~(<svg><use xlink:href="other.svg#a"/></svg>)~", "<svg><use/></svg>"},
      {R"~(<svg><use href="data:image/svg+xml,%3Csvg/%3E#a"/></svg>)~", "<svg><use/></svg>"},
      {R"~(<svg><linearGradient href="http://example.com/g.svg#g"/></svg>)~", "<svg><linearGradient/></svg>"},
      {R"~(<svg><a href="https://example.com/"><rect/></a></svg>)~", "<svg><a><rect/></a></svg>"},
      {R"~(<svg><xi:include href="data:text/plain,hi" parse="text"/></svg>)~",
       R"~(<svg><xi:include parse="text"/></svg>)~"},
      {R"~(<svg><image href="data:keep" x="1"/></svg>)~", R"~(<svg><image href="data:kept" x="1"/></svg>)~"},
      {R"~(<svg><image xlink:href="file:///etc/passwd"/></svg>)~", "<svg><image/></svg>"},
      {R"~(<svg><s:image any:href="data:keep"/></svg>)~", R"~(<svg><s:image any:href="data:kept"/></svg>)~"},
      {R"~(<svg><filter><feImage href="#shape"/></filter></svg>)~",
       R"~(<svg><filter><feImage href="#shape"/></filter></svg>)~"},
      {R"~(<svg xmlns:href="urn:x"/>)~", R"~(<svg xmlns:href="urn:x"/>)~"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(cleaned(text), want);
  }
}

TEST(SvgReferences, OffersEachImageReferenceUnchanged) {
  std::vector<std::string> offered;
  cleaned(
      R"~(<svg><image href=" data:keep "/><feImage xlink:href="a.png"/><image href="#i"/><use href="b.svg"/></svg>)~",
      &offered);
  // The spaces around "data:keep" reach the resolver untrimmed. "#i" is missing because it points
  // into the document, and "b.svg" because `use` is not an image element.
  EXPECT_EQ(offered, (std::vector<std::string>{" data:keep ", "a.png"}));
}

// A url() that leaves the document becomes "none" and the rest of the value stays, as in "none
// red"; one left unclosed runs to the end of the value. An @import goes entirely, up to and
// including its semicolon.
TEST(SvgReferences, StyleSheetsLoseReferencesThatLeaveTheDocument) {
  // CSS escapes are decoded before names are compared: \72 is "r", \69 is "i" and \75 is "u", so
  // `u\72l(` is still url(. Text of a style element is joined across CDATA sections and child
  // elements first, otherwise "u" and "rl(" would pass as separate pieces. Values with nothing to
  // replace keep their backslashes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"~(<svg><rect fill="url(#g)"/></svg>)~", R"~(<svg><rect fill="url(#g)"/></svg>)~"},
      {R"~(<svg><rect fill="url(other.svg#g) red"/></svg>)~", R"~(<svg><rect fill="none red"/></svg>)~"},
      {R"~(<svg><rect style="fill:URL( 'data:image/svg+xml,x' );stroke:url(&quot;#s&quot;)"/></svg>)~",
       R"~(<svg><rect style="fill:none;stroke:url(&quot;#s&quot;)"/></svg>)~"},
      {R"~(<svg><rect mask="url(http://x/m.svg#m"/></svg>)~", R"~(<svg><rect mask="none"/></svg>)~"},
      {"<svg><style>@import url(x.css);\nrect{fill:url(#g)}</style></svg>",
       "<svg><style>\nrect{fill:url(#g)}</style></svg>"},
      {R"~(<svg><style>@IMPORT "data:text/css,x"; a{}</style></svg>)~", "<svg><style> a{}</style></svg>"},
      {"<svg><style>a{fill:u<![CDATA[rl(x.svg#g)}]]></style></svg>", "<svg><style>a{fill:none}</style></svg>"},
      {"<svg><style>a{fill:u<b/>rl(x.svg#g)}</style></svg>", "<svg><style>a{fill:none}</style></svg>"},
      {R"~(<svg><style>a{fill:u\72l(x.svg#g)}</style><rect/></svg>)~", "<svg><style>a{fill:none}</style><rect/></svg>"},
      {R"~(<svg><style>@\69mport "x.css";b{}</style></svg>)~", "<svg><style>b{}</style></svg>"},
      {R"~(<svg><rect fill="\75 rl(x.svg#g)" x="1"/></svg>)~", R"~(<svg><rect fill="none" x="1"/></svg>)~"},
      // A comment or a string that holds "url(" hides nothing from the tokens that follow it.
      {"<svg><style>/* url('#x */ rect { fill: url(data:image/svg+xml;base64,PHN2Zy8+#p) } /* ' ) */</style></svg>",
       "<svg><style>/* url('#x */ rect { fill: none } /* ' ) */</style></svg>"},
      {R"~(<svg><rect style="font-family:'url(#a'; fill:url(x.svg#p)"/></svg>)~",
       R"~(<svg><rect style="font-family:'url(#a'; fill:none"/></svg>)~"},
      {R"~(<svg><text font-family="A\ B">a\b</text></svg>)~", R"~(<svg><text font-family="A\ B">a\b</text></svg>)~"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(cleaned(text), want);
  }
}

TEST(SvgReferences, ReadsXmlWithoutItsDtd) {
  // An entity declared in the DTD is not expanded: `&a;` comes out as the literal text `&amp;a;`.
  // The doctype, processing instructions and comments are dropped, but the space between two
  // tspans is kept, since it is part of the text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"~(<!DOCTYPE svg [<!ENTITY a "expanded">]><svg><text>&a; &lt;&#65;</text></svg>)~",
       "<svg><text>&amp;a; &lt;A</text></svg>"},
      {R"~(<!DOCTYPE svg SYSTEM "file:///etc/passwd"><svg/>)~", "<svg/>"},
      {R"~(<?xml version="1.0"?><?xml-stylesheet href="x.css"?><svg><!-- note --></svg>)~", "<svg/>"},
      {"<svg><text><tspan>a</tspan> <tspan>b</tspan></text></svg>",
       "<svg><text><tspan>a</tspan> <tspan>b</tspan></text></svg>"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(cleaned(text), want);
  }
  // Only the start of the message is compared, so the byte position is left open.
  EXPECT_TRUE(cleaned("<svg><g></svg>").starts_with("error: Start-end tags mismatch at byte "));
}

}  // namespace
}  // namespace tessel::core

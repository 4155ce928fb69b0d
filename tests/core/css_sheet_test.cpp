#include "svg/child_css_sheet.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel::core::css {
namespace {

using Case = std::pair<std::string_view, std::string_view>;

// Renames the ids "a" and "g" as the served document does, and keeps every other id.
std::string served_with_known_ids(std::string_view css) {
  return served(css, [](std::string_view id) {
    return id == "a" || id == "g" || id == "x y" ? "artwork-" + std::string(id) : std::string(id);
  });
}

TEST(CssSheet, RendererGetsOnlyInternalUrls) {
  const Case cases[] = {
      {"rect{fill:url(#g)}", "rect{fill:url(#g)}"},
      {"fill: url(other.svg#g) red", "fill: none red"},
      {"fill:URL( 'data:image/svg+xml,x' );stroke:url(\"#s\")", "fill:none;stroke:url(\"#s\")"},
      {"@import url(x.css);\nrect{fill:url(#g)}", "\nrect{fill:url(#g)}"},
      {"@IMPORT \"data:text/css,x\"; a{}", " a{}"},
      {"@media print { @import 'x.css'; } a{}", "@media print {  } a{}"},
      {"@\\69mport \"x.css\";b{}", "b{}"},
      {"a{fill:\\75 rl(x.svg#g)}", "a{fill:none}"},
      {"a{fill:url(x y)}", "a{fill:none}"},
      {"a{fill:url(http://x/p", "a{fill:none"},
      {"a{fill:src(\"x.svg#p\")}", "a{fill:none}"},
      {"a{b:image-set(\"x.png\" 1x, url(y.png) 2x)}", "a{b:image-set(none 1x, none 2x)}"},
      // Comments and strings are tokens: a "url(" inside one neither hides nor reveals anything.
      {"/* url('#x */ rect { fill: url(data:image/svg+xml;base64,PHN2Zy8+#p) } /* ' ) */",
       "/* url('#x */ rect { fill: none } /* ' ) */"},
      {"a{font-family:'url(x)'}", "a{font-family:'url(x)'}"},
      {"a{fill:red}", "a{fill:red}"},
      // The keyword never runs into its neighbours, and every string of an @import prelude is a URL.
      {"a{b:url(x)y;c:image-set(x'p.png'y)}", "a{b:none y;c:image-set(x none y)}"},
      {"x @import 'a' u 'b'", "x @import none u none"},
  };
  for (const auto& [css, want] : cases) {
    SCOPED_TRACE(css);
    EXPECT_EQ(internal_only(css), want);
  }
}

TEST(CssSheet, TellsOutsideUrls) {
  const std::pair<std::string_view, bool> cases[] = {
      {"url(#a)", false},
      {"url('#a') red", false},
      {"red", false},
      {"url(a)", true},
      {"URL(\"//x\")", true},
      {"\\75 rl(a)", true},
      {"url(#a b)", true},
      {"src('#a')", false},
      {"image('x.png')", true},
      {"'url(x)'", false},
      {"/* url(x) */", false},
      {"@import 'x.css'", true},
      // A custom property's string is no URL until an image function takes it, where it cannot be judged.
      {"--u:'//x'", false},
      {"image-set(var(--u) 1x)", true},
  };
  for (const auto& [css, want] : cases) {
    SCOPED_TRACE(css);
    EXPECT_EQ(has_outside_url(css), want);
  }
}

TEST(CssSheet, ServedSheetsDropWhatReachesOutside) {
  const Case cases[] = {
      {"rect{fill:url(#g)}", "rect{fill:url(#artwork-g)}"},
      {"rect{fill:url('#g');stroke:url( \"#h\" )}", "rect{fill:url('#artwork-g');stroke:url( \"#h\" )}"},
      {"#a{fill:red} #b{fill:blue} .c #a{}", "#artwork-a{fill:red} #b{fill:blue} .c #artwork-a{}"},
      {"rect{fill:#a}", "rect{fill:#a}"},
      {"@import url(x.css); a{}", " a{}"},
      {"a{fill:red;background:url(https://x/t.png)}", "a{fill:red;}"},
      {"a{fill:url(#a)} b{fill:url(data:image/png;base64,AA)}", "a{fill:url(#artwork-a)} b{}"},
      {"@font-face{font-family:X;src:url(https://x/f.woff)}", "@font-face{font-family:X;}"},
      {"a, b[c=url(http://x)] {fill:red} d{}", " d{}"},
      {"@media (prefers-color-scheme: dark) { #a { fill: url('#g') } }",
       "@media (prefers-color-scheme: dark) { #artwork-a { fill: url('#artwork-g') } }"},
      {"@media print { @import 'x.css'; a{} }", "@media print {  a{} }"},
      {"a{b:image-set(\"x.png\" 1x)}", "a{}"},
      {"/* url('#x */ rect { fill: url(data:image/svg+xml;base64,PHN2Zy8+#p) } /* ' ) */",
       "/* url('#x */ rect { } /* ' ) */"},
      {"a{fill:\\75 rl(http://x)}", "a{}"},
      {"@\\69mport \"x.css\";", ""},
      {"a{fill:url(http://x)", "a{"},
      {"a{fill:url(x y)}", "a{}"},
      {"a{fill:url(#x\\20y)}", "a{fill:url(#artwork-x\\20 y)}"},
      {"#\\61 {}", "#artwork-a{}"},
      // A value substituted into an image function could be any URL: a custom property's string, an
      // attribute, the environment, a function of the sheet's own. The declaration goes; the string alone
      // names nothing.
      {"a{--u:\"https://x/t.png\";background:image-set(var(--u) 1x)}", "a{--u:\"https://x/t.png\";}"},
      {"a{mask:-webkit-image-set(env(u) 1x);b:image(attr(d));c:cross-fade(--f(), if(x:y))}", "a{}"},
      {"a{b:var(--u)}", "a{b:var(--u)}"},
      // A style attribute is a list of declarations.
      {"fill:url(#a);stroke:url(x)", "fill:url(#artwork-a);"},
      {"fill:url(#a)", "fill:url(#artwork-a)"},
      {"--u:'//x/t.png';mask-image:image-set(var(--u) 1x)", "--u:'//x/t.png';"},
  };
  for (const auto& [css, want] : cases) {
    SCOPED_TRACE(css);
    EXPECT_EQ(served_with_known_ids(css), want);
  }
}

// Held to the element standing for the source's root, a sheet styles nothing around it, and its rules
// keep their order: every selector gains one id.
TEST(CssSheet, ScopedSheetsMatchOnlyTheirDrawing) {
  const IdRenamer renamer = [](std::string_view id) { return "artwork-" + std::string(id); };
  const Case cases[] = {
      {"rect{fill:lime}", "#s rect, rect#s{fill:lime}"},
      {"svg > g .a , :root{}", "#s svg > g .a, svg#s > g .a, #s :root, #s[id=\"s\"]{}"},
      {"*{}#a.b:hover{}", "#s *, *#s{}#s #artwork-a.b:hover, #s#artwork-a.b:hover{}"},
      {"svg|rect:not(.a, .b){}", "#s svg|rect:not(.a, .b), svg|rect#s:not(.a, .b){}"},
      {"@media print{g{filter:none !important}}", "@media print{#s g, g#s{filter:none !important}}"},
      {"@scope (:root) {rect{fill:lime}}", "@scope (:root) {#s rect, rect#s{fill:lime}}"},
      // Keyframe selectors and nested rules are no document selectors of their own.
      {"@keyframes k{from{opacity:0}}", "@keyframes k{from{opacity:0}}"},
      {"a{fill:red;b{fill:blue}}", "#s a, a#s{fill:red;b{fill:blue}}"},
      {"@font-face{font-family:X}", "@font-face{font-family:X}"},
  };
  for (const auto& [css, want] : cases) {
    SCOPED_TRACE(css);
    EXPECT_EQ(served(css, renamer, "s"), want);
  }
}

// Deep nesting and long lists cost time in proportion to the text, and no stack.
TEST(CssSheet, NestingCostsNoStack) {
  const std::string deep = std::string(200'000, '{') + "fill:url(http://x)" + std::string(200'000, '}');
  EXPECT_EQ(served_with_known_ids(deep).find("url("), std::string::npos);
  EXPECT_EQ(internal_only(deep).find("url("), std::string::npos);
  std::string wide;
  for (int i = 0; i < 50'000; ++i) wide += "a{fill:url(#a);stroke:url(x)}";
  EXPECT_EQ(served_with_known_ids(wide).find("url(x)"), std::string::npos);
  const std::string functions = std::string(100'000, '(') + "image-set('x')" + std::string(100'000, ')');
  EXPECT_TRUE(has_outside_url("a{b:" + functions + "}"));
}

}  // namespace
}  // namespace tessel::core::css

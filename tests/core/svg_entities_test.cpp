/*
 * Runs `expand` on small documents and checks the returned text, the error message and the
 * reported use. An `Allowance` caps the bytes and references one call may spend; `outcome` folds
 * success and failure into one string, so each table needs a single comparison. The first test
 * pins how references turn into text, the second where expansion must give up, the third what
 * counts as use.
 */
#include "svg/child_entities.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace tessel::core::xml_entities {
namespace {

// 1,048,576 bytes and ten thousand references, far more than any case in the first table spends,
// so a mismatch there comes from the expansion rules and not from a limit.
constexpr Allowance kRoomy{.bytes = 1 << 20, .references = 10'000};

// The expanded text, or "error: {message}".
std::string outcome(std::string_view text, Allowance allowance = kRoomy) {
  const auto expanded = expand(text, allowance);
  return expanded ? expanded->text : "error: " + expanded.error();
}

// The whole DOCTYPE goes but the line breaks around it stay, which is why the first result has two
// in a row. Replacement text is parsed again in content, so a decoded `&#60;` can open a tag
// there; in an attribute value the same character comes out as `&lt;`.
TEST(XmlEntities, ExpandAsXmlDefinesThem) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view want;
  };
  // In the case with parameter entities, `a` is declared only inside the literal of `%p`, so `&a;`
  // counts as undeclared and stays. The `]>` inside the comment, the ATTLIST default and the
  // instruction must not end the subset, or `b` would be lost.
  const Case cases[] = {
      {"namespaces and styles as an illustration program writes them",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
       "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
       "\t<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n\t<!ENTITY st0 \"fill:#00B000;\">\n]>\n"
       "<svg xmlns=\"&ns_svg;\"><rect style=\"&st0;\"/></svg>",
       "<?xml version=\"1.0\"?>\n\n<svg xmlns=\"http://www.w3.org/2000/svg\"><rect style=\"fill:#00B000;\"/></svg>"},
      {"an element", "<!DOCTYPE svg [<!ENTITY R '<rect width=\"1\"/>'>]><svg>&R;&R;</svg>",
       "<svg><rect width=\"1\"/><rect width=\"1\"/></svg>"},
      {"references inside a replacement, in content and in the attributes it holds",
       "<!DOCTYPE s [<!ENTITY a \"x&b;y\"><!ENTITY b \"Z\"><!ENTITY g '<g id=\"&b;\">&b;</g>'>]><s>&a;&g;</s>",
       "<s>xZy<g id=\"Z\">Z</g></s>"},
      {"quotes and a less-than sign from an attribute's entity stay data",
       "<!DOCTYPE s [<!ENTITY q 'a\"b&#39;c&#60;'>]><s t=\"&q;\" u='&q;'/>",
       "<s t=\"a&quot;b&apos;c&lt;\" u='a&quot;b&apos;c&lt;'/>"},
      {"character references are decoded when the entity is declared",
       "<!DOCTYPE s [<!ENTITY c \"&#60;g/&#x3E;&#233;\">]><s>&c;</s>", "<s><g/>\xC3\xA9</s>"},
      {"the first declaration counts", "<!DOCTYPE s [<!ENTITY a \"1\"><!ENTITY a \"2\">]><s>&a;</s>", "<s>1</s>"},
      {"predefined, undeclared and character references are left to the parser",
       "<!DOCTYPE s [<!ENTITY a \"1\">]><s t=\"&amp;&other;\">&lt;&#65;&other;&a</s>",
       "<s t=\"&amp;&other;\">&lt;&#65;&other;&a</s>"},
      {"comments, character data and instructions are copied as they are",
       "<!DOCTYPE s [<!ENTITY a \"1\">]><s><!-- &a; --><![CDATA[&a;]]><?pi &a;?>&a;</s>",
       "<s><!-- &a; --><![CDATA[&a;]]><?pi &a;?>1</s>"},
      {"external entities are never read",
       "<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\"><!ENTITY y PUBLIC \"-//x\" \"http://example.com/y\">]>"
       "<s t=\"&x;\">&x;&y;</s>",
       "<s t=\"\"></s>"},
      {"parameter entities, other declarations and comments in the subset are passed over",
       "<!DOCTYPE s [<!ENTITY % p \"<!ENTITY a 'no'>\"> %p; <!-- ]> --><!ATTLIST s t CDATA \"]>\"><?pi ]>?>"
       "<!ENTITY b \"yes\">]><s>&a;&b;</s>",
       "<s>&a;yes</s>"},
      {"a document without a document type declaration is unchanged", "<s>&a;&amp;</s>", "<s>&a;&amp;</s>"},
      {"a declaration without a subset goes", "<!DOCTYPE svg SYSTEM \"svg.dtd\"><svg/>", "<svg/>"},
  };
  // EXPECT, not ASSERT, lets the remaining cases run after a failure; the name tells which one
  // broke.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.name;
}

TEST(XmlEntities, StopAtTheirLimitOrACycle) {
  // Ten levels of ten references: 10^10 bytes if it were let through.
  std::string laughs = "<!DOCTYPE s [<!ENTITY l0 \"lol\">";
  // Each pass declares one entity as ten references to the level below: l1 stands for 30 bytes, l2
  // for 300, l9 for 3 x 10^9.
  for (int level = 1; level < 10; ++level) {
    laughs += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) laughs += "&l" + std::to_string(level - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><s>&l9;</s>";
  // The same with empty leaves: no byte is produced, so only the count of references stops it.
  std::string empties = laughs;
  // The search includes the quotes, so it hits the one literal of l0; five characters become two.
  empties.replace(empties.find("\"lol\""), 5, "\"\"");

  // A chain of entities, each naming the next.
  const auto chain = [](int length) {
    // Declares e0 to e{length}, that is length + 1 entities, so `chain(63)` nests 64 deep and
    // `chain(64)` 65.
    std::string text = "<!DOCTYPE s [";
    for (int i = 0; i < length; ++i) text += fmt::format("<!ENTITY e{} \"&e{};\">", i, i + 1);
    return text + fmt::format("<!ENTITY e{} \"end\">]><s>&e0;</s>", length);
  };
  struct Case {
    std::string_view name;
    std::string text;
    Allowance allowance;
    std::string_view want;
  };
  // Two uses of a two-byte entity cost 4 bytes and 2 references. An allowance of exactly {4, 2}
  // passes, and lowering either number by one fails, so both limits are inclusive and checked
  // separately. The broken character reference is in an entity the document never uses, so the
  // declaration alone must fail.
  const Case cases[] = {
      {"bytes", laughs, kRoomy, "error: XML entities expand beyond the limit"},
      {"references", empties, kRoomy, "error: XML entities expand beyond the limit"},
      {"exactly the allowance", "<!DOCTYPE s [<!ENTITY a \"12\">]><s>&a;&a;</s>", {4, 2}, "<s>1212</s>"},
      {"one byte over",
       "<!DOCTYPE s [<!ENTITY a \"12\">]><s>&a;&a;</s>",
       {3, 2},
       "error: XML entities expand beyond the limit"},
      {"one reference over",
       "<!DOCTYPE s [<!ENTITY a \"12\">]><s>&a;&a;</s>",
       {4, 1},
       "error: XML entities expand beyond the limit"},
      {"a cycle", "<!DOCTYPE s [<!ENTITY a \"&b;\"><!ENTITY b \"x&a;\">]><s t=\"&a;\"/>", kRoomy,
       "error: XML entity a refers to itself"},
      {"64 levels deep", chain(63), kRoomy, "<s>end</s>"},
      {"65 levels deep", chain(64), kRoomy, "error: XML entities nest too deeply"},
      {"a chain as long as a stack could not hold", chain(200'000), kRoomy, "error: XML entities nest too deeply"},
      {"an unfinished subset", "<!DOCTYPE s [<!ENTITY a \"1\"><s/>", kRoomy,
       "error: Error parsing document type declaration"},
      {"an unfinished literal", "<!DOCTYPE s [<!ENTITY a \"1>]><s/>", kRoomy,
       "error: Error parsing document type declaration"},
      {"a broken character reference", "<!DOCTYPE s [<!ENTITY a \"&#xD800;\">]><s/>", kRoomy,
       "error: Error parsing document type declaration"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text, c.allowance), c.want) << c.name;
}

TEST(XmlEntities, ReportWhatTheyUsed) {
  // One reference to `b` plus the two to `a` inside it make 3. Bytes count the final text only, 2
  // x 2 = 4, not the replacement text of `b` that was read on the way.
  const auto expanded = expand("<!DOCTYPE s [<!ENTITY a \"12\"><!ENTITY b \"&a;&a;\">]><s>&b;</s>", kRoomy);
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_EQ(expanded->used.bytes, 4u);
  EXPECT_EQ(expanded->used.references, 3u);
}

}  // namespace
}  // namespace tessel::core::xml_entities

// page_template.h: filling a page kept as a file of its own (so that it can be opened and edited in a
// browser) with the parts that only the program knows.
//
// Its markers are HTML comments, which a browser shows as nothing:
//   <!--slot:NAME-->                    is replaced by the text of the slot NAME;
//   <!--if:NAME--> ... <!--end:NAME-->  is kept, without its markers, when the block NAME is shown,
//                                       and dropped with everything inside it otherwise.
// Blocks do not nest. NAME is made of lower-case ASCII letters, digits and "-". Other comments are
// copied as they are.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace tessel::core::page_template {

struct Slot {
  std::string_view name;
  std::string_view text;  // put in as it is: escaping is the caller's
};

struct Block {
  std::string_view name;
  bool shown = false;
};

// The page with every marker resolved. The page and the code that fills it are written apart, so
// any disagreement between them throws std::logic_error rather than writing a page with a hole in
// it: a slot or block the page does not mark exactly once, a marker that none of them fills, a
// malformed marker, or a block that is not closed by its own end marker.
std::string fill(std::string_view page, std::span<const Slot> slots, std::span<const Block> blocks = {});

}  // namespace tessel::core::page_template

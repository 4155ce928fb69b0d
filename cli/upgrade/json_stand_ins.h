// json_stand_ins.h: JSON that the library refuses although the grammar allows it, made readable:
// numbers beyond the range of a double, and escapes that name half of a surrogate pair.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::cli::json_stand_ins {

struct Prepared {
  // The text with every number too large for a double replaced by a zero written in as many
  // characters, and every escape of a lone surrogate by "\uFFFD": the library reads it, and the
  // positions in its messages hold. A text with neither is left exactly as it was.
  std::string text;
  // Each number as written, in order; the library reports them in the same order.
  std::vector<std::string> numbers;
  // Each string, member names included, in order: its exact text when an escape in it named a lone
  // surrogate, otherwise nothing (the library's own reading is exact). A lone surrogate is written
  // in three bytes the way UTF-8 would write it if it allowed one, so such a text is not UTF-8.
  std::vector<std::optional<std::string>> strings;
};

Prepared prepare(std::string_view text);

}  // namespace tessel::cli::json_stand_ins

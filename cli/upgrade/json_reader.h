// json_reader.h: one JSON document read strictly, with a say over repeated members. What nobody
// reads is held to the grammar alone: a number of any size, a string with any escape.
#pragma once
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "chained_error.h"

namespace tessel::cli::json_reader {

// One value of the document. An array keeps only its kind: nothing reads inside one.
struct Value {
  enum class Kind { Null, Boolean, Number, String, Object, Array };
  Kind kind = Kind::Null;
  // A number as written, never converted; a string's exact text, where an escape that names a lone
  // surrogate leaves it short of UTF-8 (see `string_member`).
  std::string text;
  std::map<std::string, Value, std::less<>> members;
};

// Decides whether a repeated member is an error; `path` holds the member names that lead from the
// root to the object in question (empty for the root object). A repeat that is allowed replaces the
// earlier value.
using RepeatRule = bool (*)(std::span<const std::string> path, std::string_view key);

// The whole text must be one JSON value, with nothing but space, tab, line feed and carriage
// return around it. The error texts are the reader's own descriptions.
std::expected<Value, Error> read(std::string_view text, RepeatRule repeat_is_error);

// The document as an object, or the reader's description of what it is instead.
std::expected<void, Error> expect_object(const Value& document);
// The text of member `name` of `object`, or a description of why there is none: the member is
// missing, not a string, or a string that is not Unicode text.
std::expected<std::string, Error> string_member(const Value& object, std::string_view name);

}  // namespace tessel::cli::json_reader

// json_reader.h: one JSON document read strictly, with a say over repeated members.
#pragma once
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "chained_error.h"

namespace tessel::cli::json_reader {

// Decides whether a repeated member is an error; `path` holds the member names that lead from the
// root to the object in question (empty for the root object). A repeat that is allowed replaces the
// earlier value.
using RepeatRule = bool (*)(std::span<const std::string> path, std::string_view key);

// The whole text must be one JSON value, with nothing but space, tab, line feed and carriage
// return around it. The error texts are the reader's own descriptions.
std::expected<nlohmann::json, Error> read(std::string_view text, RepeatRule repeat_is_error);

// The document as an object, or the reader's description of what it is instead.
std::expected<void, Error> expect_object(const nlohmann::json& document);
// The string value of member `name` of `object`, or a description of why there is none.
std::expected<std::string, Error> string_member(const nlohmann::json& object, std::string_view name);

}  // namespace tessel::cli::json_reader

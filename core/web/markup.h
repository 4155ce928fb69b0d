// markup.h: text made safe to insert into the HTML and XML documents the bundle carries.
#pragma once
#include <string>
#include <string_view>

namespace tessel::core {

// The text with & < > " ' replaced by their character references, so that it is safe inside
// element content and quoted attribute values of HTML and XML.
std::string escape_markup(std::string_view text);

}  // namespace tessel::core

// asset_path.h: how the web documents write the bundle's file names into URLs. The URL of a file
// under the public path is ZevodonConfig::asset_url, defined beside this.
#pragma once
#include <string>
#include <string_view>

namespace tessel::core {

// Every byte except ASCII letters, digits and - . _ ~ as "%" and two upper-case hexadecimal digits,
// "/" and each byte of a multi-byte character included.
std::string encode_segment(std::string_view text);

}  // namespace tessel::core

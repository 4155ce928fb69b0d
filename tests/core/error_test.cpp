/*
 * Builds ZevodonError values through their factories and compares the display text, the optional
 * cause and the debug form with exact strings, so a change of wording, order or quoting fails
 * here. A wrapped system error code supplies the text after the prefix, and the same text comes
 * back alone as the cause.
 */
#include "error.h"

#include <gtest/gtest.h>

namespace tessel::core {
namespace {

TEST(ZevodonError, DisplayTextPerKind) {
  struct Case {
    ZevodonError error;
    std::string_view want;
  };
  // The size error takes the minimum side, then the actual width and height: {16, 10, 12} prints
  // the minimum twice, as 16x16, followed by 10x12.
  const Case cases[] = {
      {ZevodonError::image("bad CRC"), "Image processing error: bad CRC"},
      {ZevodonError::ico("too many entries"), "ICO format error: too many entries"},
      {ZevodonError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "I/O error: No such file or directory"},
      {ZevodonError::serialization("bad utf-8"), "Serialization error: bad utf-8"},
      {ZevodonError::invalid_input("x"), "Invalid image file: x"},
      {ZevodonError::invalid_option("Padding must be from 0 to 40 percent"),
       "Invalid option: Padding must be from 0 to 40 percent"},
      {ZevodonError::image_too_small({16, 10, 12}), "Image too small: minimum size is 16x16, got 10x12"},
      {ZevodonError::output_directory("x"), "Output directory error: x"},
      {ZevodonError::permissions("x"), "Insufficient permissions: x"},
      {ZevodonError::file_exists("x"), "File already exists: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.error.display(), c.want);
  }
}

TEST(ZevodonError, OnlyWrappedErrorsHaveACause) {
  auto io = ZevodonError::io(std::make_error_code(std::errc::permission_denied));
  ASSERT_TRUE(io.cause());
  EXPECT_EQ(*io.cause(), "Permission denied");
  EXPECT_EQ(io.io_code(), std::make_error_code(std::errc::permission_denied));
  EXPECT_FALSE(ZevodonError::invalid_input("missing").cause());
  EXPECT_FALSE(ZevodonError::image_too_small({16, 1, 1}).cause());
}

TEST(ZevodonError, DebugFormNamesTheKind) {
  EXPECT_EQ(ZevodonError::image_too_small({16, 10, 12}).debug(),
            "ImageTooSmall { min_size: 16, actual_width: 10, actual_height: 12 }");
  // Quotes inside the message must come out escaped, so that the end of the quoted text stays
  // unambiguous.
  EXPECT_EQ(ZevodonError::invalid_option("a \"b\"").debug(), "InvalidOption(\"a \\\"b\\\"\")");
}

}  // namespace
}  // namespace tessel::core

/*
 * Checks data URLs in both directions. The first test decodes a table of URLs through read, which
 * flattens the result to one string for comparison; the second encodes payloads and decodes them
 * again, so the two functions are held to each other as well as to a fixed example.
 */
#include "input/data_url.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel::core {
namespace {

// "{mime} {payload}" or "none".
std::string read(std::string_view url) {
  const auto decoded = data_url::decode(url);
  if (!decoded) return "none";
  // A decoded result has a space after the type, so it can not be mistaken for "none".
  return decoded->mime + " " + std::string(decoded->payload.begin(), decoded->payload.end());
}

TEST(DataUrl, DecodesAsUrlParsersDo) {
  // The \x01 stands in a literal of its own, because a hex escape would swallow the "da" of
  // "data".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"data:image/svg+xml;base64,PHN2Zy8+", "image/svg+xml <svg/>"},
      {"DATA:Image/SVG+XML;charset=utf-8;BASE64,PHN2Zy8+", "image/svg+xml <svg/>"},
      {"data:image/png;base64 ,PHN2Zy8+", "image/png <svg/>"},
      {"data:image/png; base64,PHN2Zy8+", "image/png <svg/>"},
      {"data:text/plain;base64,PHN2Zy8", "text/plain <svg/"},
      {"data:text/plain;base64,PHN2 Zy8\n+", "text/plain <svg/>"},
      {"data:;base64,PHN2Zy8+", "text/plain <svg/>"},
      {"data:,a%20b%2", "text/plain a b%2"},
      {"data:image/svg+xml,%3Csvg/%3E#fragment", "image/svg+xml <svg/>"},
      {"  \x01"
       "data:image/png,x\t ",
       "image/png x"},
      {"da\nta:ima\tge/png,x", "image/png x"},
      {"data:not a type,x", "text/plain x"},
      {"data:image/,x", "text/plain x"},
      {"data:;charset=utf-8,x", "text/plain x"},
      {"data:image/png;base64,PHN2Zy8+=", "none"},
      {"data:image/png;base64,P", "none"},
      {"data:image/png;base64,PH@2", "none"},
      {"data:image/png;base64", "none"},
      {"image/png;base64,PHN2Zy8+", "none"},
      {"#data:,x", "none"},
      {"http://example.com/a.png", "none"},
  };
  for (const auto& [url, want] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(read(url), want);
  }
}

TEST(DataUrl, EncodesPaddedBase64ThatDecodesBack) {
  // Lengths 0 to 3 meet every amount of padding; the explicit 5 keeps the string from ending at
  // its NUL.
  const std::string payloads[] = {"", "a", "ab", "abc", std::string("\0\xFF\x80 \n", 5)};
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload.size());
    const std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    const std::string url = data_url::encode("image/png", bytes);
    EXPECT_TRUE(url.starts_with("data:image/png;base64,"));
    // 22 is the length of the prefix checked above, so this measures the base64 text alone.
    EXPECT_EQ((url.size() - 22) % 4, 0u);
    const auto decoded = data_url::decode(url);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->payload, bytes);
  }
  EXPECT_EQ(data_url::encode("text/plain", std::vector<std::uint8_t>{'h', 'i'}), "data:text/plain;base64,aGk=");
}

}  // namespace
}  // namespace tessel::core

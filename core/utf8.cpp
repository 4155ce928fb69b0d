/*
 * Walks text one UTF-8 sequence at a time. sequence_at judges the bytes at an offset and tells
 * is_valid and lossy how far to advance; as that is at least one byte, both loops end.
 */
#include "utf8.h"

namespace tessel::core::utf8 {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// How many bytes from `at` belong to one character: its full length when the sequence is valid,
// else the length of its maximal invalid subpart (at least 1).
struct Sequence {
  std::size_t length = 0;
  bool valid = false;
};

Sequence sequence_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  // Some leads narrow the range of the second byte alone; later bytes use the full 0x80 to 0xBF.
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // overlong
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // overlong
    if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
  } else {
    // A stray continuation byte, 0xC0, 0xC1 or anything above 0xF4 cannot start a character.
    return {1, false};
  }
  std::size_t valid = 1;
  for (; valid < length && at + valid < text.size(); ++valid) {
    const auto next = static_cast<unsigned char>(text[at + valid]);
    const unsigned char low = valid == 1 ? second_low : 0x80;
    const unsigned char high = valid == 1 ? second_high : 0xBF;
    if (next < low || next > high) break;
  }
  // E2 82 followed by "A" stops at two bytes of three: length 2, invalid. lossy then writes one
  // replacement character and resumes at "A".
  return {valid, valid == length};
}

}  // namespace

bool is_valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Sequence sequence = sequence_at(text, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

std::string lossy(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Sequence sequence = sequence_at(text, at);
    if (sequence.valid)
      shown.append(text, at, sequence.length);
    else
      shown += kReplacementCharacter;
    at += sequence.length;
  }
  return shown;
}

}  // namespace tessel::core::utf8

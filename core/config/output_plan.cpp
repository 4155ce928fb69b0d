/*
 * Turns file names into comparison keys, refuses a name whose key is already in the set, and
 * derives the names of variants. A key takes three steps: UTF-8 to UTF-16, lower-casing, then
 * canonical decomposition; a failure in one of them is reported as an invalid output name.
 * validate_destinations sends the paths one by one through insert_name into a single set, so the
 * first clash or unusable name ends the check. The functions that derive names don't look for
 * collisions themselves.
 */
#include "config/output_plan.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "file_name.h"
#include "utf8.h"

namespace tessel::core::output_plan {
namespace {

constexpr std::string_view kDuplicateName =
    "Output filenames and variants must be unique and must not use reserved bundle names";
constexpr std::string_view kInvalidFilename = "Invalid filename";
constexpr std::string_view kInvalidOutputFilename = "Invalid output filename";

// Runs an ICU conversion twice, once to learn the length and once into a buffer of that size.
template <class Convert>
std::optional<std::u16string> preflighted(Convert convert) {
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length = convert(nullptr, 0, status);
  // With no buffer, ICU reports an overflow for text that needs room, so that status is expected
  // here and the length is still valid.
  if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  // ICU functions return at once when handed a failed status, so the overflow must be cleared. The
  // buffer leaves no room for a terminating NUL; ICU reports that as a warning, which U_FAILURE
  // doesn't count.
  status = U_ZERO_ERROR;
  convert(out.data(), length, status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// Nothing when the text is not well-formed UTF-8.
std::optional<std::u16string> to_utf16(std::string_view text) {
  // ICU takes lengths as signed 32-bit integers, so the cast below needs this bound.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return preflighted([&](char16_t* out, std::int32_t capacity, UErrorCode& status) {
    std::int32_t length = 0;
    u_strFromUTF8(out, capacity, &length, text.data(), static_cast<std::int32_t>(text.size()), &status);
    return length;
  });
}

// Unicode full lower-case mapping (root locale, so no language-specific rules), then canonical
// decomposition with canonical ordering and no recomposition; compatibility forms stay distinct.
std::optional<std::string> comparison_key(std::string_view file_name) {
  // For example, "ICON.png" and "icon.png" share one key, and a precomposed U+00C9 becomes U+00E9
  // and then "e" plus U+0301, matching a name written with the combining accent.
  const auto text = to_utf16(file_name);
  if (!text) return std::nullopt;
  const auto lower = preflighted([&](char16_t* out, std::int32_t capacity, UErrorCode& status) {
    return u_strToLower(out, capacity, text->data(), static_cast<std::int32_t>(text->size()), "", &status);
  });
  if (!lower) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString(lower->data(), static_cast<std::int32_t>(lower->size())), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string key;
  decomposed.toUTF8String(key);
  return key;
}

}  // namespace

ZevodonError invalid(std::string_view message) { return ZevodonError::invalid_option(std::string(message)); }

std::expected<void, ZevodonError> insert_name(NameSet& names, std::string_view file_name) {
  auto key = comparison_key(file_name);
  if (!key) return std::unexpected(invalid(kInvalidOutputFilename));
  // The insertion is also the duplicate test: `second` is false when an equal key was present, and
  // the set is then unchanged.
  if (!names.keys_.insert(std::move(*key)).second) return std::unexpected(invalid(kDuplicateName));
  return {};
}

std::expected<std::filesystem::path, ZevodonError> variant_path(const std::filesystem::path& path,
                                                                std::string_view variant) {
  const auto name = normal_file_name(path.native());
  if (!name) return std::unexpected(invalid(kInvalidFilename));
  // A leading "." belongs to the stem: ".hidden" is a stem without an extension.
  const std::size_t dot = name->rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  // The split is at the last dot, so "icon.tar.png" has the stem "icon.tar". Both views point into
  // `name`, which must outlive them.
  const std::string_view stem = has_extension ? std::string_view(*name).substr(0, dot) : *name;
  if (!utf8::is_valid(stem)) return std::unexpected(invalid(kInvalidFilename));
  std::string_view extension = "png";
  if (has_extension) {
    const std::string_view given = std::string_view(*name).substr(dot + 1);
    // An extension that isn't valid UTF-8 falls back to "png", whereas a bad stem is refused.
    if (utf8::is_valid(given)) extension = given;
  }
  std::filesystem::path result = path;
  result.replace_filename(std::string(stem) + "-" + std::string(variant) + "." + std::string(extension));
  return result;
}

std::expected<void, ZevodonError> validate_destinations(std::span<const std::filesystem::path> paths) {
  // Directories play no part: "a/icon.png" and "b/icon.png" collide.
  NameSet names;
  for (const auto& path : paths) {
    const auto name = utf8_file_name(path);
    if (!name) return std::unexpected(invalid(kInvalidOutputFilename));
    if (auto inserted = insert_name(names, *name); !inserted) return inserted;
  }
  return {};
}

}  // namespace tessel::core::output_plan

namespace tessel::core::artwork {

std::string filename(std::string_view name, bool dark) {
  if (!dark) return std::string(name);
  // Unlike background variants, a leading "." starts the extension here: ".png" becomes "-dark.png".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name) + "-dark.png";
  return std::string(name.substr(0, dot)) + "-dark" + std::string(name.substr(dot));
}

}  // namespace tessel::core::artwork

/*
 * Turns version text into a Version in one left-to-right pass, and ranks two versions. parse
 * drives a Reader, a cursor that the helper functions share and advance, so they must run in the
 * order of the grammar: three numbers with dots between them, then an optional '-' list, then an
 * optional '+' list. The first error ends the parse. precedence relies on what parsing enforces:
 * identifiers are not empty, and numeric ones carry no leading zero.
 */
#include "upgrade/semver.h"

#include <fmt/format.h>
#include <algorithm>
#include <limits>

namespace tessel::cli::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }

// True for empty text as well; parse stores no empty identifier, so the comparisons don't meet
// that case with parsed versions.
bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_digit); }

// A byte as it appears in an error message: printable ASCII quoted, anything else as hex.
std::string describe(char c) {
  // Where char is signed, bytes from 0x80 up are negative; the cast makes 0xC3 print as "byte
  // 0xc3".
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", byte);
}

// Borrows the text, which must outlive the reader. peek and skip do no bounds check, so callers
// test done() first.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

  std::string_view take_while(bool (*accept)(char)) {
    const std::size_t start = pos_;
    while (!done() && accept(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // The end is tested first because peek would read past the text there. Positions count from
  // zero.
  Error unexpected(std::string_view part) const {
    if (done()) return Error(fmt::format("unexpected end of input while parsing {}", part));
    return Error(fmt::format("unexpected character {} at position {} while parsing {}", describe(peek()), pos_, part));
  }

  Error trailing() const {
    return Error(fmt::format("unexpected character {} at position {} after the version", describe(peek()), pos_));
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::expected<std::uint64_t, Error> read_number(Reader& reader, std::string_view part) {
  const std::string_view digits = reader.take_while(is_digit);
  if (digits.empty()) return std::unexpected(reader.unexpected(part));
  // A lone "0" is a valid number; "01" is not.
  if (digits.size() > 1 && digits.front() == '0') {
    return std::unexpected(Error(fmt::format("invalid leading zero in {}", part)));
  }
  std::uint64_t value = 0;
  for (const char digit : digits) {
    const auto d = static_cast<std::uint64_t>(digit - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, a next digit of 5 gives exactly 2^64 - 1 and passes; for 6 the bound
    // drops to 1844674407370955160 and the number is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return std::unexpected(
          Error(fmt::format("value of {} exceeds {}", part, std::numeric_limits<std::uint64_t>::max())));
    }
    value = value * 10 + d;
  }
  return value;
}

// Dot-separated identifiers up to the next '+' or the end.
std::expected<std::vector<std::string>, Error> read_identifiers(Reader& reader, std::string_view part,
                                                                bool numeric_without_leading_zero) {
  std::vector<std::string> identifiers;
  while (true) {
    const std::string_view identifier = reader.take_while(is_identifier_char);
    if (identifier.empty()) {
      // A separator or the end where an identifier should start means an empty segment, as in
      // "1.0.0-", "1.0.0-rc..1" or "1.0.0-+5". Another character, as in "1.0.0-_", is reported
      // with its position.
      if (reader.done() || reader.peek() == '.' || reader.peek() == '+') {
        return std::unexpected(Error(fmt::format("empty identifier segment in {}", part)));
      }
      return std::unexpected(reader.unexpected(part));
    }
    // Applies to purely numeric identifiers: "007" is refused, while "0a" and "0" pass. Build
    // metadata turns the rule off, so "+007" is kept as written.
    if (numeric_without_leading_zero && identifier.size() > 1 && identifier.front() == '0' && all_digits(identifier)) {
      return std::unexpected(Error(fmt::format("invalid leading zero in {} identifier {}", part, identifier)));
    }
    identifiers.emplace_back(identifier);
    // Stops without judging the next character: in "1.0.0-a_b" the list ends after "a", and parse
    // then refuses the "_" as trailing input.
    if (reader.done() || reader.peek() != '.') return identifiers;
    reader.skip();
  }
}

std::expected<void, Error> expect_dot(Reader& reader, std::string_view part) {
  if (reader.done() || reader.peek() != '.') return std::unexpected(reader.unexpected(part));
  reader.skip();
  return {};
}

// Numeric identifiers have no leading zeros, so the longer one is the larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  // Equal lengths make text order the numeric order. Nothing is converted, so identifiers too long
  // for 64 bits still compare correctly.
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) return compare_numeric(a, b);
  // A numeric identifier ranks below one with letters or hyphens, so "11" comes before "alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // Byte order, not natural order: "rc10" sorts before "rc2", and upper case before lower case.
  return a.compare(b) <=> 0;
}

}  // namespace

std::string Version::text() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!prerelease.empty()) text += fmt::format("-{}", fmt::join(prerelease, "."));
  if (!build.empty()) text += fmt::format("+{}", fmt::join(build, "."));
  return text;
}

std::expected<Version, Error> parse(std::string_view text) {
  if (text.empty()) return std::unexpected(Error("empty string, expected a semantic version"));
  Reader reader(text);
  Version version;

  auto major = read_number(reader, "major version number");
  if (!major) return std::unexpected(major.error());
  if (auto dot = expect_dot(reader, "major version number"); !dot) return std::unexpected(dot.error());
  auto minor = read_number(reader, "minor version number");
  if (!minor) return std::unexpected(minor.error());
  if (auto dot = expect_dot(reader, "minor version number"); !dot) return std::unexpected(dot.error());
  auto patch = read_number(reader, "patch version number");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  // The pre-release must be read before the build metadata. '+' is not an identifier character, so
  // it ends the first list, while a '-' after '+' belongs to the build, as in "1.0.0+a-b".
  if (!reader.done() && reader.peek() == '-') {
    reader.skip();
    auto prerelease = read_identifiers(reader, "pre-release", true);
    if (!prerelease) return std::unexpected(prerelease.error());
    version.prerelease = std::move(*prerelease);
  }
  if (!reader.done() && reader.peek() == '+') {
    reader.skip();
    auto build = read_identifiers(reader, "build metadata", false);
    if (!build) return std::unexpected(build.error());
    version.build = std::move(*build);
  }
  if (!reader.done()) return std::unexpected(reader.trailing());
  return version;
}

std::strong_ordering precedence(const Version& a, const Version& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release outranks any of its pre-releases.
  if (a.prerelease.empty() != b.prerelease.empty()) {
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // The first differing identifier decides; if the shared ones are equal, the longer list wins. So
  // 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-alpha.beta. Two releases share zero identifiers and
  // compare equal.
  const std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto order = compare_identifier(a.prerelease[i], b.prerelease[i]); order != 0) return order;
  }
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace tessel::cli::semver

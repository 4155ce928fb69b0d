/*
 * Parses http and https URLs, absolute or relative to a base, into normalised parts and writes
 * them back as text. Url::parse checks and cleans the input, then a Parser walks it byte by byte,
 * each state filling a part of the result or handing the same byte to the next state by stepping
 * the pointer back. Host text goes to parse_host, which settles whether it is an IPv6 address, an
 * IPv4 address or a domain and returns its serialised form. Credentials, path, query and fragment
 * are percent-encoded as they are read, so href and the other accessors only join stored pieces.
 */
#include "config/url.h"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include "utf8.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <memory>

namespace tessel::core {
namespace {

// Lies outside the byte range 0 to 255, so the end of input can't be mistaken for a character.
constexpr int kEof = -1;

// These tests take an int so that kEof and bytes from 0x80 up can be passed in and simply fail.
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

char ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// The value of c as a digit in the given radix (up to 16), or -1.
int digit_value(int c, int radix) {
  int value = -1;
  if (is_ascii_digit(c))
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  // One check covers both failures: a non-digit is already -1, and '9' in radix 8 has the value 9,
  // which is too large.
  return value < radix ? value : -1;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Returns at least one part, so callers may use back() unchecked: an empty text gives one empty
// part and "1.2." gives "1", "2" and "". The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Percent-encode sets: every byte outside printable ASCII, and the characters listed.
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>?^`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?^`{}/:;=@[\\]|";

// Works on single bytes, so a two-byte character becomes two escapes, as in "%C3%A9". None of the
// sets contains '%', which is why escapes already in the input pass through without being encoded
// twice.
void percent_encode(int c, std::string_view set, std::string& out) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte > 0x7E || set.find(static_cast<char>(byte)) != std::string_view::npos) {
    out += '%';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
  } else {
    out += static_cast<char>(byte);
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist within the text. A malformed escape such as "%zz" is copied as it
    // stands, and decoded output isn't scanned again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = digit_value(static_cast<unsigned char>(text[i + 1]), 16);
      int low = digit_value(static_cast<unsigned char>(text[i + 2]), 16);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// --- Hosts -------------------------------------------------------------------------------------

// Larger than any valid IPv4 part; parts grow no further once they pass it.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 33;

// A decimal, "0x" hexadecimal or "0" octal number; "0x" alone is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = digit_value(static_cast<unsigned char>(c), radix);
    if (digit < 0) return std::nullopt;
    // Capping at each digit keeps the arithmetic far from 64-bit overflow however long the text
    // is, while the capped value still fails the range checks in parse_ipv4.
    value = std::min(value * radix + digit, kIpv4Saturated);
  }
  return value;
}

// Whether the last label (ignoring one trailing dot) reads as a number, which makes the whole
// host an IPv4 address or invalid.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Plain digits count even when they don't parse: "09" is bad octal, yet it must send the host to
  // parse_ipv4 and be refused there instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split(text, '.');
  // One trailing dot is allowed, as in "127.0.0.1."; a second one leaves an empty part, which
  // fails to parse.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  // For "127.1" there is one leading number, so the last may use 24 bits: 127 is shifted by 24, 1
  // is added, and the result is 127.0.0.1. With a single number the limit is the full 32 bits.
  const std::size_t leading = numbers.size() - 1;
  for (std::size_t i = 0; i < leading; ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills every byte the leading ones left over.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (4 - leading)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i < leading; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

using Ipv6Address = std::array<std::uint16_t, 8>;

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  // Pieces start at zero, and the gap left by "::" relies on that. `piece` is the next index to
  // fill, and `compress` is the index just after the "::", which itself takes up one piece.
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) -> int { return i < text.size() ? static_cast<unsigned char>(text[i]) : kEof; };

  if (at(pointer) == ':') {
    // A leading colon is valid only as part of "::".
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece;
  }
  while (at(pointer) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(pointer) == ':') {
      // A second "::" would make the lengths of the two gaps ambiguous.
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is then neither a dot, a colon nor the end, and the address
    // is refused.
    while (length < 4 && digit_value(at(pointer), 16) >= 0) {
      value = value * 16 + static_cast<unsigned>(digit_value(at(pointer), 16));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were just read as hexadecimal, so go back and read them again as decimal.
      pointer -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return std::nullopt;
          ++pointer;
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        std::optional<unsigned> ipv4_piece;
        while (is_ascii_digit(at(pointer))) {
          unsigned number = static_cast<unsigned>(at(pointer) - '0');
          // An octet may be "0" but can't have further digits after a leading zero, so "01" is
          // refused.
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single colon must be followed by another piece, so "1:" is refused.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Move the pieces after the "::" to the end.
    std::size_t swaps = piece - *compress;
    // For "1::2" the pieces are 1, 0, 2 with `compress` at 2 and `piece` at 3, so one swap takes
    // the 2 from index 2 to index 7 and leaves zeros between.
    for (std::size_t index = 7; index != 0 && swaps > 0; --index, --swaps)
      std::swap(address[index], address[*compress + swaps - 1]);
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at one keeps a lone zero piece written as "0", and the strict comparison below lets
  // the earlier of two equal runs win.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      compress = i;
      best_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      // The loop's own increment skips the last piece of the run. In mid-address the previous
      // piece has already written one colon, so a single one was added above to complete the "::".
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Lets unique_ptr release the ICU handle through its C function.
struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Hyphen placement and DNS length limits are not checked for URLs.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> idna_to_ascii(const std::string& domain) {
  // Opened once, on first use, and shared by later calls. If opening fails, the pointer stays null
  // and hosts that need IDNA are refused for the rest of the process.
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? opened : nullptr);
  }();
  // ICU counts in 32 bits, and the ASCII form may be longer than the input.
  constexpr auto kMaxLength = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4);
  if (!idna || domain.size() > kMaxLength) return std::nullopt;

  // A first guess at the size. On overflow ICU returns the length it needs, and the second attempt
  // uses exactly that.
  std::string ascii(domain.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()), ascii.data(),
                               static_cast<std::int32_t>(ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      ascii.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Empty labels are among the ignored errors, so a domain that maps to nothing at all, such as
    // one made only of soft hyphens, has to be caught by its length.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0 || length == 0) return std::nullopt;
    ascii.resize(static_cast<std::size_t>(length));
    return ascii;
  }
  return std::nullopt;
}

// Browsers accept every ASCII domain as it stands, even labels that are not valid IDNA, so only
// text with other characters goes through IDNA.
std::optional<std::string> domain_to_ascii(std::string domain) {
  // An ASCII domain is only lower-cased here; its characters are checked later in parse_host.
  const bool ascii = std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return idna_to_ascii(domain);
  std::ranges::transform(domain, domain.begin(), [](char c) { return ascii_lower(static_cast<unsigned char>(c)); });
  return domain;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return c <= 0x20 || c == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The serialised host of a special URL, or nullopt when the text is no valid host.
std::optional<std::string> parse_host(std::string_view text) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']') || text.size() < 2) return std::nullopt;
    auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // Decoding comes first so that "%65xample.com" and "example.com" give the same host.
  auto ascii = domain_to_ascii(percent_decode(text));
  if (!ascii) return std::nullopt;
  // This check must follow decoding and IDNA mapping, since either can produce a delimiter:
  // "a%2Fb" turns into "a/b" and is refused. A '%' left from a malformed escape is refused too.
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

// --- The state machine ---------------------------------------------------------------------------

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// Percent-encoded dots count as dots, in either letter case and in mixed forms. The path buffer
// keeps them escaped, so they have to be compared in that form.
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// The states follow the order of a URL's parts. A state that finds a byte belonging to its
// successor sets `state_` and steps the pointer back, so that the loop in run() delivers the byte
// again.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  PathStart,
  Path,
  Query,
  Fragment,
};

// Holds the state of a single parse. run() moves the result out at the end, so a Parser is good
// for one call.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::optional<Url> run() {
    const auto end = static_cast<std::ptrdiff_t>(input_.size());
    for (pointer_ = 0;; ++pointer_) {
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= end) return std::move(url_);
    }
  }

 private:
  int at(std::ptrdiff_t index) const {
    return index >= 0 && index < static_cast<std::ptrdiff_t>(input_.size())
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(index)])
               : kEof;
  }

  // Both URLs are special, so a backslash always acts as a slash.
  static bool is_slash(int c) { return c == '/' || c == '\\'; }
  static bool ends_authority(int c) { return c == kEof || is_slash(c) || c == '?' || c == '#'; }

  // The scheme isn't copied here because relative() has already set it.
  void copy_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.hostname = base_->hostname;
    url_.port = base_->port;
  }

  bool step(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(c);
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --pointer_;
        }
        return true;
      case State::Scheme: return scheme(c);
      case State::NoScheme:
        // Without a base a relative reference can't be resolved. This test also keeps the relative
        // states from using a null `base_`.
        if (!base_) return false;
        state_ = State::Relative;
        --pointer_;
        return true;
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        return true;
      case State::Relative: relative(c); return true;
      case State::RelativeSlash:
        // Two slashes, as in "//host/x", bring a new authority and keep only the base's scheme.
        // One slash keeps the base's authority and starts from an empty path.
        if (is_slash(c)) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else {
          copy_base_authority();
          state_ = State::Path;
          --pointer_;
        }
        return true;
      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(pointer_ + 1) == '/')
          ++pointer_;
        else
          --pointer_;
        state_ = State::SpecialAuthorityIgnoreSlashes;
        return true;
      case State::SpecialAuthorityIgnoreSlashes:
        if (!is_slash(c)) {
          state_ = State::Authority;
          --pointer_;
        }
        return true;
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::PathStart:
        state_ = State::Path;
        if (!is_slash(c)) --pointer_;
        return true;
      case State::Path: path(c); return true;
      case State::Query:
        if (c == '#')
          start_fragment();
        else if (c != kEof)
          percent_encode(c, kSpecialQuerySet, *url_.query);
        return true;
      case State::Fragment:
        if (c != kEof) percent_encode(c, kFragmentSet, *url_.fragment);
        return true;
    }
    return false;
  }

  bool scheme(int c) {
    if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += ascii_lower(c);
      return true;
    }
    if (c != ':') {
      // Not a scheme after all: read the whole input again as a relative reference.
      buffer_.clear();
      state_ = State::NoScheme;
      // The loop's increment brings the pointer to 0, so the input is read again from its first
      // byte.
      pointer_ = -1;
      return true;
    }
    // Other schemes are refused here even when there is a base.
    if (buffer_ != "http" && buffer_ != "https") return false;
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    state_ = base_ && base_->scheme == url_.scheme ? State::SpecialRelativeOrAuthority : State::SpecialAuthoritySlashes;
    return true;
  }

  void relative(int c) {
    url_.scheme = base_->scheme;
    if (is_slash(c)) {
      state_ = State::RelativeSlash;
      return;
    }
    copy_base_authority();
    // An empty reference keeps the base's path and query but not its fragment; "#x" keeps both and
    // adds a fragment; "?x" replaces the query.
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      shorten_path();
      state_ = State::Path;
      --pointer_;
    }
  }

  // Collects text until an '@' or the end of the authority. With "user:pa@ss@host", the first '@'
  // stores "user" and "pa", the second adds "%40ss" to the password, and "host" is left for the
  // host state.
  bool authority(int c) {
    if (c == '@') {
      // Only the last "@" ends the user information; earlier ones belong to it.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char byte : buffer_) {
        if (byte == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode(static_cast<unsigned char>(byte), kUserinfoSet,
                       password_token_seen_ ? url_.password : url_.username);
      }
      buffer_.clear();
      return true;
    }
    if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      // The buffer holds the raw bytes since the last '@', so going back by its size plus one,
      // followed by the loop's increment, lands on the first byte of the host.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
      return true;
    }
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool host(int c) {
    // Colons inside brackets belong to an IPv6 address; only one outside them starts a port.
    const bool at_port = c == ':' && !inside_brackets_;
    if (at_port || ends_authority(c)) {
      // An empty host is refused, with or without a port after it.
      if (buffer_.empty()) return false;
      auto parsed = parse_host(buffer_);
      if (!parsed) return false;
      url_.hostname = std::move(*parsed);
      buffer_.clear();
      if (at_port) {
        state_ = State::Port;
      } else {
        state_ = State::PathStart;
        --pointer_;
      }
      return true;
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool port(int c) {
    if (is_ascii_digit(c)) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    if (!ends_authority(c)) return false;
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char digit : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        // Checking after each digit prevents overflow on long input, while leading zeros stay
        // harmless: "00080" gives 80.
        if (value > std::numeric_limits<std::uint16_t>::max()) return false;
      }
      url_.port = static_cast<std::uint16_t>(value);
      if (url_.port == default_port(url_.scheme)) url_.port.reset();
      buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return true;
  }

  // Gathers one encoded segment in `buffer_` and settles it at a slash, '?', '#' or the end.
  void path(int c) {
    if (c != kEof && !is_slash(c) && c != '?' && c != '#') {
      percent_encode(c, kPathSet, buffer_);
      return;
    }
    // A dot segment at the end still leaves the path ending in a directory.
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      // Without a following slash, an empty segment stands for the directory: "/a/b/.." leaves "a"
      // and "", which is written as "/a/".
      if (!is_slash(c)) url_.path.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!is_slash(c)) url_.path.emplace_back();
    } else {
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?')
      start_query();
    else if (c == '#')
      start_fragment();
  }

  void shorten_path() {
    // At the root there is nothing to remove, so surplus ".." segments have no effect.
    if (!url_.path.empty()) url_.path.pop_back();
  }

  void start_query() {
    // Creates an empty query, replacing one copied from the base. It stays present even if no text
    // follows the '?'.
    url_.query.emplace();
    state_ = State::Query;
  }

  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::Fragment;
  }

  std::string input_;
  // Not owned; null when there is no base, otherwise it must outlive the parse.
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Signed because stepping back from the first byte gives -1 until the loop increments it.
  std::ptrdiff_t pointer_ = 0;
  // Text of the part being read: scheme, authority, host, port or path segment. Each state empties
  // it before handing over to the next part.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Stays set across later '@' signs, so that text after the first colon keeps going to the
  // password.
  bool password_token_seen_ = false;
};

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // The states work on single bytes and don't check encoding, so malformed UTF-8 has to be refused
  // before they run.
  if (!utf8::is_valid(input)) return std::nullopt;
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  // Tabs and line breaks are dropped wherever they occur, even inside the scheme or host; spaces
  // and other controls only at the two ends.
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input)
    if (!is_tab_or_newline(c)) cleaned += c;
  return Parser(std::move(cleaned), base).run();
}

std::string Url::href() const {
  std::string out = protocol() + "//";
  // A password without a user name still needs the '@' and is written as ":password@".
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host();
  out += pathname();
  // A query that is present but empty keeps its "?" here, whereas search() returns an empty string
  // for it; fragment and hash() differ in the same way.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host() const { return port ? hostname + ":" + port_text() : hostname; }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

// Each segment brings its own leading slash, so a trailing slash is stored as a final empty
// segment, and no segments at all give an empty string.
std::string Url::pathname() const {
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

}  // namespace tessel::core

// url.h: http and https URLs, parsed and serialised the way browsers do it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::core {

// A parsed http or https URL. Components are stored normalised and percent-encoded, ready to be
// serialised.
struct Url {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string hostname;                 // a lower-case ASCII domain, a dotted IPv4 address or a bracketed IPv6 address
  std::optional<std::uint16_t> port;    // absent when the scheme's default port was given
  std::vector<std::string> path;        // segments, each written after a "/"
  std::optional<std::string> query;     // without the "?"; empty but present for a bare "?"
  std::optional<std::string> fragment;  // without the "#"; empty but present for a bare "#"

  // Parses input, resolving it against base when it is relative. Fails for every scheme other
  // than http and https and for input that is not UTF-8.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  std::string href() const;
  std::string protocol() const;  // "https:"
  std::string host() const;      // hostname, and ":port" when there is a port
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;  // "" or "?" and the query
  std::string hash() const;    // "" or "#" and the fragment
};

}  // namespace tessel::core

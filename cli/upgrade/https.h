// https.h: the release service's HTTPS client: GET only, HTTPS only, bounded in time and size.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "chained_error.h"

namespace tessel::cli::https {

struct Settings {
  std::chrono::seconds time_limit{};             // the whole exchange: lookup, connection, TLS, head and body
  long max_redirects = 0;                        // 0: a redirect comes back as the response itself
  std::optional<std::filesystem::path> ca_file;  // replaces the default trusted roots when set
};

struct Response {
  long status = 0;
  std::string body;  // at most one byte beyond the cap given to `get`
};

struct Failure {
  enum class Kind {
    Status,   // the service answered with a status from 400 to 599
    Request,  // no usable response: lookup, connection, TLS, time limit, redirects, scheme
    Body,     // the response had begun, but its body could not be read
  };
  Kind kind;
  long status = 0;      // for Status
  std::string message;  // the client's own description
};

// "tessel/0.98.0", sent with every request.
std::string user_agent();

class Client {
 public:
  static std::expected<Client, Error> create(const Settings& settings);

  // Reads at most `body_cap` + 1 bytes of the body, so the caller can tell an oversized body
  // from one that fits.
  std::expected<Response, Failure> get(const std::string& url, std::size_t body_cap);

 private:
  struct Handle;
  struct HandleFree {
    void operator()(Handle* handle) const;
  };
  std::unique_ptr<Handle, HandleFree> handle_;
  bool follows_redirects_ = false;
};

}  // namespace tessel::cli::https

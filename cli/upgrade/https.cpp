/*
 * Performs size-capped GET requests over one reusable libcurl handle. Creation sets the options
 * that last for the handle's life, and each request adds its URL and a fresh Exchange. During the
 * transfer the callbacks record the body and whether the final head has ended; that record and
 * curl's result then decide between a Response and a classified Failure. A client serves one
 * request at a time, since the handle and its error buffer are reused.
 */
#include "upgrade/https.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <string_view>

#include "build_info.h"

namespace tessel::cli::https {
namespace {

// What one exchange saw, filled in by the client's callbacks.
struct Exchange {
  std::size_t body_cap = 0;
  std::string body{};
  bool over_cap = false;
  bool follows_redirects = false;
  // True once the final response's head is complete: from then on a failure is a body failure.
  bool in_body = false;
  char status_class = '\0';  // first digit of the current response's status
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  exchange.in_body = true;
  // The body never grows past the cap plus one byte, so this cannot go below zero. With a cap of
  // 10 and 8 bytes held, room is 3; a 5-byte chunk adds 3, and the 11 bytes trip the cap.
  const std::size_t room = exchange.body_cap + 1 - exchange.body.size();
  exchange.body.append(data, std::min(length, room));
  if (exchange.body.size() > exchange.body_cap) {
    exchange.over_cap = true;
    return 0;  // enough read: stop the transfer
  }
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  // Each response in a redirect chain starts with its own status line, which resets the state.
  // "HTTP/2 302" yields '3', the character after the first space.
  if (line.starts_with("HTTP/")) {
    exchange.in_body = false;
    const std::size_t space = line.find(' ');
    exchange.status_class = space != std::string_view::npos && space + 1 < line.size() ? line[space + 1] : '\0';
  } else if (line == "\r\n" || line == "\n") {
    // A redirect that will be followed is not the final response.
    exchange.in_body = !(exchange.follows_redirects && exchange.status_class == '3');
  }
  return size * count;
}

}  // namespace

// Kept on the heap because curl stores the address of the error buffer, which must not change when
// a Client is moved.
struct Client::Handle {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
};

void Client::HandleFree::operator()(Handle* handle) const {
  // Curl goes first, while the buffer it points to still exists; a null handle from a failed start
  // is accepted.
  curl_easy_cleanup(handle->curl);
  delete handle;
}

std::string user_agent() { return fmt::format("{}/{}", build_info::kProgramName, build_info::kVersion); }

std::expected<Client, Error> Client::create(const Settings& settings) {
  // Runs once per process, and later calls see the same stored result.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected(Error(curl_easy_strerror(global)));
  Client client;
  client.handle_.reset(new Handle);
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(Error("the HTTPS client could not start"));
  client.handle_->curl = curl;
  client.follows_redirects_ = settings.max_redirects > 0;
  const std::string agent = user_agent();
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, client.handle_->error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Keeps a redirect from leading to plain HTTP; such a hop fails the request.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(settings.time_limit.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, client.follows_redirects_ ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.max_redirects);
  // Turns statuses of 400 and above into CURLE_HTTP_RETURNED_ERROR, which get() reports as a
  // Status failure.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  if (settings.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file->c_str());
  return client;
}

std::expected<Response, Failure> Client::get(const std::string& url, std::size_t body_cap) {
  CURL* curl = handle_->curl;
  Exchange exchange{.body_cap = body_cap, .follows_redirects = follows_redirects_};
  // Cleared so that an earlier request's text cannot be reported for this one.
  handle_->error[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The write error caused by on_body stopping at the cap counts as success, and the extra byte
  // tells the caller the body was too large.
  if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && exchange.over_cap)) {
    return Response{status, std::move(exchange.body)};
  }
  std::string message = handle_->error[0] != '\0' ? std::string(handle_->error) : curl_easy_strerror(result);
  if (result == CURLE_HTTP_RETURNED_ERROR)
    return std::unexpected(Failure{Failure::Kind::Status, status, std::move(message)});
  // The time limit covers the body too, so running out of time is a request failure wherever it happens.
  const bool body_failure = exchange.in_body && result != CURLE_OPERATION_TIMEDOUT;
  return std::unexpected(Failure{body_failure ? Failure::Kind::Body : Failure::Kind::Request, 0, std::move(message)});
}

}  // namespace tessel::cli::https

// release_server.h: a real HTTPS release service on 127.0.0.1, with a certificate authority made
// at start-up that only the tests' clients trust.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessel::cli::testing {

struct Reply {
  enum class Shape {
    Whole,      // the body as given
    Truncated,  // announces 100 bytes more than the body, sends the body, then hangs up
    Endless,    // sends a space every 100 ms until the client gives up
  };
  int status = 200;
  std::string body;
  std::string location;  // the Location header, for redirects
  Shape shape = Shape::Whole;
};

class ReleaseServer {
 public:
  // Writes the authority's certificate to `ca_directory`/ca.pem, readable by every user.
  explicit ReleaseServer(const std::filesystem::path& ca_directory);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string base_url() const;  // https://127.0.0.1:{port}
  int port() const;
  const std::filesystem::path& ca_file() const;

  // What the service answers for `path`; unknown paths get 404.
  void set(const std::string& path, Reply reply);

  std::vector<std::string> requested_paths() const;
  std::vector<std::string> user_agents() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessel::cli::testing

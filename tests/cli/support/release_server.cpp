/*
 * Serves canned replies over HTTPS on the loopback address, with a certificate authority made
 * afresh for each server. The constructor writes the authority's certificate for clients to trust,
 * binds a free port and returns once the listener thread is running. Tests then set replies by
 * path, while the handler records each GET request and answers from that table. Both sides share
 * the table and the records under one mutex. A reply can also be cut short or trickle on, to test
 * how a client copes with a bad transfer.
 */
#include "support/release_server.h"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/files.h"

namespace tessel::cli::testing {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr make_key() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot make a key");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  // The context tells the extension code which certificates to take key identifiers from. No
  // configuration database is needed for the values used here.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension || X509_add_ext(cert, extension, -1) != 1)
    throw std::runtime_error("cannot add a certificate extension");
  // X509_add_ext stores a copy, so this one must still be freed.
  X509_EXTENSION_free(extension);
}

// A certificate for `key`, signed by `issuer_key`; self-signed when `issuer` is null.
CertPtr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  CertPtr cert(X509_new(), X509_free);
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates small clock differences; the end is a day ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The order matters: the hash needs the public key set above, and the authority identifier is
  // read from the signer's subject identifier, which for a self-signed certificate is the one just
  // added.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients check the address they connect to against this entry, so it must match the host in
    // base_url.
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers every field and extension set before it.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign a certificate");
  return cert;
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // The pointer refers to memory owned by the BIO, so the text is copied out before the BIO is
  // freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

// Initialisers run in declaration order, and each certificate needs the keys and the issuer above
// it, so these members must not be reordered. The mutex guards the replies, paths and agents; the
// port and CA file are set before the listener starts.
struct ReleaseServer::State {
  KeyPtr ca_key = make_key();
  CertPtr ca_cert = make_certificate(ca_key.get(), "tessel test authority", nullptr, ca_key.get(), 1);
  KeyPtr server_key = make_key();
  CertPtr server_cert = make_certificate(server_key.get(), "127.0.0.1", ca_cert.get(), ca_key.get(), 2);
  httplib::SSLServer server{server_cert.get(), server_key.get()};
  std::filesystem::path ca_file;
  int port = 0;
  std::thread listener;

  mutable std::mutex mutex;
  std::map<std::string, Reply> replies;
  std::vector<std::string> paths;
  std::vector<std::string> agents;
};

ReleaseServer::ReleaseServer(const std::filesystem::path& ca_directory) : state_(std::make_unique<State>()) {
  // A client that gives up closes its end; writing there must fail, not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  state_->ca_file = ca_directory / "ca.pem";
  test_support::write_text(state_->ca_file, pem_of(state_->ca_cert.get()));
  std::filesystem::permissions(state_->ca_file, std::filesystem::perms(0644));

  // The state lives on the heap, so the reference held by the handler stays valid until the
  // destructor has joined the listener.
  State& state = *state_;
  state.server.Get(".*", [&state](const httplib::Request& request, httplib::Response& response) {
    // Used when no reply is set for the path; such requests are still recorded.
    Reply reply{.status = 404, .body = "not found"};
    {
      // The reply is copied under the lock and sent after its release, so a slow body does not
      // block set or the accessors.
      std::lock_guard lock(state.mutex);
      state.paths.push_back(request.path);
      state.agents.push_back(request.get_header_value("User-Agent"));
      if (auto found = state.replies.find(request.path); found != state.replies.end()) reply = found->second;
    }
    response.status = reply.status;
    if (!reply.location.empty()) response.set_header("Location", reply.location);
    switch (reply.shape) {
      case Reply::Shape::Whole: response.set_content(reply.body, "application/octet-stream"); break;
      case Reply::Shape::Truncated:
        // Announces 100 bytes more than it sends. The lambda owns a copy of the body because it
        // runs after this handler has returned.
        response.set_content_provider(reply.body.size() + 100, "application/json",
                                      [body = reply.body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                        sink.write(body.data(), body.size());
                                        return false;  // hang up before the announced length
                                      });
        break;
      case Reply::Shape::Endless:
        // Sends one space every 100 ms, and the offset grows by one each time, so 600 bytes take
        // about 60 seconds.
        response.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return offset < 600 && sink.write(" ", 1);  // at most a minute
        });
        break;
    }
  });
  // Binding before the thread starts makes the port known to base_url as soon as the constructor
  // returns.
  state.port = state.server.bind_to_any_port("127.0.0.1");
  if (state.port <= 0) throw std::runtime_error("cannot bind the release server");
  state.listener = std::thread([&state] { state.server.listen_after_bind(); });
  while (!state.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseServer::~ReleaseServer() {
  // The listener's loop ends only once the server is stopped, so the join has to come second.
  state_->server.stop();
  state_->listener.join();
}

std::string ReleaseServer::base_url() const { return fmt::format("https://127.0.0.1:{}", state_->port); }
int ReleaseServer::port() const { return state_->port; }
const std::filesystem::path& ReleaseServer::ca_file() const { return state_->ca_file; }

void ReleaseServer::set(const std::string& path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  // Replaces an earlier reply for the same path; requests that have already copied theirs are not
  // affected.
  state_->replies[path] = std::move(reply);
}

std::vector<std::string> ReleaseServer::requested_paths() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so the caller can inspect it while further requests arrive.
  return state_->paths;
}

std::vector<std::string> ReleaseServer::user_agents() const {
  std::lock_guard lock(state_->mutex);
  return state_->agents;
}

}  // namespace tessel::cli::testing

/*
 * Signs small release manifests with a test key and checks what verify makes of them: a release,
 * or the exact chain of error messages. The metadata is an envelope of two Base64 strings, and the
 * signature covers a label followed by the decoded payload. The cases pin an order of checks:
 * public key, size limit, envelope, signature, then the signed content. Some inputs carry two
 * faults, so that the message shows which check came first. The last tests call read_public_key
 * and verify_signature directly, mainly against published Ed25519 vectors.
 */
#include "upgrade/manifest.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/release_signer.h"
#include "support/testdata.h"
#include "upgrade/signature.h"

namespace tessel::cli::upgrade {
namespace {

using testing::base64;
using testing::envelope;
using testing::from_hex;
using testing::kTestSigningLabel;
using testing::official_url;
using testing::release_payload;
using testing::signed_metadata;
using testing::SigningKey;

constexpr std::string_view kBase = "https://releases.example.test";
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kUnsigned =
    "Signed update metadata is missing or invalid; unsigned updates are not accepted";
constexpr std::string_view kBadSignature = "Update signature is invalid; nothing was installed";

// The span points into text and owns nothing, so the string must outlive it; the callers below
// pass named locals.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// GoogleTest builds a new fixture for each test, so a test may change service_ without affecting
// the others.
class Verify : public ::testing::Test {
 protected:
  std::string outcome(std::string_view metadata) const {
    auto release = verify(metadata, service_);
    return release ? std::string("ok") : release.error().chain();
  }
  // Signs the label and then the raw payload, not its Base64 form. A signature made with key_.sign
  // alone lacks the label and is refused, as a case in EnvelopeAndSignature shows.
  std::string sign(std::string_view payload) const {
    return key_.sign(std::string(kTestSigningLabel) + std::string(payload));
  }

  // Must stay above service_: members are initialised in order of declaration, and service_ calls
  // key_.public_pem().
  SigningKey key_;
  ReleaseService service_{std::string(kBase), key_.public_pem(), std::string(kTestSigningLabel), std::nullopt};
  const std::string payload_ = release_payload("1.2.3", official_url(kBase, "1.2.3"), kSha);
};

TEST_F(Verify, ReturnsTheSignedReleaseForThisPlatform) {
  // Written out in full, while other tests get it from official_url, so the path layout is pinned
  // here independently of that helper.
  const std::string url = "https://releases.example.test/release/v1.2.3/macOS/tessel-macOS-AppleSilicon-1.2.3.zip";
  auto release = verify(signed_metadata(key_, release_payload("1.2.3", url, kSha)), service_);
  ASSERT_TRUE(release) << release.error().chain();
  EXPECT_EQ(release->version.text(), "1.2.3");
  EXPECT_EQ(release->download.url, url);
  EXPECT_EQ(release->download.sha256, kSha);
}

TEST_F(Verify, SizeLimitComesBeforeParsing) {
  const std::string metadata = signed_metadata(key_, payload_);
  // White space after the object is allowed, so spaces can fill the metadata up to exactly the
  // limit. The limit is inclusive: one more space is refused.
  const std::string at_limit = metadata + std::string(kMaxSignedMetadataBytes - metadata.size(), ' ');
  EXPECT_EQ(outcome(at_limit), "ok");
  EXPECT_EQ(outcome(at_limit + " "), "Signed update metadata exceeds the size limit");
  // A parser would report a syntax error for this text; getting the size message instead shows
  // that it was not reached.
  EXPECT_EQ(outcome(std::string(kMaxSignedMetadataBytes + 1, '[')), "Signed update metadata exceeds the size limit");
}

TEST_F(Verify, EnvelopeAndSignature) {
  const std::string p = base64(payload_);
  const std::string s = base64(sign(payload_));
  std::string altered = payload_;
  altered[altered.find("1.2.3")] = '2';  // a changed byte, still a valid manifest
  // The extra space changes the length by one byte. There is padding to strip only when the length
  // is not a multiple of three.
  const std::string unpadded_payload = release_payload("1.2.3", official_url(kBase, "1.2.3"), kSha) + " ";
  ASSERT_NE(base64(unpadded_payload).back(), 'A');
  std::string unpadded = base64(unpadded_payload);
  while (unpadded.back() == '=') unpadded.pop_back();
  // Padded Base64 has a length divisible by four, so a remainder of 2 or 3 proves that padding was
  // removed.
  ASSERT_NE(unpadded.size() % 4, 0u);

  struct Case {
    std::string name;
    std::string metadata;
    std::string want;
  };
  // Prefixes tell the stages apart: a malformed envelope starts with kUnsigned, a signature of the
  // right length that does not match starts with kBadSignature, and bad Base64 or a wrong
  // signature length has neither. Column 31 in the trailing-text case is the x, since the object
  // takes 29 characters and a space follows. The unpadded payload comes with a signature for other
  // text, so its message also shows that Base64 is checked before the signature.
  const Case cases[] = {
      {"members in the other order", fmt::format(R"({{"signature":"{}","payload":"{}"}})", s, p), "ok"},
      {"white space around", fmt::format(" \r\n\t{}\n", envelope(p, s)), "ok"},
      {"a third member", fmt::format(R"({{"payload":"{}","signature":"{}","note":""}})", p, s),
       fmt::format("{}: unknown member \"note\", expected \"payload\" and \"signature\"", kUnsigned)},
      {"a repeated member", fmt::format(R"({{"payload":"{}","payload":"{}","signature":"{}"}})", p, p, s),
       fmt::format("{}: repeated member \"payload\"", kUnsigned)},
      {"no signature", fmt::format(R"({{"payload":"{}"}})", p),
       fmt::format("{}: missing member \"signature\"", kUnsigned)},
      {"a number for the signature", fmt::format(R"({{"payload":"{}","signature":64}})", p),
       fmt::format("{}: member \"signature\" is not a string", kUnsigned)},
      {"an array", fmt::format(R"(["{}","{}"])", p, s), fmt::format("{}: expected a JSON object", kUnsigned)},
      {"text after the object", R"({"payload":"","signature":""} x)",
       fmt::format("{}: parse error at line 1, column 31: syntax error while parsing value - invalid literal; "
                   "last read: '\"\"}} x'; expected end of input",
                   kUnsigned)},
      {"a byte-order mark", "\xEF\xBB\xBF" + envelope(p, s),
       fmt::format("{}: unexpected byte-order mark before the value", kUnsigned)},
      {"payload without padding", envelope(unpadded, s), "\"payload\" is not valid padded standard Base64"},
      {"signature outside the alphabet", envelope(p, "!!!!"), "\"signature\" is not valid padded standard Base64"},
      {"a 63-byte signature", envelope(p, base64(sign(payload_).substr(0, 63))), "signature error"},
      {"a 65-byte signature", envelope(p, base64(sign(payload_) + "x")), "signature error"},
      {"signed without the label", envelope(p, base64(key_.sign(payload_))),
       fmt::format("{}: signature error", kBadSignature)},
      {"a changed payload byte", envelope(base64(altered), s), fmt::format("{}: signature error", kBadSignature)},
      {"another key", signed_metadata(SigningKey(), payload_), fmt::format("{}: signature error", kBadSignature)},
      {"another label", signed_metadata(key_, payload_, "tessel-other-sig1"),
       fmt::format("{}: signature error", kBadSignature)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.metadata), c.want);
  }
}

TEST_F(Verify, SignedContentIsCheckedInOrder) {
  const std::string url = official_url(kBase, "1.2.3");
  const auto download = [](std::string_view u, std::string_view sha) {
    return fmt::format(R"({{"url":"{}","sha256":"{}"}})", u, sha);
  };
  // With this url and checksum the object is 172 characters long. In the case with text after the
  // object, 46 characters precede it and two braces follow, so the stray bracket sits at column
  // 221; a longer base URL or version would move it.
  const std::string good = download(url, kSha);
  struct Case {
    std::string name;
    std::string payload;
    std::string want;
  };
  // Each payload is correctly signed, so a failure comes from its content. A repeated platform is
  // accepted and the later entry counts, while a repeated version or url is an error. The
  // pre-release case also has no downloads, and the first trailing-slash case also has a bad
  // checksum; in both, the message names the check that comes first.
  const Case cases[] = {
      {"unknown members everywhere",
       fmt::format(
           R"({{"version":"1.2.3","notes":[1,{{}}],"downloads":{{"linux-x64":{{"url":"x","sha256":"y"}},"macos-arm64":{{"url":"{}","sha256":"{}","size":9}}}}}})",
           url, kSha),
       "ok"},
      {"repeated platform: the later wins",
       fmt::format(R"({{"version":"1.2.3","downloads":{{"macos-arm64":{},"macos-arm64":{}}}}})",
                   download("https://elsewhere.test/x.zip", kSha), good),
       "ok"},
      {"repeated platform: the later is checked",
       fmt::format(R"({{"version":"1.2.3","downloads":{{"macos-arm64":{},"macos-arm64":{}}}}})", good,
                   download(url + "/", kSha)),
       "Signed update download is not the expected official release URL"},
      {"repeated version",
       fmt::format(R"({{"version":"1.2.3","version":"1.2.3","downloads":{{"macos-arm64":{}}}}})", good),
       "repeated member \"version\""},
      {"repeated url",
       fmt::format(R"({{"version":"1.2.3","downloads":{{"macos-arm64":{{"url":"{}","url":"{}","sha256":"{}"}}}}}})",
                   url, url, kSha),
       "repeated member \"url\""},
      {"no downloads", R"({"version":"1.2.3"})", "missing member \"downloads\""},
      {"a download without sha256",
       fmt::format(R"({{"version":"1.2.3","downloads":{{"macos-arm64":{{"url":"{}"}}}}}})", url),
       "download \"macos-arm64\": missing member \"sha256\""},
      {"a number for the version", fmt::format(R"({{"version":123,"downloads":{{"macos-arm64":{}}}}})", good),
       "member \"version\" is not a string"},
      {"text after the object", fmt::format(R"({{"version":"1.2.3","downloads":{{"macos-arm64":{}}}}}])", good),
       "parse error at line 1, column 221: syntax error while parsing value - unexpected ']'; expected end of input"},
      {"version 1.2", fmt::format(R"({{"version":"1.2","downloads":{{"macos-arm64":{}}}}})", good),
       "unexpected end of input while parsing minor version number"},
      {"a pre-release, before the platform lookup", R"({"version":"1.2.3-rc.1","downloads":{}})",
       "Signed update must name a stable X.Y.Z release"},
      {"build metadata", release_payload("1.2.3+build", official_url(kBase, "1.2.3+build"), kSha),
       "Signed update must name a stable X.Y.Z release"},
      {"only macOS-arm64", fmt::format(R"({{"version":"1.2.3","downloads":{{"macOS-arm64":{}}}}})", good),
       "Signed release has no macOS Apple Silicon download"},
      {"url with a trailing slash, before the checksum form", release_payload("1.2.3", url + "/", "UPPER"),
       "Signed update download is not the expected official release URL"},
      {"url with a query", release_payload("1.2.3", url + "?x=1", kSha),
       "Signed update download is not the expected official release URL"},
      {"url with an upper-case host",
       release_payload("1.2.3",
                       "https://RELEASES.example.test/release/v1.2.3/macOS/tessel-macOS-AppleSilicon-1.2.3.zip", kSha),
       "Signed update download is not the expected official release URL"},
      {"url with v1.2.3 in the file name",
       release_payload("1.2.3",
                       "https://releases.example.test/release/v1.2.3/macOS/tessel-macOS-AppleSilicon-v1.2.3.zip", kSha),
       "Signed update download is not the expected official release URL"},
      {"upper-case sha256",
       release_payload("1.2.3", url, "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"),
       "Signed update has an invalid SHA-256 checksum"},
      {"63-character sha256", release_payload("1.2.3", url, kSha.substr(1)),
       "Signed update has an invalid SHA-256 checksum"},
      {"65-character sha256", release_payload("1.2.3", url, kSha + "0"),
       "Signed update has an invalid SHA-256 checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = outcome(signed_metadata(key_, c.payload));
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(Verify, MembersNobodyReadsNeedOnlyTheGrammar) {
  const std::string url = official_url(kBase, "1.2.3");
  const std::string good = fmt::format(R"({{"url":"{}","sha256":"{}"}})", url, kSha);
  // Returns the signed envelope, not the bare payload. version is pasted in as raw JSON, so
  // callers supply their own quotes, and more has to begin with a comma because it follows the
  // closing brace of downloads.
  const auto payload = [&](std::string_view version, std::string_view downloads, std::string_view more = "") {
    return signed_metadata(key_, fmt::format(R"({{"version":{},"downloads":{{{}}}{}}})", version, downloads, more));
  };
  struct Case {
    std::string name;
    std::string metadata;
    std::string want;
  };
  const Case cases[] = {
      {"numbers beyond a double",
       payload(R"("1.2.3")", fmt::format(R"("macos-arm64":{{"url":"{}","sha256":"{}","size":1e400}})", url, kSha),
               R"(,"n":-1e400,"m":[1e999])"),
       "ok"},
      {"lone surrogates in unread strings and names",
       payload(
           R"("1.2.3")",
           fmt::format(R"("macos-arm64":{{"url":"{}","sha256":"{}","note":"\uD800"}},"\uDC00":{})", url, kSha, good),
           R"(,"\uDBFF":"\uDFFF\uDBFF")"),
       "ok"},
      {"a version beyond a double", payload("1e400", fmt::format(R"("macos-arm64":{})", good)),
       "member \"version\" is not a string"},
      {"a version naming a lone surrogate", payload(R"("1.2.3\uD800")", fmt::format(R"("macos-arm64":{})", good)),
       "member \"version\" names a lone surrogate"},
      {"a url naming a lone surrogate",
       payload(R"("1.2.3")", fmt::format(R"("macos-arm64":{{"url":"{}\uDC00","sha256":"{}"}})", url, kSha)),
       "download \"macos-arm64\": member \"url\" names a lone surrogate"},
      {"platforms apart by their lone surrogates are each checked",
       payload(R"("1.2.3")", fmt::format(R"("macos-arm64":{0},"\uD800":{{"url":"{1}"}},"\uD801":{0})", good, url)),
       "download \"\xED\xA0\x80\": missing member \"sha256\""},
      {"a third envelope member, however written",
       fmt::format(R"({{"payload":"{}","signature":"{}","n":1e400}})", base64(payload_), base64(sign(payload_))),
       fmt::format("{}: unknown member \"n\", expected \"payload\" and \"signature\"", kUnsigned)},
      {"a payload naming a lone surrogate",
       fmt::format(R"({{"payload":"\uD800","signature":"{}"}})", base64(sign(payload_))),
       fmt::format("{}: member \"payload\" names a lone surrogate", kUnsigned)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.metadata), c.want);
  }
}

// Makes a valid public key of the wrong type, so that the check of the type is reached and
// decoding does not fail first.
std::string p256_public_pem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                          EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key.get());
  char* data = nullptr;
  // data points into the BIO's own buffer, which has no terminating zero and is freed with bio, so
  // the bytes are copied by length before the function returns.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

TEST_F(Verify, KeyIsReadFirst) {
  // Over the size limit, yet both messages below are about the key, which shows that the key is
  // read before the size is looked at.
  const std::string oversized(kMaxSignedMetadataBytes + 1, ' ');
  service_.public_key_pem = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
  const std::string garbled = outcome(oversized);
  // Only the prefix is compared, because the rest is OpenSSL's own error text.
  EXPECT_TRUE(garbled.starts_with("error:")) << garbled;
  service_.public_key_pem = p256_public_pem();
  EXPECT_EQ(outcome(oversized), "the public key is not an Ed25519 key");
}

// verify reads the key before it looks at the metadata, so a shipped key that failed here would
// make every verification with the shipped service fail.
TEST(ReleaseKey, ShippedKeyIsAnEd25519Key) { EXPECT_TRUE(read_public_key(shipped_release_service().public_key_pem)); }

class Ed25519Conformance : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing folder is reported by
  // its path and not as a failure to read or parse.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(testing::testdata_folder("ed25519")))
        << "Ed25519 vectors not found at " << testing::testdata_folder("ed25519");
  }
  static nlohmann::json load(std::string_view file) {
    return nlohmann::json::parse(test_support::read_text(testing::testdata_folder("ed25519") / file));
  }
};

TEST_F(Ed25519Conformance, WycheproofVectors) {
  // Held here: a range over a member of the returned temporary would outlive the temporary.
  const nlohmann::json vectors = load("wycheproof_ed25519_test.json");
  for (const auto& group : vectors["testGroups"]) {
    // Each group has one key, read from PEM once and shared by its tests. A failed assertion here
    // ends the whole test, not only this group.
    auto key = read_public_key(group["publicKeyPem"].get<std::string>());
    ASSERT_TRUE(key) << key.error().chain();
    // Compares the key taken from the PEM with the raw bytes in the vectors, so a later mismatch
    // cannot stem from reading the key.
    ASSERT_EQ(testing::hex(std::string(key->begin(), key->end())), group["publicKey"]["pk"].get<std::string>());
    for (const auto& test : group["tests"]) {
      SCOPED_TRACE(fmt::format("tcId {}: {}", test["tcId"].get<int>(), test["comment"].get<std::string>()));
      const std::string message = from_hex(test["msg"].get<std::string>());
      const std::string signature = from_hex(test["sig"].get<std::string>());
      EXPECT_EQ(verify_signature(*key, bytes_of(message), bytes_of(signature)).has_value(), test["result"] == "valid");
    }
  }
}

TEST_F(Ed25519Conformance, SpeccheckCasesAsAStrictVerifierAnswers) {
  // The loop can take the returned document directly, because a range-for keeps the temporary it
  // ranges over alive until the loop ends.
  for (const auto& c : load("speccheck_cases_annotated.json")) {
    SCOPED_TRACE(fmt::format("case {}: {}", c["index"].get<int>(), c["strict_reason"].get<std::string>()));
    const std::string raw_key = from_hex(c["pub_key"].get<std::string>());
    // The vectors give raw key bytes, which go straight into PublicKey without read_public_key, so
    // whatever they encode reaches verify_signature itself.
    PublicKey key{};
    std::copy(raw_key.begin(), raw_key.end(), key.begin());
    const std::string message = from_hex(c["message"].get<std::string>());
    const std::string signature = from_hex(c["signature"].get<std::string>());
    EXPECT_EQ(verify_signature(key, bytes_of(message), bytes_of(signature)).has_value(),
              c["strict_expected"] == "accept");
  }
}

}  // namespace
}  // namespace tessel::cli::upgrade

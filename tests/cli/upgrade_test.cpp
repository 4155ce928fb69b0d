/*
 * Tests taking the tessel executable out of a ZIP archive and downloading over HTTPS. The
 * extraction tests build an archive in memory, put its digest into a Release through release_for
 * and compare the result of extract_executable with fixed text, "ok" standing for success. The
 * download tests talk to a local server owned by the fixture, which records the requests it saw,
 * so a test can tell that something was not fetched. Expected messages are exact, so a change of
 * wording has to be repeated here.
 */
#include "upgrade/upgrade.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/release_server.h"
#include "support/release_signer.h"
#include "support/scratch_folder.h"
#include "support/zip_builder.h"

namespace tessel::cli::upgrade {
namespace {

using testing::build_zip;
using testing::macho;
using testing::ZipItem;

constexpr std::string_view kOneExecutable = "Update archive must contain one regular tessel executable";
constexpr std::string_view kNotArm64 = "Update executable is not a macOS Apple Silicon executable";

Release release_for(std::string_view archive) {
  // The digest is taken from the archive itself, so a case gets past the checksum and reaches the
  // rule it is about. The URL is only filler, since extraction is handed the bytes directly.
  return Release{semver::Version{1, 2, 3, {}, {}}, Download{"https://unused.test/x.zip", testing::sha256_hex(archive)}};
}

std::string outcome(std::string_view archive) {
  auto executable = extract_executable(archive, release_for(archive));
  return executable ? "ok" : executable.error().chain();
}

std::vector<ZipItem> with_others(std::size_t others, ZipItem executable) {
  std::vector<ZipItem> items;
  // The fillers go in front, so the executable comes last and the archive holds others + 1
  // entries: 31 fillers make 32, the largest count accepted.
  for (std::size_t i = 0; i < others; ++i)
    items.push_back({.name = "doc" + std::to_string(i) + ".txt", .content = "x"});
  items.push_back(std::move(executable));
  return items;
}

TEST(ExtractExecutable, ReturnsTheRootExecutable) {
  const std::string binary = macho();
  // A pass needs the search to step over a file and a folder, and the deflated data to come back
  // byte for byte. The Unix mode sits in the upper 16 bits of the external attributes, hence the
  // shift.
  const std::string archive = build_zip({{.name = "README", .content = "read me", .deflate = true},
                                         {.name = "bin/", .content = "", .external_attributes = 040755u << 16},
                                         {.name = "tessel", .content = binary, .deflate = true}});
  auto executable = extract_executable(archive, release_for(archive));
  ASSERT_TRUE(executable) << executable.error().chain();
  EXPECT_EQ(*executable, binary);
}

TEST(ExtractExecutable, ArchiveRules) {
  const std::string binary = macho();
  ZipItem good{.name = "tessel", .content = binary};
  struct Case {
    std::string name;
    std::vector<ZipItem> items;
    std::string want;
  };
  // How attributes are judged depends on the system field: for 0 the DOS directory bit 0x10
  // decides; for 3 the upper 16 bits must describe a regular file, so 0x20 alone, which leaves
  // mode 0, is refused; for 7 they are ignored. Attributes that are 0 altogether pass. An
  // encrypted or bzip2 entry spoils the whole archive even though a good tessel follows it.
  const Case cases[] = {
      {"32 entries", with_others(31, good), "ok"},
      {"33 entries", with_others(32, good), "Update archive contains too many entries"},
      {"two tessel entries, the first valid", {good, good}, std::string(kOneExecutable)},
      {"tessel below a folder", {{.name = "bin/tessel", .content = binary}}, "Update archive does not contain tessel"},
      {"an empty archive", {}, "Update archive does not contain tessel"},
      {"tessel as a symbolic link",
       {{.name = "tessel", .content = "/bin/sh", .external_attributes = 0120777u << 16}},
       std::string(kOneExecutable)},
      {"tessel as a Unix directory",
       {{.name = "tessel", .content = "", .external_attributes = 040755u << 16}},
       std::string(kOneExecutable)},
      {"no attributes", {{.name = "tessel", .content = binary, .external_attributes = 0}}, "ok"},
      {"DOS file", {{.name = "tessel", .content = binary, .system = 0, .external_attributes = 0x20}}, "ok"},
      {"DOS directory",
       {{.name = "tessel", .content = binary, .system = 0, .external_attributes = 0x10}},
       std::string(kOneExecutable)},
      {"Unix entry without a mode",
       {{.name = "tessel", .content = binary, .system = 3, .external_attributes = 0x20}},
       std::string(kOneExecutable)},
      {"other system, attributes unchecked",
       {{.name = "tessel", .content = binary, .system = 7, .external_attributes = 0x10}},
       "ok"},
      {"an encrypted unrelated entry",
       {{.name = "notes", .content = "secret", .flags = 1}, good},
       "No password provided"},
      {"an unrelated bzip2 entry",
       {{.name = "notes", .content = "BZh", .method = 12}, good},
       "Compression method not supported"},
      {"a declared size above the limit",
       {{.name = "tessel", .content = binary, .deflate = true, .declared_size = kMaxExecutableBytes + 1}},
       "Update executable exceeds the size limit"},
      {"a CRC mismatch", {{.name = "tessel", .content = binary, .crc = 1234}}, "CRC error"},
      {"x86-64 Mach-O", {{.name = "tessel", .content = macho(0x01000007)}}, std::string(kNotArm64)},
      {"universal Mach-O",
       {{.name = "tessel", .content = macho(0x0100000C, 2, 4096, 0xBEBAFECA)}},
       std::string(kNotArm64)},
      {"arm64 dynamic library", {{.name = "tessel", .content = macho(0x0100000C, 6)}}, std::string(kNotArm64)},
      {"31 bytes", {{.name = "tessel", .content = macho(0x0100000C, 2, 31)}}, std::string(kNotArm64)},
      {"32 bytes", {{.name = "tessel", .content = macho(0x0100000C, 2, 32)}}, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(build_zip(c.items)), c.want);
  }
}

TEST(ExtractExecutable, ChecksumComesFirst) {
  const std::string archive = build_zip({{.name = "tessel", .content = macho()}});
  Release release = release_for(archive);
  // Turns a leading 0 into 1 and any other digit into 0, so the digest is sure to differ but keeps
  // its length.
  release.download.sha256[0] = release.download.sha256[0] == '0' ? '1' : '0';
  auto executable = extract_executable(archive, release);
  ASSERT_FALSE(executable);
  EXPECT_EQ(executable.error().chain(),
            "Update archive checksum does not match the signed release; nothing was installed");
  // Here the digest matches, so the text gets past the checksum and the refusal comes from the ZIP
  // reader.
  EXPECT_EQ(outcome("not a zip archive"), "Update is not a valid ZIP archive: Not a zip archive");
}

TEST(ExtractExecutable, ActualSizeIsCappedWhateverTheHeaderSays) {
  std::string huge = macho(0x0100000C, 2, 32);
  huge.resize(kMaxExecutableBytes + 1, '\0');
  // The header claims only 4096 bytes, so the refusal has to come from counting the bytes that are
  // really inflated.
  const std::string archive = build_zip({{.name = "tessel", .content = huge, .deflate = true, .declared_size = 4096}});
  huge.clear();
  EXPECT_EQ(outcome(archive), "Update executable exceeds the size limit");
}

// Member order matters: the server needs the folder's path and the service needs the server's
// address and CA file, and members are built in declaration order. From here on Download means
// this fixture within the unnamed namespace, so release_for, which uses the struct of that name,
// has to stay above it.
class Download : public ::testing::Test {
 protected:
  std::string fetched(const std::string& path, std::size_t limit = kMaxSignedMetadataBytes) {
    // A new client is made from service_ on each call, so a test can change service_ in between
    // and see the effect.
    auto client = https::Client::create(download_settings(service_));
    if (!client) return client.error().chain();
    auto body = download(*client, server_.base_url() + path, limit);
    return body ? "ok:" + std::to_string(body->size()) : body.error().chain();
  }

  test_support::ScratchFolder dir_;
  testing::ReleaseServer server_{dir_.path()};
  ReleaseService service_{server_.base_url(), "", "", server_.ca_file()};
};

TEST_F(Download, StatusAndSizeRules) {
  using testing::Reply;
  const std::string could_not = "Could not download the signed update; check the connection and try again";
  const std::string not_200 = "Update service did not return HTTP 200; no update was installed";
  server_.set("/at-limit", {.body = std::string(kMaxSignedMetadataBytes, 'x')});
  server_.set("/over-limit", {.body = std::string(kMaxSignedMetadataBytes + 1, 'x')});
  // The target exists, so following this redirect would give ok:131072 instead of the status
  // error.
  server_.set("/moved", {.status = 302, .location = server_.base_url() + "/at-limit"});
  server_.set("/to-http", {.status = 302, .location = fmt::format("http://127.0.0.1:{}/at-limit", server_.port())});
  server_.set("/empty", {.status = 204});
  server_.set("/cut", {.body = "PK", .shape = Reply::Shape::Truncated});
  struct Case {
    std::string path;
    std::string want;
  };
  // A 404 already fails in the transfer, whose own text follows the general message, while 302 and
  // 204 complete and are caught by the separate test for 200.
  const Case cases[] = {
      {"/at-limit", "ok:131072"},
      {"/over-limit", "Update download exceeds the size limit"},
      {"/moved", not_200},
      {"/to-http", not_200},
      {"/empty", not_200},
      {"/missing", could_not + ": The requested URL returned error: 404"},
      {"/cut", "transfer closed with 100 bytes remaining to read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fetched(c.path), c.want);
  }
  // The path is requested once by its own case; a followed /moved would raise the count to 2.
  const auto paths = server_.requested_paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/at-limit"), 1) << "redirects are not followed";
  for (const auto& agent : server_.user_agents()) EXPECT_EQ(agent, "tessel/0.98.0");
}

TEST_F(Download, RefusesWhatIsNotTrustedHttps) {
  server_.set("/at-limit", {.body = "x"});
  auto client = https::Client::create(download_settings(service_));
  ASSERT_TRUE(client);
  auto plain = download(*client, fmt::format("http://127.0.0.1:{}/at-limit", server_.port()), 10);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(
      plain.error().chain().starts_with("Could not download the signed update; check the connection and try again: "))
      << plain.error().chain();
  // Without the CA file the client has no ground to accept the server's certificate. The reset
  // must come before fetched, which reads service_ when it makes its client.
  service_.ca_file.reset();
  EXPECT_TRUE(
      fetched("/at-limit").starts_with("Could not download the signed update; check the connection and try again: "));
  // Shows that both attempts failed before a request got through, and not because of a reply.
  EXPECT_TRUE(server_.requested_paths().empty());
}

}  // namespace
}  // namespace tessel::cli::upgrade

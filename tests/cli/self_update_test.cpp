/*
 * Runs whole updates against a local HTTPS release service and checks the exit status, the exact
 * messages, the requests made and the file left on disk. The fixture installs a copy of the update
 * runner in a temporary tree, publish signs metadata and serves the matching archive, and tessel
 * starts the copy under an ordinary account. Refusal tests publish a release and then spoil one
 * thing, so that the expected error can have only that cause. The server's record of paths shows
 * how far an update got before it stopped.
 */
#include "upgrade/upgrade.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/release_server.h"
#include "support/release_signer.h"
#include "support/unprivileged.h"
#include "support/zip_builder.h"

namespace tessel::cli::upgrade {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::macho;
using testing::ZipItem;

constexpr std::string_view kMetadataPath = "/release/latest.signed.json";

// A tessel installation owned by an ordinary user, updated by running it as that user against a
// release service of the test's own.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, so no test sees the null server_ that
    // this early return leaves behind.
    if (!tree_.unusable_reason().empty()) GTEST_SKIP() << tree_.unusable_reason();
    service_dir_ = tree_.directory("service", 0755);
    server_ = std::make_unique<testing::ReleaseServer>(service_dir_);
    // The runner reads this file as its second argument under another account, hence the
    // world-readable mode. It lives outside bin so that listings of bin show only what the update
    // leaves there.
    key_file_ = tree_.file("service/release.pem", key_.public_pem(), 0644);
    tree_.directory("bin", 0755);
    executable_ = install("bin/tessel");
    original_ = test_support::read_text(executable_);
  }

  // A copy of the runner at `relative` below the tree's home, owned by the user.
  fs::path install(const std::string& relative) {
    // Each test updates its own copy, because a successful update replaces the program that is
    // running.
    return tree_.file(relative, test_support::read_text(TESSEL_UPDATE_RUNNER), 0755);
  }

  // Signs metadata naming `version` and serves `archive` at the official address.
  void publish(std::string_view version, const std::string& archive) {
    // The same URL goes into the signed payload and, with the base address cut off, becomes the
    // path the server answers on. For 0.99.0 that path is
    // /release/v0.99.0/macOS/tessel-macOS-AppleSilicon-0.99.0.zip. Publishing again overwrites the
    // metadata, since its path is fixed.
    const std::string url = testing::official_url(server_->base_url(), version);
    const std::string payload = testing::release_payload(version, url, testing::sha256_hex(archive));
    server_->set(std::string(kMetadataPath), {.body = testing::signed_metadata(key_, payload)});
    server_->set(url.substr(server_->base_url().size()), {.body = archive});
  }

  testing::ProgramRun tessel(const fs::path& program, const std::vector<std::string>& arguments) {
    // The runner takes these four by position: base URL, key file, signing label, CA file. It
    // hands what follows to the entry point as tessel's own arguments.
    std::vector<std::string> all{server_->base_url(), key_file_.string(), std::string(testing::kTestSigningLabel),
                                 server_->ca_file().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return testing::run_as_account(program, all, {{"PATH", "/usr/bin:/bin"}});
  }

  std::vector<std::string> archive_requests() const {
    std::vector<std::string> archives;
    // The record starts with the server and is not reset, so the result covers all runs made so
    // far in the test.
    for (const auto& path : server_->requested_paths()) {
      if (path.ends_with(".zip")) archives.push_back(path);
    }
    return archives;
  }

  // Members are destroyed in reverse order, so the server stops before the tree that holds its CA
  // file goes away.
  testing::SafeTree tree_;
  testing::SigningKey key_;
  fs::path service_dir_;
  std::unique_ptr<testing::ReleaseServer> server_;
  fs::path key_file_;
  fs::path executable_;
  std::string original_;
};

TEST_F(SelfUpdate, ReplacesTheExecutableWithTheSignedRelease) {
  struct stat before{};
  ASSERT_EQ(::stat(executable_.c_str(), &before), 0);
  const std::string release = macho();
  // The unrelated README and the compressed executable show that extra entries and deflate are
  // both accepted.
  publish("0.99.0",
          build_zip({{.name = "README", .content = "notes"}, {.name = "tessel", .content = release, .deflate = true}}));
  const auto run = tessel(executable_, {"--update"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "\nUpdated tessel 0.98.0 → 0.99.0. Run tessel --version to confirm.\nUpdate complete\n\n");
  EXPECT_EQ(test_support::read_text(executable_), release);
  struct stat after{};
  ASSERT_EQ(::stat(executable_.c_str(), &after), 0);
  // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky, and
  // leaves out the file type.
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  // A different inode means the path now names a new file, rather than the old one rewritten in
  // place.
  EXPECT_NE(after.st_ino, before.st_ino);
  // No temporary or backup file may stay beside the executable.
  EXPECT_EQ(tree_.listing("bin"), std::vector<std::string>{"tessel"});
  EXPECT_EQ(server_->requested_paths(),
            (std::vector<std::string>{std::string(kMetadataPath),
                                      "/release/v0.99.0/macOS/tessel-macOS-AppleSilicon-0.99.0.zip"}));
}

TEST_F(SelfUpdate, NoNewerReleaseDownloadsNoArchive) {
  // One version equals the installed 0.98.0 and the other is older; neither counts as an update.
  for (const std::string version : {"0.98.0", "0.97.3"}) {
    SCOPED_TRACE(version);
    publish(version, build_zip({{.name = "tessel", .content = macho()}}));
    const auto run = tessel(executable_, {"--update"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err,
              "\nNo newer signed release is available for tessel 0.98.0. Nothing was installed.\nNo update needed\n\n");
    EXPECT_EQ(test_support::read_text(executable_), original_);
  }
  EXPECT_TRUE(archive_requests().empty());
}

TEST_F(SelfUpdate, RefusedReleasesLeaveTheExecutableUntouched) {
  const std::string binary = macho();
  const ZipItem good{.name = "tessel", .content = binary};
  std::vector<ZipItem> crowded;
  for (int i = 0; i < 32; ++i) crowded.push_back({.name = fmt::format("doc{}.txt", i), .content = "x"});
  // The valid executable comes after 32 small files, making 33 entries, so the count is the only
  // ground for refusal.
  crowded.push_back(good);
  struct Case {
    std::string name;
    std::string archive;
    std::string want;
  };
  // Each archive is correctly signed by publish, so it passes the checksum and is refused for its
  // contents. In the link case, the Unix mode sits in the upper 16 bits of the external
  // attributes: 0120777 is a symbolic link with mode 0777, and the entry's content is its target.
  // The encrypted entry is not the one to be installed, yet it still stops the update.
  const Case cases[] = {
      {"two tessel entries", build_zip({good, good}), "Update archive must contain one regular tessel executable"},
      {"tessel as a symbolic link",
       build_zip({{.name = "tessel", .content = "/bin/sh", .external_attributes = 0120777u << 16}}),
       "Update archive must contain one regular tessel executable"},
      {"an encrypted unrelated entry", build_zip({{.name = "notes", .content = "secret", .flags = 1}, good}),
       "No password provided"},
      {"33 entries", build_zip(crowded), "Update archive contains too many entries"},
      {"an x86-64 executable", build_zip({{.name = "tessel", .content = macho(0x01000007)}}),
       "Update executable is not a macOS Apple Silicon executable"},
      {"a universal executable", build_zip({{.name = "tessel", .content = macho(0x0100000C, 2, 4096, 0xBEBAFECA)}}),
       "Update executable is not a macOS Apple Silicon executable"},
      {"a 31-byte file", build_zip({{.name = "tessel", .content = macho(0x0100000C, 2, 31)}}),
       "Update executable is not a macOS Apple Silicon executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.99.0", c.archive);
    const auto run = tessel(executable_, {"--update"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, fmt::format("\nERROR: {}\nFailed\n\n", c.want));
    EXPECT_EQ(test_support::read_text(executable_), original_);
    EXPECT_EQ(tree_.listing("bin"), std::vector<std::string>{"tessel"});
  }
}

TEST_F(SelfUpdate, ArchiveThatDoesNotMatchTheSignatureIsNotOpened) {
  publish("0.99.0", build_zip({{.name = "tessel", .content = macho()}}));
  // Replaces the archive after signing with another well-formed one, so only the digest in the
  // metadata can tell them apart.
  server_->set("/release/v0.99.0/macOS/tessel-macOS-AppleSilicon-0.99.0.zip",
               {.body = build_zip({{.name = "tessel", .content = macho(0x0100000C, 2, 2048)}})});
  const auto run = tessel(executable_, {"--update"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err,
            "\nERROR: Update archive checksum does not match the signed release; nothing was installed\nFailed\n\n");
  EXPECT_EQ(test_support::read_text(executable_), original_);
}

TEST_F(SelfUpdate, MetadataFromAnotherSignerStopsBeforeTheArchive) {
  const std::string archive = build_zip({{.name = "tessel", .content = macho()}});
  publish("0.99.0", archive);
  const std::string url = testing::official_url(server_->base_url(), "0.99.0");
  // The URL and checksum are the right ones; only the key differs from the one the runner was
  // given.
  server_->set(std::string(kMetadataPath),
               {.body = testing::signed_metadata(
                    testing::SigningKey(), testing::release_payload("0.99.0", url, testing::sha256_hex(archive)))});
  const auto run = tessel(executable_, {"--update"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "\nERROR: Update signature is invalid; nothing was installed: signature error\nFailed\n\n");
  EXPECT_TRUE(archive_requests().empty());
  EXPECT_EQ(test_support::read_text(executable_), original_);
}

TEST_F(SelfUpdate, HomebrewInstallationIsRefusedBeforeAnyRequest) {
  tree_.directory("Cellar", 0755);
  tree_.directory("Cellar/tessel", 0755);
  const fs::path brewed = install("Cellar/tessel/tessel");
  publish("0.99.0", build_zip({{.name = "tessel", .content = macho()}}));
  const auto run = tessel(brewed, {"--update"});
  EXPECT_EQ(run.exit_status, 1);
  // Only the start is compared, because the sentence continues with a location this test does not
  // fix.
  EXPECT_TRUE(run.err.starts_with("\nERROR: This is a Homebrew installation; refresh the site formula in ")) << run.err;
  // A newer release was published, so the empty record shows that the refusal came first and not
  // that there was nothing to fetch.
  EXPECT_TRUE(server_->requested_paths().empty());
}

TEST_F(SelfUpdate, RootIsRefusedBeforeAnyRequest) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  publish("0.99.0", build_zip({{.name = "tessel", .content = macho()}}));
  const ReleaseService service{server_->base_url(), key_.public_pem(), std::string(testing::kTestSigningLabel),
                               server_->ca_file()};
  // Called inside the test process, because the tessel helper would switch to an ordinary account
  // and the root check would never be met.
  auto outcome = run(service);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().chain(),
            "Do not run --update with sudo or elevated privileges; update system-wide installs manually");
  EXPECT_TRUE(server_->requested_paths().empty());
}

TEST_F(SelfUpdate, CheckUpdatesThroughTheEntryPoint) {
  // The check reads this unsigned document, not the signed metadata that --update uses.
  server_->set("/release/latest.json", {.body = R"({"version":"1.0.0"})"});
  const auto run = tessel(executable_, {"--check-updates"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, fmt::format("\nUpdate available: 0.98.0 → 1.0.0\nDownload: {}\nNothing has been installed.\n"
                                 "Update check complete\n\n",
                                 server_->base_url()));
  // Replaces the earlier reply. A prerelease here is an error with exit status 1, although
  // 1.0.0-rc.1 would rank above the installed 0.98.0.
  server_->set("/release/latest.json", {.body = R"({"version":"1.0.0-rc.1"})"});
  const auto failed = tessel(executable_, {"--check-updates"});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err, "\nERROR: Update service returned a prerelease instead of a stable version\nFailed\n\n");
}

}  // namespace
}  // namespace tessel::cli::upgrade

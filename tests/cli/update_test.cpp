/*
 * Tests the update check from the HTTPS request to the text on the terminal. The fixture starts a
 * local server and points a ReleaseService at it; tests set replies and compare the resulting
 * version or error text. The grammar cases call read_latest_version directly, without a server,
 * and the last two tests run check_updates against a fake terminal. Expected texts are compared
 * whole, so a changed message or column number fails a test.
 */
#include "upgrade/update.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fake_terminal.h"
#include "support/release_server.h"
#include "support/scratch_folder.h"

namespace tessel::cli::update {
namespace {

using testing::Reply;

// The one text wanted for refused redirects, an untrusted certificate and a timeout alike.
constexpr std::string_view kCheckFailed =
    "Update check failed; check your network, proxy and TLS settings, then try again";
// Document errors are wanted as this prefix, a colon and the detail.
constexpr std::string_view kInvalidManifest = "Update service returned an invalid manifest";

class UpdateCheck : public ::testing::Test {
 protected:
  // Folds success and failure into one string, so a table can hold either a version or an error
  // chain in the same column.
  std::string fetched() const {
    auto latest = fetch_version(service_);
    return latest ? latest->text() : latest.error().chain();
  }
  void serve(Reply reply) { server_.set("/release/latest.json", std::move(reply)); }

  // The declaration order is needed: the server writes its certificate into dir_, and the service
  // takes its address and certificate file from the running server.
  test_support::ScratchFolder dir_;
  testing::ReleaseServer server_{dir_.path()};
  ReleaseService service_{server_.base_url(), "", "", server_.ca_file()};
};

TEST_F(UpdateCheck, ReadsTheDocumentStrictly) {
  // These 20 bytes are filled up with spaces below: kMaxResponseBytes - 20 spaces reach the limit
  // exactly and must pass, one more must fail.
  const std::string padded = R"({"version":"0.99.0"})";
  struct Case {
    std::string name;
    Reply reply;
    std::string want;
  };
  // In the expected texts passed through fmt::format, "{{" stands for one brace. Column 22 in the
  // trailing-text case is the second object: 20 bytes of document, a space, then its brace. HTTP
  // 204 gets past the status check and fails as an empty document. The truncated body has 11 bytes
  // but announces 111, hence the 100 bytes remaining.
  const Case cases[] = {
      {"plain", {.body = R"({"version":"0.99.0"})"}, "0.99.0"},
      {"other members and white space", {.body = " \r\n{\"notes\":[1],\"version\":\"0.99.0\",\"x\":{}}\t\n"}, "0.99.0"},
      {"build metadata kept", {.body = R"({"version":"1.0.0+build.7"})"}, "1.0.0+build.7"},
      {"exactly 64 KiB", {.body = padded + std::string(kMaxResponseBytes - padded.size(), ' ')}, "0.99.0"},
      {"one byte more",
       {.body = padded + std::string(kMaxResponseBytes + 1 - padded.size(), ' ')},
       "Update response exceeds the 64 KiB limit"},
      {"a pre-release",
       {.body = R"({"version":"1.0.0-rc.1"})"},
       "Update service returned a prerelease instead of a stable version"},
      {"not a version",
       {.body = R"({"version":"1.0"})"},
       "Update service returned an invalid version: unexpected end of input while parsing minor version number"},
      {"version twice",
       {.body = R"({"version":"0.99.0","version":"0.99.0"})"},
       fmt::format("{}: repeated member \"version\"", kInvalidManifest)},
      {"no version",
       {.body = R"({"latest":"0.99.0"})"},
       fmt::format("{}: missing member \"version\"", kInvalidManifest)},
      {"a number",
       {.body = R"({"version":99})"},
       fmt::format("{}: member \"version\" is not a string", kInvalidManifest)},
      {"an array", {.body = R"(["0.99.0"])"}, fmt::format("{}: expected a JSON object", kInvalidManifest)},
      {"text after the object",
       {.body = R"({"version":"0.99.0"} {})"},
       fmt::format("{}: parse error at line 1, column 22: syntax error while parsing value - unexpected '{{'; "
                   "expected end of input",
                   kInvalidManifest)},
      {"HTTP 204",
       {.status = 204},
       fmt::format("{}: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
                   "expected '[', '{{', or a literal",
                   kInvalidManifest)},
      {"HTTP 404", {.status = 404, .body = "gone"}, "Update service returned HTTP 404; try again later"},
      {"HTTP 503", {.status = 503}, "Update service returned HTTP 503; try again later"},
      {"a body cut short",
       {.body = R"({"version":)", .shape = Reply::Shape::Truncated},
       "Could not read the update response; try again later: transfer closed with 100 bytes remaining to read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the previous case's reply, since all cases use the same path.
    serve(c.reply);
    EXPECT_EQ(fetched(), c.want);
  }
  // Checked once at the end, over the requests of all cases.
  for (const auto& agent : server_.user_agents()) EXPECT_EQ(agent, "tessel/0.98.0");
}

TEST(UpdateDocument, OnlyTheVersionIsReadBeyondTheGrammar) {
  // An integer of 401 digits, beyond the range of a double, which ends near 1.8e308.
  const std::string huge_integer = "1" + std::string(400, '0');
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  // Members other than the version must be well formed, but their values need not be
  // representable: 1e400 and lone surrogates pass there and fail in the version. Raw literals hand
  // backslash escapes to the parser untouched; the control character and the broken UTF-8 use
  // ordinary literals to place the actual bytes. Errors must give positions in the text as
  // received: in the trailing-comma case the two big numbers span columns 6 to 10 and 16 to 21,
  // and the closing brace is column 42.
  const Case cases[] = {
      {"a number beyond a double", R"({"version":"0.99.0","n":1e400})", "0.99.0"},
      {"numbers of every size and form",
       fmt::format(R"({{"a":-1e400,"b":{},"c":1e-400,"d":[0,-0,0.5e-3,1E+2,-12.5E-7],"version":"0.99.0"}})",
                   huge_integer),
       "0.99.0"},
      {"lone surrogates in unread strings and names",
       R"({"\uD800":"\uDC00","s":["a\uDBFF\uDBFF\uDFFF","\udfff\ud800x"],"version":"0.99.0"})", "0.99.0"},
      {"every escape", R"({"s":"\"\\\/\b\f\n\r\t\u0000\u00e9\uD83D\uDE00","version":"0.99.0"})", "0.99.0"},
      {"text that only looks like a number", R"({"s":"1e400 \" 1e400","version":"0.99.0"})", "0.99.0"},
      {"a version beyond a double", R"({"version":1e400})",
       fmt::format("{}: member \"version\" is not a string", kInvalidManifest)},
      {"a version naming a lone surrogate", R"({"version":"0.99.0\uD800"})",
       fmt::format("{}: member \"version\" names a lone surrogate", kInvalidManifest)},
      {"a leading zero", R"({"version":"0.99.0","n":01})",
       fmt::format("{}: parse error at line 1, column 26: syntax error while parsing object - unexpected number "
                   "literal; expected '}}'",
                   kInvalidManifest)},
      {"a fraction without digits", R"({"version":"0.99.0","n":1.})",
       fmt::format("{}: parse error at line 1, column 27: syntax error while parsing value - invalid number; "
                   "expected digit after '.'; last read: '1.}}'",
                   kInvalidManifest)},
      {"a number glued to a word", R"({"n":1e400x,"version":"0.99.0"})",
       fmt::format("{}: number overflow parsing '1e400'", kInvalidManifest)},
      {"an unknown escape", R"({"s":"\x","version":"0.99.0"})",
       fmt::format("{}: parse error at line 1, column 8: syntax error while parsing value - invalid string: "
                   "forbidden character after backslash; last read: '\"\\x'",
                   kInvalidManifest)},
      {"a short unicode escape", R"({"s":"\u12G4","version":"0.99.0"})",
       fmt::format("{}: parse error at line 1, column 11: syntax error while parsing value - invalid string: "
                   "'\\u' must be followed by 4 hex digits; last read: '\"\\u12G'",
                   kInvalidManifest)},
      {"a control character", "{\"s\":\"\x01\",\"version\":\"0.99.0\"}",
       fmt::format("{}: parse error at line 1, column 7: syntax error while parsing value - invalid string: "
                   "control character U+0001 (SOH) must be escaped to \\u0001; last read: '\"<U+0001>'",
                   kInvalidManifest)},
      {"not UTF-8", "{\"s\":\"\xC3\",\"version\":\"0.99.0\"}",
       fmt::format("{}: parse error at line 1, column 8: syntax error while parsing value - invalid string: "
                   "ill-formed UTF-8 byte; last read: '\"\xC3\"'",
                   kInvalidManifest)},
      {"an ordinary number is quoted as written", R"({"version":"0.99.0","n":12}x)",
       fmt::format("{}: parse error at line 1, column 28: syntax error while parsing value - invalid literal; last "
                   "read: '12}}x'; expected end of input",
                   kInvalidManifest)},
      {"a comma too many after big numbers: positions are the text's own",
       R"({"n":1e400,"m":-1e999,"version":"0.99.0",})",
       fmt::format("{}: parse error at line 1, column 42: syntax error while parsing object key - unexpected '}}'; "
                   "expected string literal",
                   kInvalidManifest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto latest = read_latest_version(c.body);
    EXPECT_EQ(latest ? latest->text() : latest.error().chain(), c.want);
  }
}

TEST_F(UpdateCheck, FollowsAtMostThreeHttpsRedirects) {
  // Replies with an absolute https address on this same server, so only the number of hops varies.
  const auto redirect = [&](std::string from, std::string to) {
    server_.set(from, {.status = 302, .location = server_.base_url() + to});
  };
  server_.set("/final.json", {.body = R"({"version":"0.99.0"})"});
  redirect("/hop3", "/final.json");
  redirect("/hop2", "/hop3");
  redirect("/hop1", "/hop2");
  // Three redirects, the most allowed: latest.json to hop2, hop3 and final.json.
  redirect("/release/latest.json", "/hop2");
  EXPECT_EQ(fetched(), "0.99.0");
  // Entering at hop1 makes four redirects, one too many.
  redirect("/release/latest.json", "/hop1");
  EXPECT_EQ(fetched(), kCheckFailed);
  // A single hop, well within the count, but to plain http, so the scheme alone must cause the
  // refusal.
  serve({.status = 301, .location = fmt::format("http://127.0.0.1:{}/final.json", server_.port())});
  EXPECT_EQ(fetched(), kCheckFailed);
  const auto paths = server_.requested_paths();
  // Only the first fetch may have reached the document. A count of 2 would mean a refused redirect
  // was followed after all.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/final.json"), 1);
}

TEST_F(UpdateCheck, TrustsOnlyTheGivenAuthority) {
  serve({.body = R"({"version":"0.99.0"})"});
  // Without the file, nothing vouches for the certificate of the authority made at start-up.
  service_.ca_file.reset();
  EXPECT_EQ(fetched(), kCheckFailed);
  // The failure must come during the TLS handshake, before any path is sent.
  EXPECT_TRUE(server_.requested_paths().empty());
}

TEST_F(UpdateCheck, GivesUpAfterFiveSeconds) {
  // A space every 100 ms keeps the connection busy, so a limit on idle time would not end this
  // transfer; a limit on the whole request must.
  serve({.body = "", .shape = Reply::Shape::Endless});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetched(), kCheckFailed);
  // The bound is looser than the five seconds in the test's name and leaves room for a slow
  // machine. The steady clock is unaffected by changes to the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(UpdateCheck, BranchAnswersByPrecedenceThenIdentity) {
  // The expected texts below are written for this version, so the test stops here if the program's
  // version differs.
  ASSERT_EQ(program_version()->text(), "0.98.0");
  // The braces stay in the text as a placeholder for each case's version. As the string is built
  // at run time, fmt needs fmt::runtime to accept it as a format.
  const std::string available =
      "Update available: 0.98.0 → {}\nDownload: " + server_.base_url() + "\nNothing has been installed.";
  struct Case {
    std::string latest;
    std::string want;
  };
  // Build metadata does not count in precedence, so 0.98.0+x ranks equal to 0.98.0 and offers no
  // update. It is not the identical version either, so it gets the "newer than" text instead of
  // "is the latest stable". In 1.0.0+b.1 the higher precedence decides, and the metadata is kept
  // in the output.
  const Case cases[] = {
      {"0.98.0", "Up to date — tessel 0.98.0 is the latest stable."},
      {"0.98.0+x", "Up to date: tessel 0.98.0 is newer than the latest stable (0.98.0+x)."},
      {"0.97.9", "Up to date: tessel 0.98.0 is newer than the latest stable (0.97.9)."},
      {"0.99.0", fmt::format(fmt::runtime(available), "0.99.0")},
      {"1.0.0+b.1", fmt::format(fmt::runtime(available), "1.0.0+b.1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latest);
    // A new terminal for each case, so that written() holds this case's output alone.
    testing::FakeTerminal terminal;
    terminal.error_stream.terminal = false;
    serve({.body = fmt::format(R"({{"version":"{}"}})", c.latest)});
    auto done = check_updates(Output::create(terminal.seam()), service_);
    // Stops at a failed check, since *done below needs a value.
    ASSERT_TRUE(done) << done.error().chain();
    // True in both outcomes: an available update counts as a completed check just as being up to
    // date does.
    EXPECT_TRUE(*done);
    EXPECT_EQ(terminal.written(), c.want + "\nUpdate check complete\n\n");
  }
}

TEST_F(UpdateCheck, BranchLeavesFailuresToTheEntryPoint) {
  testing::FakeTerminal terminal;
  terminal.error_stream.terminal = false;
  serve({.status = 500});
  auto done = check_updates(Output::create(terminal.seam()), service_);
  // The failure comes back as an error value with its full text, and the empty output below shows
  // that check_updates printed nothing itself, not even the closing "Update check complete". The
  // caller has to report it.
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().chain(), "Update service returned HTTP 500; try again later");
  EXPECT_EQ(terminal.written(), "");
}

}  // namespace
}  // namespace tessel::cli::update

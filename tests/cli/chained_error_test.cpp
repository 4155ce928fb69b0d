/*
 * Builds Error values, adds context and reads them back: chain() joins the texts from the
 * outermost inwards with ": ", message() gives the outermost alone, and engine() finds a wrapped
 * ZevodonError under the context or returns null.
 */
#include "chained_error.h"

#include <gtest/gtest.h>

namespace tessel::cli {
namespace {

TEST(ChainedError, ChainJoinsEveryCause) {
  Error error = Error("connection refused").context("Could not reach the release service").context("Update failed");
  EXPECT_EQ(error.chain(), "Update failed: Could not reach the release service: connection refused");
  EXPECT_EQ(error.message(), "Update failed");
  EXPECT_EQ(error.engine(), nullptr);
}

TEST(ChainedError, EngineErrorIsFoundThroughContext) {
  Error error = Error(core::ZevodonError::io(std::make_error_code(std::errc::permission_denied))).context("Saving");
  ASSERT_NE(error.engine(), nullptr);
  EXPECT_EQ(error.engine()->kind(), core::ErrorKind::IoError);
  EXPECT_EQ(error.chain(), "Saving: I/O error: Permission denied");
}

}  // namespace
}  // namespace tessel::cli

// chained_error.h: the front end's error value, a message with an optional chain of causes.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "error.h"

namespace tessel::cli {

class Error {
 public:
  explicit Error(std::string message);
  // Wraps an engine error; its display text is the message.
  Error(core::ZevodonError engine);  // NOLINT(google-explicit-constructor): carried up like the engine's

  // A new error whose message is `context` and whose cause is this one.
  Error context(std::string message) &&;

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The first engine error in the chain, if there is one.
  const core::ZevodonError* engine() const;
  // The message followed by each underlying cause, joined by ": ".
  std::string chain() const;

 private:
  std::string message_;
  std::optional<core::ZevodonError> engine_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace tessel::cli

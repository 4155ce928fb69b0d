#include "chained_error.h"

namespace tessel::cli {

Error::Error(std::string message) : message_(std::move(message)) {}

// The engine's display text already names its wrapped error, so no cause link is added for it.
Error::Error(core::ZevodonError engine) : message_(engine.display()), engine_(std::move(engine)) {}

Error Error::context(std::string message) && {
  Error outer{std::move(message)};
  outer.cause_ = std::make_shared<const Error>(std::move(*this));
  return outer;
}

const core::ZevodonError* Error::engine() const {
  for (const Error* link = this; link; link = link->cause()) {
    if (link->engine_) return &*link->engine_;
  }
  return nullptr;
}

std::string Error::chain() const {
  std::string text = message_;
  for (const Error* link = cause(); link; link = link->cause()) {
    text += ": ";
    text += link->message_;
  }
  return text;
}

}  // namespace tessel::cli

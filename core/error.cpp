/*
 * Builds and describes the engine's errors. Each factory fixes the kind and stores a message,
 * except that I/O errors add a system code and size errors carry numbers in place of a message.
 * The describing methods then choose by kind: display gives a sentence for people, cause the
 * wrapped error's text and debug a code-like form.
 */
#include "error.h"

#include <fmt/format.h>

namespace tessel::core {

ZevodonError ZevodonError::image(std::string codec_message) {
  return {ErrorKind::ImageError, std::move(codec_message)};
}
ZevodonError ZevodonError::ico(std::string message) { return {ErrorKind::IcoError, std::move(message)}; }
// The text is taken from the code here, so both I/O factories end in the same place and keep the
// code itself.
ZevodonError ZevodonError::io(std::error_code code) { return io(code, code.message()); }
ZevodonError ZevodonError::io(std::error_code code, std::string text) {
  ZevodonError error{ErrorKind::IoError, std::move(text)};
  // The constructor takes only kind and message, so the code is filled in afterwards. Equality
  // compares it too: two I/O errors with the same text but different codes are not equal.
  error.io_code_ = code;
  return error;
}
ZevodonError ZevodonError::serialization(std::string json_message) {
  return {ErrorKind::SerializationError, std::move(json_message)};
}
ZevodonError ZevodonError::invalid_input(std::string message) { return {ErrorKind::InvalidInput, std::move(message)}; }
ZevodonError ZevodonError::invalid_option(std::string message) {
  return {ErrorKind::InvalidOption, std::move(message)};
}
ZevodonError ZevodonError::image_too_small(TooSmall sizes) {
  // The message stays empty for this kind; display and debug build their text from the sizes
  // instead.
  ZevodonError error{ErrorKind::ImageTooSmall, {}};
  error.sizes_ = sizes;
  return error;
}
ZevodonError ZevodonError::output_directory(std::string message) {
  return {ErrorKind::OutputDirectory, std::move(message)};
}
ZevodonError ZevodonError::permissions(std::string message) { return {ErrorKind::Permissions, std::move(message)}; }
ZevodonError ZevodonError::file_exists(std::string message) { return {ErrorKind::FileExists, std::move(message)}; }

std::string ZevodonError::display() const {
  switch (kind_) {
    case ErrorKind::ImageError: return "Image processing error: " + message_;
    case ErrorKind::IcoError: return "ICO format error: " + message_;
    case ErrorKind::IoError: return "I/O error: " + message_;
    case ErrorKind::SerializationError: return "Serialization error: " + message_;
    case ErrorKind::InvalidInput: return "Invalid image file: " + message_;
    case ErrorKind::InvalidOption: return "Invalid option: " + message_;
    case ErrorKind::ImageTooSmall:
      // A minimum of 16 with a 10 × 12 source reads "minimum size is 16x16, got 10x12".
      return fmt::format("Image too small: minimum size is {0}x{0}, got {1}x{2}", sizes_.min_size, sizes_.actual_width,
                         sizes_.actual_height);
    case ErrorKind::OutputDirectory: return "Output directory error: " + message_;
    case ErrorKind::Permissions: return "Insufficient permissions: " + message_;
    case ErrorKind::FileExists: return "File already exists: " + message_;
  }
  // Reached only by a value outside the enumerators, which then shows its message without a
  // prefix.
  return message_;
}

std::optional<std::string> ZevodonError::cause() const {
  switch (kind_) {
    case ErrorKind::ImageError:
    case ErrorKind::IoError:
    case ErrorKind::SerializationError: return message_;
    // The remaining kinds wrap no other error, so callers get nothing rather than the message
    // again.
    default: return std::nullopt;
  }
}

std::string ZevodonError::debug() const {
  if (kind_ == ErrorKind::ImageTooSmall)
    return fmt::format("ImageTooSmall {{ min_size: {}, actual_width: {}, actual_height: {} }}", sizes_.min_size,
                       sizes_.actual_width, sizes_.actual_height);
  // The :? format quotes and escapes the message, so a line break in it shows as \n:
  // InvalidInput("a\nb").
  return fmt::format("{}({:?})", kind_name(kind_), message_);
}

// The names are string literals, so the pointer stays valid for the whole run and must not be
// freed.
const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ImageError: return "ImageError";
    case ErrorKind::IcoError: return "IcoError";
    case ErrorKind::IoError: return "IoError";
    case ErrorKind::SerializationError: return "SerializationError";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidOption: return "InvalidOption";
    case ErrorKind::ImageTooSmall: return "ImageTooSmall";
    case ErrorKind::OutputDirectory: return "OutputDirectory";
    case ErrorKind::Permissions: return "Permissions";
    case ErrorKind::FileExists: return "FileExists";
  }
  return "Unknown";
}

}  // namespace tessel::core

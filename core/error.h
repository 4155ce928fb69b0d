// error.h: the engine's single error type, with fixed display texts per kind.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace tessel::core {

enum class ErrorKind {
  ImageError,
  IcoError,
  IoError,
  SerializationError,
  InvalidInput,
  InvalidOption,
  ImageTooSmall,
  OutputDirectory,
  Permissions,
  FileExists,
};

// The smallest side a raster source may have, and what it had.
struct TooSmall {
  std::uint32_t min_size = 0;
  std::uint32_t actual_width = 0;
  std::uint32_t actual_height = 0;

  friend bool operator==(const TooSmall&, const TooSmall&) = default;
};

class ZevodonError {
 public:
  // A raster codec's error, described by the codec's own message.
  static ZevodonError image(std::string codec_message);
  static ZevodonError ico(std::string message);
  // An operating-system I/O error; the text defaults to the system's message for the code.
  static ZevodonError io(std::error_code code);
  static ZevodonError io(std::error_code code, std::string text);
  static ZevodonError serialization(std::string json_message);
  static ZevodonError invalid_input(std::string message);
  static ZevodonError invalid_option(std::string message);
  static ZevodonError image_too_small(TooSmall sizes);
  static ZevodonError output_directory(std::string message);
  static ZevodonError permissions(std::string message);
  static ZevodonError file_exists(std::string message);

  ErrorKind kind() const { return kind_; }
  // The text the kind carries: the message, or the wrapped error's display text.
  const std::string& message() const { return message_; }
  // Meaningful for IoError only.
  std::error_code io_code() const { return io_code_; }
  // Meaningful for ImageTooSmall only.
  const TooSmall& sizes() const { return sizes_; }

  std::string display() const;
  // The wrapped error's display text for ImageError, IoError and SerializationError.
  std::optional<std::string> cause() const;
  std::string debug() const;

  friend bool operator==(const ZevodonError&, const ZevodonError&) = default;

 private:
  ZevodonError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind_;
  std::string message_;
  std::error_code io_code_;
  TooSmall sizes_;
};

// The kind's name as written in code, for debug output.
const char* kind_name(ErrorKind kind);

}  // namespace tessel::core

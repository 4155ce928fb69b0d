#include "upgrade/json_reader.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace tessel::cli::json_reader {
namespace {

using nlohmann::json;

// Builds the document like the library's own DOM reader, but sees every member name as it
// arrives, so repeats can be refused instead of silently merged.
class StrictBuilder {
 public:
  explicit StrictBuilder(RepeatRule repeat_is_error) : repeat_is_error_(repeat_is_error) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
  bool string(json::string_t& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    json& object = *stack_.back();
    if (object.contains(name) && repeat_is_error_(path_, name)) {
      error_ = fmt::format("repeated member \"{}\"", name);
      return false;
    }
    // An allowed repeat lands on the same slot, so the later value replaces the earlier.
    member_ = &object[name];
    member_name_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
    error_ = failure.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the description follows it.
    if (const auto tag_end = error_.find("] ");
        error_.starts_with("[json.exception.") && tag_end != std::string::npos) {
      error_.erase(0, tag_end + 2);
    }
    return false;
  }

  json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  template <typename Value>
  json* place(Value&& value) {
    if (stack_.empty()) {
      root_ = json(std::forward<Value>(value));
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<Value>(value));
      return &parent.back();
    }
    *member_ = json(std::forward<Value>(value));
    return member_;
  }

  template <typename Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  bool open(json::value_t type) {
    if (!stack_.empty()) path_.push_back(stack_.back()->is_array() ? std::string() : member_name_);
    stack_.push_back(place(type));
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (!stack_.empty()) path_.pop_back();
    return true;
  }

  RepeatRule repeat_is_error_;
  json root_;
  std::vector<json*> stack_;
  std::vector<std::string> path_;
  json* member_ = nullptr;
  std::string member_name_;
  std::string error_;
};

}  // namespace

std::expected<json, Error> read(std::string_view text, RepeatRule repeat_is_error) {
  // The library would skip a byte-order mark, which is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error("unexpected byte-order mark before the value"));
  StrictBuilder builder(repeat_is_error);
  if (!json::sax_parse(text.begin(), text.end(), &builder)) return std::unexpected(Error(builder.error()));
  return std::move(builder.root());
}

std::expected<void, Error> expect_object(const json& document) {
  if (!document.is_object()) return std::unexpected(Error("expected a JSON object"));
  return {};
}

std::expected<std::string, Error> string_member(const json& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end()) return std::unexpected(Error(fmt::format("missing member \"{}\"", name)));
  if (!found->is_string()) return std::unexpected(Error(fmt::format("member \"{}\" is not a string", name)));
  return found->get<std::string>();
}

}  // namespace tessel::cli::json_reader

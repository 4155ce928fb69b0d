#include "upgrade/json_reader.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vector>

#include "upgrade/json_stand_ins.h"
#include "utf8.h"

namespace tessel::cli::json_reader {
namespace {

using nlohmann::json;
using Kind = Value::Kind;

// Builds the document from the library's events, sees every member name as it arrives, so repeats
// can be refused instead of silently merged, and takes numbers and strings as they were written
// from the stand-ins, which list them in the order the events come.
class StrictBuilder {
 public:
  StrictBuilder(const json_stand_ins::Prepared& written, RepeatRule repeat_is_error)
      : written_(written), repeat_is_error_(repeat_is_error) {}

  bool null() { return put(of(Kind::Null)); }
  bool boolean(bool) { return put(of(Kind::Boolean)); }
  bool number_integer(json::number_integer_t) { return number(); }
  bool number_unsigned(json::number_unsigned_t) { return number(); }
  bool number_float(json::number_float_t, const json::string_t&) { return number(); }
  bool string(json::string_t& value) { return put(of(Kind::String, exact(std::move(value)))); }
  // JSON text holds no binary values; the interface asks for the event all the same.
  bool binary(json::binary_t&) { return put(of(Kind::Null)); }

  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& written_name) {
    std::string name = exact(std::move(written_name));
    if (skipped_depth_ > 0) return true;
    Value& object = *stack_.back();
    if (object.members.contains(name) && repeat_is_error_(path_, name)) {
      error_ = fmt::format("repeated member \"{}\"", name);
      return false;
    }
    // An allowed repeat lands on the same slot, so the later value replaces the earlier.
    member_ = &object.members[name];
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

  Value& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Every number and string, skipped or not, takes its turn in the stand-ins' lists; they are
  // in step with the events by construction, so running past either end would be a fault here.
  bool number() { return put(of(Kind::Number, written_.numbers.at(next_number_++))); }
  std::string exact(std::string read) {
    const auto& written = written_.strings.at(next_string_++);
    return written ? *written : std::move(read);
  }

  static Value of(Kind kind, std::string text = {}) {
    Value value;
    value.kind = kind;
    value.text = std::move(text);
    return value;
  }

  Value* place(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    *member_ = std::move(value);
    return member_;
  }

  bool put(Value value) {
    if (skipped_depth_ == 0) place(std::move(value));
    return true;
  }

  // An array is placed as its kind alone, and whatever it holds is passed over.
  bool open(Kind kind) {
    if (skipped_depth_ > 0 || kind == Kind::Array) {
      if (skipped_depth_++ == 0) place(of(kind));
      return true;
    }
    if (!stack_.empty()) path_.push_back(member_name_);
    stack_.push_back(place(of(kind)));
    return true;
  }

  bool close() {
    if (skipped_depth_ > 0) {
      --skipped_depth_;
      return true;
    }
    stack_.pop_back();
    if (!stack_.empty()) path_.pop_back();
    return true;
  }

  const json_stand_ins::Prepared& written_;
  RepeatRule repeat_is_error_;
  std::size_t next_number_ = 0;
  std::size_t next_string_ = 0;
  Value root_;
  std::vector<Value*> stack_;
  std::vector<std::string> path_;
  std::size_t skipped_depth_ = 0;
  Value* member_ = nullptr;
  std::string member_name_;
  std::string error_;
};

}  // namespace

std::expected<Value, Error> read(std::string_view text, RepeatRule repeat_is_error) {
  // The library would skip a byte-order mark, which is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error("unexpected byte-order mark before the value"));
  const json_stand_ins::Prepared readable = json_stand_ins::prepare(text);
  StrictBuilder builder(readable, repeat_is_error);
  if (!json::sax_parse(readable.text, &builder)) return std::unexpected(Error(builder.error()));
  return std::move(builder.root());
}

std::expected<void, Error> expect_object(const Value& document) {
  if (document.kind != Kind::Object) return std::unexpected(Error("expected a JSON object"));
  return {};
}

std::expected<std::string, Error> string_member(const Value& object, std::string_view name) {
  const auto found = object.members.find(name);
  if (found == object.members.end()) return std::unexpected(Error(fmt::format("missing member \"{}\"", name)));
  if (found->second.kind != Kind::String)
    return std::unexpected(Error(fmt::format("member \"{}\" is not a string", name)));
  if (!core::utf8::is_valid(found->second.text))
    return std::unexpected(Error(fmt::format("member \"{}\" names a lone surrogate", name)));
  return found->second.text;
}

}  // namespace tessel::cli::json_reader

#include "argument_tokens.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <optional>
#include <string_view>

#include "help.h"

namespace tessel::cli::argument_tokens {
namespace {

// "-" alone conventionally names a stream, so it is a word like any other.
bool looks_like_option(std::string_view argument) { return argument.size() > 1 && argument.front() == '-'; }

bool takes_value(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

const CLI::Option* long_option(const CLI::App& command, std::string_view name) {
  if (name.empty()) return nullptr;
  for (const CLI::Option* option : command.get_options()) {
    if (option->check_lname(std::string(name))) return option;
  }
  return nullptr;
}

const CLI::Option* short_option(const CLI::App& command, char name) {
  for (const CLI::Option* option : command.get_options()) {
    if (option->check_sname(std::string(1, name))) return option;
  }
  return nullptr;
}

// The option an option-like argument starts with, if the command has it.
const CLI::Option* leading_option(const CLI::App& command, std::string_view argument) {
  if (argument.starts_with("--")) return long_option(command, argument.substr(2, argument.find('=') - 2));
  return short_option(command, argument[1]);
}

class Sorter {
 public:
  Sorter(const CLI::App& command, const std::vector<std::string>& arguments)
      : command_(command), arguments_(arguments) {}

  std::expected<Sorted, std::string> run() {
    bool options_ended = false;
    std::optional<std::string> image;
    while (next_ < arguments_.size()) {
      const std::string& argument = arguments_[next_++];
      std::optional<std::string> failure;
      if (options_ended || !looks_like_option(argument)) {
        if (image)
          sorted_.unexpected.push_back(argument);
        else
          image = argument;
      } else if (argument == "--") {
        options_ended = true;
      } else if (argument.starts_with("--")) {
        failure = long_form(argument);
      } else {
        failure = short_forms(argument);
      }
      if (failure) return std::unexpected(std::move(*failure));
    }
    // After "--" the parser takes the image as it is, even when it begins with "-".
    if (image) {
      sorted_.arguments.emplace_back("--");
      sorted_.arguments.push_back(std::move(*image));
    }
    return std::move(sorted_);
  }

 private:
  // "--name" or "--name=value".
  std::optional<std::string> long_form(const std::string& argument) {
    const std::string_view body = std::string_view(argument).substr(2);
    const std::size_t equals = body.find('=');
    const CLI::Option* option = long_option(command_, body.substr(0, equals));
    if (!option) {
      sorted_.unexpected.push_back(argument);
      return std::nullopt;
    }
    if (equals == std::string_view::npos) return place(*option, argument, std::nullopt);
    return place(*option, argument, std::string(body.substr(equals + 1)));
  }

  // "-o DIR", "-oDIR", "-o=DIR", and flags side by side ("-hV").
  std::optional<std::string> short_forms(const std::string& argument) {
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const CLI::Option* option = short_option(command_, argument[at]);
      if (!option) {
        // The parser reports the rest of the group as one unknown option.
        sorted_.unexpected.push_back("-" + argument.substr(at));
        return std::nullopt;
      }
      const std::string_view rest = std::string_view(argument).substr(at + 1);
      if (rest.empty()) return place(*option, argument, std::nullopt);
      if (rest.front() == '=') return place(*option, argument, std::string(rest.substr(1)));
      if (takes_value(*option)) return place(*option, argument, std::string(rest));
      name(*option);
    }
    return std::nullopt;
  }

  // Writes `option` with its value: the attached one, otherwise the next argument unless that looks
  // like an option. Such an argument is read as the option it looks like: a known one leaves this
  // option without a value, and an unknown one is reported as unknown while this option is dropped.
  std::optional<std::string> place(const CLI::Option& option, const std::string& argument,
                                   std::optional<std::string> attached) {
    if (!takes_value(option)) {
      if (attached)
        return fmt::format("the flag '{}' takes no value, but '{}' gives it one", help::form(option), argument);
      name(option);
      return std::nullopt;
    }
    if (!attached) {
      if (next_ == arguments_.size()) return missing(option);
      const std::string& following = arguments_[next_];
      if (looks_like_option(following)) {
        if (following == "--" || leading_option(command_, following)) return missing(option);
        return std::nullopt;
      }
      attached = following;
      ++next_;
    }
    name(option);
    sorted_.arguments.push_back(std::move(*attached));
    return std::nullopt;
  }

  void name(const CLI::Option& option) { sorted_.arguments.push_back("--" + option.get_lnames().front()); }

  // The parser's own report of a value that never came.
  static std::string missing(const CLI::Option& option) {
    return CLI::ArgumentMismatch::TypedAtLeast(option.get_name(), option.get_items_expected_min(),
                                               option.get_type_name())
        .what();
  }

  const CLI::App& command_;
  const std::vector<std::string>& arguments_;
  std::size_t next_ = 0;
  Sorted sorted_;
};

}  // namespace

std::expected<Sorted, std::string> sort(const CLI::App& command, const std::vector<std::string>& arguments) {
  return Sorter(command, arguments).run();
}

}  // namespace tessel::cli::argument_tokens

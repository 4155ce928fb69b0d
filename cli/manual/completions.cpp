/*
 * Turns the command's option table into completion scripts for three shells, each returned as a
 * string. Each generator walks the named options, asks value_kind what may follow them, and writes
 * the answer in that shell's syntax; the positional image is handled apart, from the list of
 * accepted extensions. Some text is read twice, first by the shell loading the script and later by
 * its completion system, so the inner quoting has to be applied before the outer.
 */
#include "manual/completions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "help.h"
#include "input/raster_input.h"
#include "input/source_file.h"

namespace tessel::cli::completions {
namespace {

// What can follow an option: no value, one of a fixed list, a directory, or text that cannot be
// guessed.
enum class ValueKind { None, Choice, Directory, Free };

ValueKind value_kind(const help::OptionEntry& option) {
  // The order counts: an empty value name marks a flag, and a fixed list wins over the value name.
  // Directory depends on the exact spelling <DIR>; another name falls through to Free.
  if (option.value_name.empty()) return ValueKind::None;
  if (!option.values.empty()) return ValueKind::Choice;
  if (option.value_name == "<DIR>") return ValueKind::Directory;
  return ValueKind::Free;
}

std::vector<help::OptionEntry> named_options() {
  std::vector<help::OptionEntry> options;
  for (help::OptionEntry& option : help::option_table()) {
    if (!option.positional) options.push_back(std::move(option));
  }
  return options;
}

std::vector<std::string_view> image_extensions() {
  std::vector<std::string_view> extensions = core::raster_extensions();
  // All three scripts draw on this list, so an extension added to either source reaches each of
  // them.
  extensions.insert(extensions.end(), std::begin(core::kSvgExtensions), std::end(core::kSvgExtensions));
  return extensions;
}

// `text` in double quotes, for zsh and for fish.
std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The possible values separated by spaces. With a `joiner`, each value that has help is followed by
// the joiner and its help in double quotes.
std::string value_list(const help::OptionEntry& option, std::string_view joiner = {}) {
  // For kModeValues without a joiner the result is "auto crop fit stretch". The values of
  // kCropAnchorValues have no help, so they stand alone even with a joiner.
  std::string list;
  for (const help::PossibleValue& value : option.values) {
    if (!list.empty()) list += ' ';
    list += value.name;
    if (!joiner.empty() && !value.help.empty()) list += std::string(joiner) + double_quoted(value.help);
  }
  return list;
}

// "png|jpg|...|svgz"
std::string extension_alternatives() {
  std::string alternatives;
  for (std::string_view extension : image_extensions())
    alternatives += (alternatives.empty() ? "" : "|") + std::string(extension);
  return alternatives;
}

// Every name of the option as typed: "-o --output-dir".
std::string typed_names(const help::OptionEntry& option) {
  if (option.short_name == 0) return "--" + option.long_name;
  return fmt::format("-{} --{}", option.short_name, option.long_name);
}

// `text` inside single quotes for a POSIX shell, bash and zsh.
std::string sh_quoted(std::string_view text) {
  std::string out = "'";
  // Nothing can be escaped inside POSIX single quotes, so a quote closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A glob that matches the extension whatever its case: "*.[pP][nN][gG]".
std::string any_case_glob(std::string_view extension) {
  std::string glob = "*.";
  for (char c : extension) {
    // std::isalpha and its relatives need a value in the range of unsigned char, and a plain char
    // may be negative. Characters that are not letters are copied: "a1" gives "*.[aA]1".
    const auto letter = static_cast<unsigned char>(c);
    if (std::isalpha(letter)) {
      glob += fmt::format("[{}{}]", static_cast<char>(std::tolower(letter)), static_cast<char>(std::toupper(letter)));
    } else {
      glob += c;
    }
  }
  return glob;
}

// Text for a zsh _arguments description in brackets, or a message after a colon.
std::string zsh_described(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A bare ] would end the description and a bare colon would start the next field, so "a:b" is
    // written "a\:b".
    if (c == '\\' || c == '[' || c == ']' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

// Text inside fish single quotes.
std::string fish_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Unlike a POSIX shell, fish reads backslash escapes inside single quotes, so the backslash
    // itself must be doubled.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

// Builds a case branch for each option with a choice or directory value, then a joint one for
// freely typed values. Flags add no branch, so after a flag the script goes on to offer option
// names or images.
std::string bash() {
  std::string all_names;
  std::string cases;
  std::string free_values;
  for (const help::OptionEntry& option : named_options()) {
    all_names += (all_names.empty() ? "" : " ") + typed_names(option);
    std::string pattern = typed_names(option);
    // A case pattern separates its alternatives with a bar: "-o --output-dir" becomes
    // "-o|--output-dir".
    std::ranges::replace(pattern, ' ', '|');
    switch (value_kind(option)) {
      case ValueKind::None: break;
      case ValueKind::Choice:
        cases += fmt::format("    {})\n      _tessel_offer < <(compgen -W {} -- \"$cur\")\n      return ;;\n", pattern,
                             sh_quoted(value_list(option)));
        break;
      case ValueKind::Directory:
        cases += fmt::format(
            "    {})\n      compopt -o filenames 2>/dev/null\n"
            "      _tessel_offer < <(compgen -d -- \"$cur\")\n      return ;;\n",
            pattern);
        break;
      // Gathered for one branch that returns with no candidates; without it the script would offer
      // images as the value of such an option.
      case ValueKind::Free: free_values += (free_values.empty() ? "" : "|") + pattern; break;
    }
  }
  // Values typed freely have nothing to offer.
  if (!free_values.empty()) cases += fmt::format("    {})\n      return ;;\n", free_values);
  std::string image_patterns;
  for (std::string_view extension : image_extensions()) {
    image_patterns += (image_patterns.empty() ? "" : "|") + any_case_glob(extension);
  }

  // fmt prints a doubled brace as a single one, so the script's own braces are doubled here. The
  // three {} take the case branches, the quoted option names and the image patterns, in that
  // order. For "--output-dir=ic" the words are "--output-dir", "=" and "ic": prev is "=", so the
  // script steps back one more word to find the option.
  return fmt::format(
      "# bash completion for tessel                                   -*- shell-script -*-\n"
      "\n"
      "# Adds each line of the standard input to the candidates, as it is.\n"
      "_tessel_offer() {{\n"
      "  local line\n"
      "  while IFS= read -r line; do COMPREPLY+=(\"$line\"); done\n"
      "}}\n"
      "\n"
      "_tessel() {{\n"
      "  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=\n"
      "  ((COMP_CWORD > 0)) && prev=${{COMP_WORDS[COMP_CWORD - 1]}}\n"
      "  # bash splits --option=value at the equals sign.\n"
      "  if [[ $cur == = ]]; then\n"
      "    cur=\n"
      "  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
      "    prev=${{COMP_WORDS[COMP_CWORD - 2]}}\n"
      "  fi\n"
      "\n"
      "  COMPREPLY=()\n"
      "  case $prev in\n"
      "{}"
      "  esac\n"
      "\n"
      "  if [[ $cur == -* ]]; then\n"
      "    _tessel_offer < <(compgen -W {} -- \"$cur\")\n"
      "    return\n"
      "  fi\n"
      "\n"
      "  # The image: files with an accepted extension, and directories to look in.\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  local path\n"
      "  while IFS= read -r path; do\n"
      "    if [[ -d $path ]]; then\n"
      "      COMPREPLY+=(\"$path\")\n"
      "    else\n"
      "      case $path in\n"
      "        {}) COMPREPLY+=(\"$path\") ;;\n"
      "      esac\n"
      "    fi\n"
      "  done < <(compgen -f -- \"$cur\")\n"
      "}}\n"
      "complete -F _tessel tessel\n",
      cases, sh_quoted(all_names), image_patterns);
}

// Writes one _arguments specification for each name of an option: exclusions, name, description in
// brackets, then the message and action for its value. Single quotes go round the whole last, once
// the inner escapes are in place.
std::string zsh() {
  std::string specs;
  for (const help::OptionEntry& option : named_options()) {
    const ValueKind kind = value_kind(option);
    std::string action;
    const std::string message = zsh_described(option.value_name);
    switch (kind) {
      case ValueKind::None: break;
      case ValueKind::Choice: {
        const std::string choices = value_list(option, "\\:");
        // Double parentheses tell _arguments that the items carry descriptions. Only the first
        // value is examined, so a list must give help to all its values or to none. front() is
        // valid because Choice means the list is not empty.
        const bool described = !option.values.front().help.empty();
        action = fmt::format(":{}:{}{}{}", message, described ? "((" : "(", choices, described ? "))" : ")");
        break;
      }
      case ValueKind::Directory: action = fmt::format(":{}:_directories", message); break;
      case ValueKind::Free: action = fmt::format(":{}: ", message); break;
    }
    // The help and version requests take nothing else; the two names of an option exclude each other.
    std::string excluded;
    if (option.long_name == "help" || option.long_name == "version") {
      excluded = "(- *)";
    } else if (option.short_name != 0) {
      excluded = fmt::format("(-{} --{})", option.short_name, option.long_name);
    }
    const std::string described = fmt::format("[{}]{}", zsh_described(option.help), action);
    if (option.short_name != 0) {
      // The + lets the value follow the short name in the same word or in the next one; the = used
      // for the long name allows --output-dir=DIR as well as a separate word.
      const std::string name = fmt::format("{}-{}{}", excluded, option.short_name, kind == ValueKind::None ? "" : "+");
      specs += fmt::format("  {} \\\n", sh_quoted(name + described));
    }
    const std::string name = fmt::format("{}--{}{}", excluded, option.long_name, kind == ValueKind::None ? "" : "=");
    specs += fmt::format("  {} \\\n", sh_quoted(name + described));
  }
  // In the image glob, (#i) ignores case and the qualifier (-.) keeps regular files, following
  // symbolic links.
  return fmt::format(
      "#compdef tessel\n"
      "\n"
      "_arguments -s -S \\\n"
      "{}"
      "  {}\n",
      specs, sh_quoted(fmt::format("1:IMAGE:_files -g \"*.(#i)({})(-.)\"", extension_alternatives())));
}

std::string fish() {
  std::string script =
      "# fish completion for tessel\n"
      "\n"
      "# The image: files with an accepted extension, and directories to look in.\n"
      "function __tessel_complete_images\n"
      "    set -l token (commandline -ct)\n"
      "    for path in $token*\n"
      "        if test -d $path\n"
      "            printf '%s/\\n' $path\n";
  // fish_quoted doubles the backslash of the pattern and fish reads it back as one, so the regular
  // expression sees an escaped dot. In the script, -f turns off fish's own file names, and the
  // last line offers images just when the current word does not start with a hyphen.
  script += fmt::format(
      "        else if string match -qri -- {} $path\n"
      "            printf '%s\\n' $path\n"
      "        end\n"
      "    end\n"
      "end\n"
      "\n"
      "complete -c tessel -f\n"
      "complete -c tessel -n 'not string match -q -- \"-*\" (commandline -ct)' -k -a '(__tessel_complete_images)'\n",
      fish_quoted(fmt::format("\\.({})$", extension_alternatives())));
  for (const help::OptionEntry& option : named_options()) {
    std::string line = "complete -c tessel";
    if (option.short_name != 0) line += fmt::format(" -s {}", option.short_name);
    line += fmt::format(" -l {}", option.long_name);
    switch (value_kind(option)) {
      case ValueKind::None: break;
      case ValueKind::Choice: {
        // fish reads the list as a command line: "\\t" joins a value to its description.
        line += fmt::format(" -x -a {}", fish_quoted(value_list(option, "\\t")));
        break;
      }
      case ValueKind::Directory: line += " -x -a '(__fish_complete_directories)'"; break;
      case ValueKind::Free: line += " -x"; break;
    }
    line += fmt::format(" -d {}\n", fish_quoted(option.help));
    script += line;
  }
  return script;
}

}  // namespace tessel::cli::completions

/*
 * Builds the manual page as one roff string from the command's option table and closing blocks.
 * render() writes the header and the fixed sections, then walks the options and the blocks in
 * order, leaving each option to option_paragraph. Descriptive text goes through escape() before
 * macros and font changes are put round it, since escaping those as well would print them as text.
 */
#include "manual/man_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "build_info.h"
#include "help.h"
#include "tagline.h"
#include "utf8.h"

namespace tessel::cli::man_page {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// "--output-dir <DIR>" with the names in bold and the value name in italics.
std::string styled_form(const help::OptionEntry& option) {
  std::string text;
  if (option.short_name != 0) text += fmt::format("\\fB\\-{}\\fR, ", option.short_name);
  if (!option.positional) text += fmt::format("\\fB{}\\fR", escape("--" + option.long_name));
  if (!option.value_name.empty())
    text += fmt::format("{}\\fI{}\\fR", option.positional ? "" : " ", escape(option.value_name));
  return text;
}

std::string option_paragraph(const help::OptionEntry& option) {
  std::string text = fmt::format(".TP\n{}\n{}\n", styled_form(option), escape(option.help));
  // The first value stands for the whole list: with help, the values become an indented list of
  // their own, otherwise a single sentence.
  const bool values_have_help = !option.values.empty() && !option.values.front().help.empty();
  if (values_have_help) {
    text += ".RS\n.PP\nPossible values:\n";
    for (const help::PossibleValue& value : option.values) {
      text += fmt::format(".TP\n\\fB{}\\fR\n{}\n", escape(value.name), escape(value.help));
    }
    text += ".RE\n";
  } else if (!option.values.empty()) {
    std::vector<std::string> names;
    for (const help::PossibleValue& value : option.values)
      names.push_back(fmt::format("\\fB{}\\fR", escape(value.name)));
    text += fmt::format(".IP\nPossible values: {}.\n", fmt::join(names, ", "));
  }
  if (!option.default_value.empty()) {
    // After a list of plain values the default ends the same paragraph.
    if (values_have_help || option.values.empty()) text += ".IP\n";
    text += fmt::format("Default: \\fB{}\\fR.\n", escape(option.default_value));
  }
  return text;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  // The order of the tests matters: the newline must be kept before other control characters are
  // dropped, and the em dash caught before the general form for characters outside ASCII, which
  // writes é as \[u00E9].
  for (const char32_t code_point : core::utf8::decode(text)) {
    if (code_point == U'\\') {
      out += "\\e";
    } else if (code_point == U'-') {
      out += "\\-";
    } else if (code_point == U'\u2014') {
      out += "\\(em";
    } else if (code_point == U'\n') {
      out += '\n';
    } else if (code_point < 0x20 || code_point == 0x7f) {
      // Control characters have no place on the page.
    } else if (code_point >= 0x80) {
      out += fmt::format("\\[u{:04X}]", static_cast<std::uint32_t>(code_point));
    } else {
      // roff takes a dot or apostrophe at the start of a line as a request, so the zero-width \&
      // goes in front: ".5" becomes "\&.5". The start of the text counts as a line start because
      // render() often places it there.
      const bool line_start = out.empty() || out.back() == '\n';
      if (line_start && (code_point == U'.' || code_point == U'\'')) out += "\\&";
      out += static_cast<char>(code_point);
    }
  }
  return out;
}

std::string render() {
  std::string page = fmt::format(".TH TESSEL 1 \"\" \"{}\" \"User Commands\"\n", escape(help::version_line()));
  // Option names and addresses read wrongly when hyphenated or stretched.
  page += ".nh\n.ad l\n";
  page += fmt::format(".SH NAME\n{} \\- {}\n", build_info::kProgramName, escape(core::kTagline));
  // Written by hand, not from the option table. help::kErrorUsage lists the same three forms, so a
  // change of usage has to be made in both.
  page +=
      ".SH SYNOPSIS\n"
      ".B tessel\n[\\fIOPTIONS\\fR] \\fI<IMAGE>\\fR\n.br\n"
      ".B tessel \\-\\-check\\-updates\n.br\n"
      ".B tessel \\-\\-update\n";
  page += fmt::format(".SH DESCRIPTION\n{} It can also check for a newer release, or install one.\n",
                      escape(build_info::kDescription));

  page += ".SH OPTIONS\n";
  std::string_view heading;
  for (const help::OptionEntry& option : help::option_table()) {
    // A subsection opens whenever the heading changes, so the table must keep the options of one
    // heading together or its title would appear twice.
    if (option.heading != heading) {
      heading = option.heading;
      page += fmt::format(".SS {}\n", escape(heading));
    }
    page += option_paragraph(option);
  }

  for (const help::GuideBlock& block : help::closing_blocks()) {
    // Capitals come before escaping because case matters in an escape: \(em would turn into \(EM.
    page += fmt::format(".SH {}\n", escape(upper(block.title)));
    // Example commands need their line breaks, which .nf keeps; in the other blocks each line
    // becomes a paragraph that roff may refill.
    if (block.title == "Examples") {
      page += ".PP\n.RS\n.nf\n";
      for (const std::string& line : block.lines) page += escape(line) + "\n";
      page += ".fi\n.RE\n";
    } else {
      for (const std::string& line : block.lines) page += fmt::format(".PP\n{}\n", escape(line));
    }
  }
  return page;
}

}  // namespace tessel::cli::man_page

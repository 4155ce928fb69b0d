// completions.h: the bash, zsh and fish completion scripts, drawn from the command description that
// the guide is drawn from. Each offers the option names, the possible values after the enumerated
// options, directories after --output-dir and, for the image, files with an accepted extension.
#pragma once
#include <string>

namespace tessel::cli::completions {

std::string bash();
std::string zsh();
std::string fish();

}  // namespace tessel::cli::completions

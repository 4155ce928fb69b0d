// Writes the manual page and the shell completion scripts into the directory named by the one
// argument. The build runs it, so the installed files always match the program's own guide.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "manual/completions.h"
#include "manual/man_page.h"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::fprintf(stderr, "tessel_manual: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessel_manual <directory>\n");
    return 2;
  }
  namespace completions = tessel::cli::completions;
  const std::filesystem::path directory = argv[1];
  const bool written = write(directory / "tessel.1", tessel::cli::man_page::render()) &&
                       write(directory / "tessel.bash", completions::bash()) &&
                       write(directory / "_tessel", completions::zsh()) &&
                       write(directory / "tessel.fish", completions::fish());
  return written ? 0 : 1;
}

// scratch_file.h: the loaders under test read files by path, so each input is written to one file in a
// scratch folder of the fuzzing process's own, removed when the process ends normally.
#pragma once
#include <filesystem>
#include <system_error>

#include "support/scratch_folder.h"

namespace tessel::fuzz {

// Where that folder goes: memory-backed when the machine has it, since the file is rewritten for
// every input. Empty for the system's temporary folder.
inline std::filesystem::path scratch_base() {
  const std::filesystem::path shm = "/dev/shm";
  std::error_code ignored;
  return std::filesystem::is_directory(shm, ignored) ? shm : std::filesystem::path();
}

}  // namespace tessel::fuzz

// The tessel entry point with the release service named on the command line, so that tests can
// run a real --update or --check-updates, as an ordinary user, against a service of their own.
//
//   tessel_update_runner BASE_URL PUBLIC_KEY_PEM_FILE SIGNING_LABEL CA_FILE [tessel arguments...]
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entry.h"
#include "startup.h"

int main(int argc, char** argv) {
  tessel::cli::prepare_process();
  if (argc < 5) return 64;
  std::ifstream key_file(argv[2], std::ios::binary);
  const tessel::cli::ReleaseService service{
      .base_url = argv[1],
      .public_key_pem = std::string(std::istreambuf_iterator<char>(key_file), std::istreambuf_iterator<char>()),
      .signing_label = argv[3],
      .ca_file = std::filesystem::path(argv[4]),
  };
  return tessel::cli::entry(std::vector<std::string>(argv + 5, argv + argc), service);
}

// The program with the update feed, its key and the authority that vouches
// for it given by the test (QUENDARO_TEST_UPDATE_ENDPOINT, _PUBKEY, _CA);
// everything else is the program proper.
#include <cstdlib>

#include "app/run.hpp"

int main() {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  quendaro::RunOptions options;
  options.updater = quendaro::UpdaterConfig{{env("QUENDARO_TEST_UPDATE_ENDPOINT")}, env("QUENDARO_TEST_UPDATE_PUBKEY")};
  options.updater_options.ca_file = env("QUENDARO_TEST_UPDATE_CA");
  quendaro::run(std::move(options));
}

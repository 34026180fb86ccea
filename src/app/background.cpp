#include "app/background.hpp"

namespace quendaro {

void start_background_threads(App&) {}

}  // namespace quendaro

#include "app/clipimg_scheme.hpp"

namespace quendaro {

// Answered once the history room's handler is available; until then every
// request is "not found", which the pages show as a missing image.
SchemeResponse serve_clipimg(const SchemeRequest&) { return SchemeResponse{}; }

}  // namespace quendaro

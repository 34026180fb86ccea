#pragma once
#include "shell/app.hpp"
#include "shell/uri_scheme.hpp"

namespace quendaro {

// The "clipimg" scheme: clip images and source-application icons for the pages.
SchemeResponse serve_clipimg(App& app, const SchemeRequest& request);

}  // namespace quendaro

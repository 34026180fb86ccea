#include "app/clipimg_scheme.hpp"

#include "app/app_state.hpp"
#include "history/clipimg_scheme.hpp"

namespace quendaro {

SchemeResponse serve_clipimg(App& app, const SchemeRequest& request) {
  // Requests that arrive before set-up has opened the store find nothing.
  auto state = app.try_state<AppState>();
  if (!state) return SchemeResponse{};
  ClipimgResponse answer = serve_clipimg(*state->history, request.path);
  return SchemeResponse{answer.status, std::move(answer.headers), std::move(answer.body)};
}

}  // namespace quendaro

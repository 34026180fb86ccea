// WebDriver support: when WebKitWebDriver starts the program, its windows'
// views are the browsing contexts of the automation session.
#include <cstdlib>

#include "shell/app_impl.hpp"

namespace quendaro {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer p) {
  auto* app = static_cast<AppImpl*>(p);
  // The session drives the existing windows; it gets the first one's view.
  for (const auto& label : app->labels())
    if (NativeWindow* w = app->window(label)) return w->view();
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  auto* app = static_cast<AppImpl*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  const auto& id = app->context.identity;
  webkit_application_info_set_name(info, id.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(id.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
}

}  // namespace

void AppImpl::start_automation() {
  webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
  context_signals_.emplace_back(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
}

}  // namespace quendaro

// The web context, the application's own scheme (asset table and large
// payloads) and the program's custom URI schemes.
#include <libsoup/soup.h>

#include "shell/app_impl.hpp"
#include "util/fs.hpp"

namespace quendaro {
namespace {

// Shared with queued requests, which may outlive the shell at exit.
struct PendingRequest {
  AppImpl* app;
  std::shared_ptr<SchemeHandler> handler;
};

void delete_string(gpointer p) { delete static_cast<std::string*>(p); }
void release_shared(gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }

using Headers = std::vector<std::pair<std::string, std::string>>;

// Every answer carries the pages' policy, whatever its status: the engine
// shows a 404 whose address ends in ".html" as a page, and a page of ours
// without the policy, in a frame or anywhere else, could reach any address.
void finish(const AppImpl& app, WebKitURISchemeRequest* request, int status, GBytes* body, const Headers& headers,
            bool add_cors) {
  GRef<GInputStream> stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  GRef<WebKitURISchemeResponse> response =
      GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response.get(), guint(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_acao = false;
  for (const auto& [k, v] : headers) {
    soup_message_headers_append(h, k.c_str(), v.c_str());
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response.get(), v.c_str());
    if (g_ascii_strcasecmp(k.c_str(), "Access-Control-Allow-Origin") == 0) has_acao = true;
  }
  // A bare answer (a handler's 404) stays unreadable to the page's fetch.
  if (add_cors && !headers.empty() && !has_acao)
    soup_message_headers_append(h, "Access-Control-Allow-Origin", kAppOrigin);
  soup_message_headers_append(h, "Content-Security-Policy", app.page_policy().c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string path_of(const char* uri) {
  std::string path = "/";
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr)) {
    const char* p = g_uri_get_path(parsed);
    if (p && *p) path = p;
    g_uri_unref(parsed);
  }
  return path;
}

void on_custom_scheme(WebKitURISchemeRequest* request, gpointer p) {
  auto* pending = static_cast<PendingRequest*>(p);
  AppImpl* app = pending->app;
  SchemeRequest req;
  req.scheme = webkit_uri_scheme_request_get_scheme(request);
  req.uri = webkit_uri_scheme_request_get_uri(request);
  req.path = path_of(req.uri.c_str());
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  if (NativeWindow* w = app->window_for_view(webkit_uri_scheme_request_get_web_view(request)))
    req.window_label = w->label();
  GRef<WebKitURISchemeRequest> held = GRef<WebKitURISchemeRequest>::retain(request);
  std::shared_ptr<SchemeHandler> handler = pending->handler;
  // Handlers read files and such: keep them off the main thread.
  app->runtime.blocking_pool().post([app, handler, held, req = std::move(req)]() mutable {
    auto response = std::make_shared<SchemeResponse>();
    try {
      *response = (*handler)(req);
    } catch (const std::exception& e) {
      *response = SchemeResponse{500, {}, {}};
    }
    app->post([app, held = std::move(held), response] {
      auto* body = new std::string(std::move(response->body));
      GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), delete_string, body);
      finish(*app, held.get(), response->status, bytes, response->headers, true);
      g_bytes_unref(bytes);
    });
  });
}

// The program's pages reach nothing outside the program: should a script of
// someone else's run in one anyway, it cannot send what it finds anywhere
// (no fetch, image, font or form to another address), and no inline script or
// javascript: address runs. The pages use no frames or workers, so none may
// start: each would be a document or script beside the page's own. A response
// header, so no script of the page can lift it. Styles may be inline: the
// pages set them on elements.
std::string make_page_policy(const std::vector<std::pair<std::string, SchemeHandler>>& schemes) {
  std::string own = "'self'";
  for (const auto& scheme : schemes) own += " " + scheme.first + ":";
  return "default-src " + own + "; script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'; " +
         "frame-src 'none'; child-src 'none'; worker-src 'none'; base-uri 'none'; form-action 'none'";
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer p) {
  auto* app = static_cast<AppImpl*>(p);
  std::string path = path_of(webkit_uri_scheme_request_get_uri(request));
  if (path.rfind("/__ipc/", 0) == 0) {
    std::uint64_t id = g_ascii_strtoull(path.c_str() + 7, nullptr, 10);
    auto payload = app->payloads.take(id);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    bool drop = std::string_view(uri).find("?drop") != std::string_view::npos;
    if (!payload) {
      GBytes* empty = g_bytes_new_static("", 0);
      finish(*app, request, 404, empty, {}, false);
      g_bytes_unref(empty);
      return;
    }
    auto* keep = new std::shared_ptr<const std::string>(drop ? std::make_shared<const std::string>() : payload);
    GBytes* bytes = g_bytes_new_with_free_func((*keep)->data(), (*keep)->size(), release_shared, keep);
    finish(*app, request, 200, bytes, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, false);
    g_bytes_unref(bytes);
    return;
  }
  if (path == "/") path = "/index.html";
  GRef<WebKitURISchemeRequest> held = GRef<WebKitURISchemeRequest>::retain(request);
  app->runtime.blocking_pool().post([app, held, path] {
    auto content = app->context.assets.get(path);
    app->post([app, held, path, content = std::move(content)]() mutable {
      if (!content) {
        GBytes* empty = g_bytes_new_static("", 0);
        finish(*app, held.get(), 404, empty, {}, false);
        g_bytes_unref(empty);
        return;
      }
      auto* body = new std::string(std::move(*content));
      GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), delete_string, body);
      finish(*app, held.get(), 200, bytes, {{"Content-Type", std::string(content_type_for_path(path))}}, false);
      g_bytes_unref(bytes);
    });
  });
}

}  // namespace

namespace {

// Where the web process extension lives: beside the program, in its library
// folder, or in the build tree.
std::string find_extension_dir() {
  std::vector<std::string> candidates;
  if (char* exe = g_file_read_link("/proc/self/exe", nullptr)) {
    char* dir = g_path_get_dirname(exe);
    candidates.push_back(std::string(dir) + "/webext");
    candidates.push_back(std::string(dir) + "/../lib/quendaro/webext");
    g_free(dir);
    g_free(exe);
  }
#ifdef QUENDARO_WEBEXT_BUILD_DIR
  candidates.push_back(QUENDARO_WEBEXT_BUILD_DIR);
#endif
  for (const auto& c : candidates) {
    std::string so = c + "/libquendaro_webext.so";
    if (g_file_test(so.c_str(), G_FILE_TEST_IS_REGULAR)) return c;
  }
  return {};
}

void on_initialize_extensions(WebKitWebContext* ctx, gpointer dir) {
  webkit_web_context_set_web_extensions_directory(ctx, static_cast<const char*>(dir));
}

}  // namespace

void AppImpl::init_web_context() {
  // The engine's own files (storage, HSTS, media keys, its caches) go to a
  // private folder in the user's cache folder. Left to its defaults the
  // engine would put them into the program's data folder, beside the clip
  // store, and with the umask's modes.
  // Both folders must be the user's own: another user's would get the
  // engine's storage, a link would send it elsewhere.
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + context.identity.identifier;
  const std::string base = cache + "/webkit";
  for (const std::string& folder : {cache, base}) {
    if (auto mine = make_private_dir(folder); !mine)
      App::fatal("cannot prepare the cache folder: " + folder + ": " + mine.error());
  }
  const auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr));
  web_context_ = make_web_context(manager.get());
  page_policy_ = make_page_policy(schemes);
  static std::string extension_dir = find_extension_dir();
  if (!extension_dir.empty() && !getenv("QUENDARO_NO_WEBEXT")) {
    payload_extension_ = true;
    context_signals_.emplace_back(web_context_.get(), "initialize-web-extensions", G_CALLBACK(on_initialize_extensions),
                                  extension_dir.data());
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_web_context_register_uri_scheme(web_context_.get(), kAppScheme, on_app_scheme, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  for (auto& [scheme, handler] : schemes) register_scheme(scheme, std::move(handler));
}

void AppImpl::register_scheme(const std::string& scheme, SchemeHandler handler) {
  auto* pending = new PendingRequest{this, std::make_shared<SchemeHandler>(std::move(handler))};
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), on_custom_scheme, pending,
                                         [](gpointer p) { delete static_cast<PendingRequest*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quendaro

// Web process extension: hands large payloads to the page without running
// them through script-value conversion. The UI process sends a user message
// "quendaro-payload" with (id, size) and a memfd holding the JSON text; we map
// it, make one JS string of it and give it to window.__QUENDARO__._payload(id, text).
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <utility>

#include "shell/gobject.hpp"
#include "shell/uri_scheme.hpp"

namespace {

using quendaro::GRef;

void unmap(gpointer data) {
  auto* region = static_cast<std::pair<void*, size_t>*>(data);
  munmap(region->first, region->second);
  delete region;
}

// Calls window.__QUENDARO__._payload(id, text) in the frame, if it holds one
// of the program's own pages: any other document could define that object.
void deliver(WebKitFrame* frame, guint64 id, GBytes* bytes) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !quendaro::is_app_address(uri)) return;
  const auto ctx = GRef<JSCContext>::adopt(webkit_frame_get_js_context(frame));
  const auto api = GRef<JSCValue>::adopt(jsc_context_get_value(ctx.get(), "__QUENDARO__"));
  if (!jsc_value_is_object(api.get())) return;
  const auto text = GRef<JSCValue>::adopt(jsc_value_new_string_from_bytes(ctx.get(), bytes));
  const auto key = GRef<JSCValue>::adopt(jsc_value_new_number(ctx.get(), double(id)));
  // The method's return value is dropped at once.
  GRef<JSCValue>::adopt(jsc_value_object_invoke_method(api.get(), "_payload", JSC_TYPE_VALUE, key.get(), JSC_TYPE_VALUE,
                                                       text.get(), G_TYPE_NONE));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "quendaro-payload") != 0) return FALSE;
  guint64 id = 0, size = 0;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tt)"))) return TRUE;
  g_variant_get(params, "(tt)", &id, &size);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) < 1) return TRUE;
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  void* data = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  close(fd);
  if (size && data == MAP_FAILED) return TRUE;
  GBytes* bytes = size ? g_bytes_new_with_free_func(data, size, unmap, new std::pair<void*, size_t>(data, size))
                       : g_bytes_new_static("", 0);
  // Deprecated without a replacement for reaching the main frame's context.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  deliver(frame, id, bytes);
  g_bytes_unref(bytes);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

// Web process extension: hands large payloads to the page without running
// them through script-value conversion. The UI process sends a user message
// "quendaro-payload" with (id, size) and a memfd holding the JSON text and a
// NUL; we map it, parse it and give the value to window.__QUENDARO__._payload(id, value).
#include <sys/mman.h>
#include <sys/stat.h>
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
  // Parsed here, from the mapped text: a script string of it would be one
  // more copy of megabytes for the collector to find and free.
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  auto value = GRef<JSCValue>::adopt(jsc_value_new_from_json(ctx.get(), text ? text : ""));
  jsc_context_clear_exception(ctx.get());
  if (!value) value = GRef<JSCValue>::adopt(jsc_value_new_undefined(ctx.get()));
  const auto key = GRef<JSCValue>::adopt(jsc_value_new_number(ctx.get(), double(id)));
  // The method's return value is dropped at once.
  GRef<JSCValue>::adopt(jsc_value_object_invoke_method(api.get(), "_payload", JSC_TYPE_VALUE, key.get(), JSC_TYPE_VALUE,
                                                       value.get(), G_TYPE_NONE));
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
  // The text is followed by a NUL in the file; a file shorter than that would
  // fault on reading.
  struct stat st;
  if (size == UINT64_MAX || fstat(fd, &st) != 0 || st.st_size < 0 || guint64(st.st_size) < size + 1) {
    close(fd);
    return TRUE;
  }
  void* data = mmap(nullptr, size + 1, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (data == MAP_FAILED) return TRUE;
  GBytes* bytes = g_bytes_new_with_free_func(data, size + 1, unmap, new std::pair<void*, size_t>(data, size + 1));
  if (static_cast<const char*>(data)[size] != '\0') {
    g_bytes_unref(bytes);
    return TRUE;
  }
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

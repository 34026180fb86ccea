// A GTK 3 application that copies a text with an HTML alternative the way
// browsers and editors do: the toolkit's text targets plus text/html, served
// through gtk_clipboard_set_with_data. Prints "ready" once it owns CLIPBOARD
// and serves until another application takes it.
//
//   quendaro_gtk_html_owner TEXT HTML
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum Info : guint { kText = 1, kHtml = 2 };

struct Contents {
  std::string text;
  std::string html;
};

void get_contents(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* contents = static_cast<const Contents*>(data);
  if (info == kHtml) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(contents->html.data()),
                           static_cast<gint>(contents->html.size()));
  } else {
    gtk_selection_data_set_text(selection, contents->text.data(), static_cast<gint>(contents->text.size()));
  }
}

void cleared(GtkClipboard*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TEXT HTML\n", argv[0]);
    return 2;
  }
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  static Contents contents{argv[1], argv[2]};

  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtml);
  gtk_target_list_add_text_targets(list, kText);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);

  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), get_contents, cleared, &contents)) {
    std::fprintf(stderr, "could not take the clipboard\n");
    return 1;
  }
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  gdk_display_flush(gdk_display_get_default());
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

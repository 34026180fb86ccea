// A GTK 3 window that lets a link be dragged out of it the way browsers do
// (text/uri-list, _NETSCAPE_URL, text/x-moz-url and text), for dropping onto
// other windows.
// Prints {"window": <X id>} once the window is mapped, then one line
// {"dragged": "<target>"} each time a drop target asked it for its data,
// {"failed": <GtkDragResult>} when a drag found no taker, and {"ended": true}
// when a drag is over.
//
//   quendaro_gtk_link_source URI [TARGET...]
//
// TARGETs are the targets offered, in order: text/uri-list, _NETSCAPE_URL,
// text/x-moz-url, UTF8_STRING, text/plain, or any other name, which gets the
// link as text. All but text/x-moz-url when none is given.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

enum Info : guint { kUriList = 1, kNetscape = 2, kText = 3, kMozUrl = 4 };

std::string uri;

void get_data(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint info, guint, gpointer) {
  char* target = gdk_atom_name(gtk_selection_data_get_target(selection));
  std::printf("{\"dragged\": \"%s\"}\n", target);
  std::fflush(stdout);
  g_free(target);
  if (info == kUriList) {
    const char* uris[] = {uri.c_str(), nullptr};
    gtk_selection_data_set_uris(selection, const_cast<char**>(uris));
  } else if (info == kNetscape) {
    const std::string line = uri + "\n" + uri;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(line.data()), static_cast<gint>(line.size()));
  } else if (info == kMozUrl) {
    // As Firefox gives it: the link and its title in UTF-16.
    const std::string line = uri + "\n" + uri;
    glong units = 0;
    gunichar2* text = g_utf8_to_utf16(line.c_str(), -1, nullptr, &units, nullptr);
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(text), static_cast<gint>(units * 2));
    g_free(text);
  } else {
    gtk_selection_data_set_text(selection, uri.c_str(), -1);
  }
}

gboolean failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
  std::printf("{\"failed\": %d}\n", static_cast<int>(result));
  std::fflush(stdout);
  return TRUE;  // no animation back to the source
}

void ended(GtkWidget*, GdkDragContext*, gpointer) {
  std::printf("{\"ended\": true}\n");
  std::fflush(stdout);
}

gboolean mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  std::printf("{\"window\": %lu}\n", static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(widget))));
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URI [TARGET...]\n", argv[0]);
    return 2;
  }
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  uri = argv[1];

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "link source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 80);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);

  const GtkTargetEntry known[] = {{const_cast<char*>("text/uri-list"), 0, kUriList},
                                  {const_cast<char*>("_NETSCAPE_URL"), 0, kNetscape},
                                  {const_cast<char*>("UTF8_STRING"), 0, kText},
                                  {const_cast<char*>("text/plain"), 0, kText}};
  std::vector<GtkTargetEntry> targets;
  for (int i = 2; i < argc; ++i) {
    GtkTargetEntry entry{argv[i], 0, kText};
    for (const GtkTargetEntry& k : known)
      if (std::strcmp(k.target, argv[i]) == 0) entry = k;
    if (std::strcmp(argv[i], "text/x-moz-url") == 0) entry.info = kMozUrl;
    targets.push_back(entry);
  }
  if (targets.empty()) targets.assign(std::begin(known), std::end(known));
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets.data(), static_cast<gint>(targets.size()),
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(box, "drag-failed", G_CALLBACK(failed), nullptr);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(get_data), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(ended), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

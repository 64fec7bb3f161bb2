// A GTK text entry in a window of its own, its whole text selected, for the reading tests: GTK's own
// copy shortcut puts the selection on the clipboard, as in any GTK program a person reads from.
// Usage: gtk_entry_peer --title T --text TEXT
// Prints "ready <window>" once the window is shown and "copied" each time the entry copies.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "entry peer", text;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--title") == 0)
      title = argv[++i];
    else if (std::strcmp(argv[i], "--text") == 0)
      text = argv[++i];
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 2;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 60);
  gtk_window_move(GTK_WINDOW(window), 80, 300);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect_after(entry, "copy-clipboard", G_CALLBACK(+[](GtkEntry*, gpointer) { say("copied"); }), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer field) -> gboolean {
                     gtk_widget_grab_focus(GTK_WIDGET(field));
                     gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);
                     say("ready " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(widget))));
                     return FALSE;
                   }),
                   entry);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

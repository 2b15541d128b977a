// The outside reference of the start-up benchmark: the smallest WebKitGTK program that shows a
// page in a window, told its first paint the way the application tells its own (the first frame
// drawn after the page is committed, on standard error).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

bool committed = false;
bool reported = false;

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) committed = true;
}

gboolean onDraw(GtkWidget*, cairo_t*, gpointer) {
  if (committed && !reported) {
    reported = true;
    std::fputs("TAMBRELIX: first paint\n", stderr);
    std::fflush(stderr);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: StartupReference <page URI>\n", stderr);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 620);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(onDraw), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}

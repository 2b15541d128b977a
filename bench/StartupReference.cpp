// The outside reference of the start-up benchmark: the smallest WebKitGTK program that shows a
// page in a window, told its first paint the way the application tells its own (the first frame
// drawn after the page is committed, on standard error).
// With "--until-window" first it tells instead how much CPU its main thread spent until its window
// showed, and how much of that the toolkit's own start took, then ends: the outside reference of
// an application's launch before its window shows.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>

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

// Milliseconds of CPU the calling thread has used since it began.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const bool untilWindow = argc > 1 && std::strcmp(argv[1], "--until-window") == 0;
  if (untilWindow) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fputs("usage: StartupReference [--until-window] <page URI>\n", stderr);
    return 2;
  }
  const double beforeToolkit = threadCpuMs();
  gtk_init(&argc, &argv);
  const double toolkit = threadCpuMs() - beforeToolkit;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 620);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(onDraw), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (untilWindow) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    std::fprintf(stderr, "TAMBRELIX: main thread until the window shows: %.1f ms of CPU, %.1f ms of it in gtk_init\n",
                 threadCpuMs(), toolkit);
    return 0;
  }
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}

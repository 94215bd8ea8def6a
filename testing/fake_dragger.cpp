// Drags files onto a point of the screen as a person would, for the shell's
// end-to-end test: a small window at the screen's lower right offers the
// files as text/uri-list, and the X test extension presses the mouse on it,
// moves to the point and lets go there.
//   tarn-fake-dragger X Y URI...   (exit 0 once the drag has ended)
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Drag {
  Display* dpy = nullptr;
  int from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  int step = 0;
  std::vector<std::string> uris;
  bool ended = false;
};

void move(Drag& d, int x, int y) {
  XTestFakeMotionEvent(d.dpy, -1, x, y, 0);
  XFlush(d.dpy);
}

// One tick of the gesture every 30 ms: press, 20 moves, a pause, release.
gboolean tick(gpointer data) {
  auto& d = *static_cast<Drag*>(data);
  int s = d.step++;
  if (s == 0) {
    move(d, d.from_x, d.from_y);
  } else if (s == 1) {
    XTestFakeButtonEvent(d.dpy, 1, True, 0);
    XFlush(d.dpy);
  } else if (s < 22) {
    int k = s - 1;
    move(d, d.from_x + (d.to_x - d.from_x) * k / 20, d.from_y + (d.to_y - d.from_y) * k / 20);
  } else if (s < 32) {
    move(d, d.to_x + (s % 2), d.to_y);  // hover, so the target sees motion
  } else if (s == 32) {
    XTestFakeButtonEvent(d.dpy, 1, False, 0);
    XFlush(d.dpy);
  } else if (d.ended || s > 200) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s X Y URI...\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  Drag d;
  d.to_x = std::atoi(argv[1]);
  d.to_y = std::atoi(argv[2]);
  for (int i = 3; i < argc; ++i) d.uris.emplace_back(argv[i]);
  d.dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int w = DisplayWidth(d.dpy, DefaultScreen(d.dpy)), h = DisplayHeight(d.dpy, DefaultScreen(d.dpy));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(win), 60, 60);
  gtk_window_move(GTK_WINDOW(win), w - 80, h - 80);
  d.from_x = w - 50;
  d.from_y = h - 50;
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
                     auto& d = *static_cast<Drag*>(p);
                     std::vector<gchar*> list;
                     for (auto& u : d.uris) list.push_back(u.data());
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(data, list.data());
                   }),
                   &d);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer p) {
                     static_cast<Drag*>(p)->ended = true;
                   }),
                   &d);
  gtk_widget_show_all(win);
  g_timeout_add(300, [](gpointer p) {
    g_timeout_add(30, tick, p);
    return G_SOURCE_REMOVE;
  }, &d);
  gtk_main();
  return d.ended ? 0 : 1;
}

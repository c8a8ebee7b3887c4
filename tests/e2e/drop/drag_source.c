// A window that offers one file by drag and drop, for the drop end-to-end test. It writes, one line
// each: "ready <x> <y>" (the screen point to press on) once its window is on the screen, "begun"
// once a drag holds the pointer, "action <name>" whenever the action the drop target under the
// pointer answered changes ("none" when it refuses; a drag starts with none), and "ended" when a
// drag is over. A release drops only while the action is not none.
#include <gtk/gtk.h>
#include <stdio.h>

static const char* uri;

static void say(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint t,
                   gpointer p) {
  (void)w, (void)c, (void)info, (void)t, (void)p;
  const gchar* uris[] = {uri, NULL};
  gtk_selection_data_set_uris(data, (gchar**)uris);
}

static void on_action(GdkDragContext* c, GdkDragAction action, gpointer p) {
  (void)c, (void)p;
  if (action == 0)
    say("action none");
  else if (action == GDK_ACTION_COPY)
    say("action copy");
  else if (action == GDK_ACTION_MOVE)
    say("action move");
  else
    printf("action %d\n", (int)action), fflush(stdout);
}

// From the main loop, once the drag's start is over and it holds the pointer: motions from then on
// move the drag.
static gboolean say_begun(gpointer p) {
  (void)p;
  say("begun");
  return G_SOURCE_REMOVE;
}

static void on_begin(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w, (void)p;
  g_signal_connect(c, "action-changed", G_CALLBACK(on_action), NULL);
  g_idle_add(say_begun, NULL);
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w, (void)c, (void)p;
  say("ended");
}

// The toplevel's own map: a child window is mapped before its toplevel and takes no input until
// the toplevel is.
static gboolean on_mapped(GtkWidget* window, GdkEvent* e, gpointer box) {
  (void)e;
  gint x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(box)), &x, &y);
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(box), &a);
  printf("ready %d %d\n", x + a.width / 2, y + a.height / 2);
  fflush(stdout);
  g_signal_handlers_disconnect_by_func(window, on_mapped, box);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  uri = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), 1600, 1000);
  GtkWidget* box = gtk_event_box_new();
  gtk_widget_set_size_request(box, 120, 120);
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), box);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

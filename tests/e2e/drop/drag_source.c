// A window that offers one file by drag and drop, for the drop end-to-end test. It writes
// "ready <x> <y>" (the screen point to press on) once shown, and "ended" when a drag is over.
#include <gtk/gtk.h>
#include <stdio.h>

static const char* uri;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint t,
                   gpointer p) {
  (void)w, (void)c, (void)info, (void)t, (void)p;
  const gchar* uris[] = {uri, NULL};
  gtk_selection_data_set_uris(data, (gchar**)uris);
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w, (void)c, (void)p;
  printf("ended\n");
  fflush(stdout);
}

static gboolean on_mapped(GtkWidget* w, GdkEvent* e, gpointer p) {
  (void)e, (void)p;
  gint x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  printf("ready %d %d\n", x + a.width / 2, y + a.height / 2);
  fflush(stdout);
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
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(box, "map-event", G_CALLBACK(on_mapped), NULL);
  gtk_widget_add_events(box, GDK_STRUCTURE_MASK);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

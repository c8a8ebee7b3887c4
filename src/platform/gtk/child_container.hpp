#pragma once
#include <gtk/gtk.h>

// A container that places each child at bounds of its own and asks for no size itself, so the
// children's size requests never become the window's minimum size (as they would in a GtkFixed).
G_BEGIN_DECLS

#define TAVRIN_TYPE_CHILD_CONTAINER (tavrin_child_container_get_type())
G_DECLARE_FINAL_TYPE(TavrinChildContainer, tavrin_child_container, TAVRIN, CHILD_CONTAINER,
                     GtkContainer)

GtkWidget* tavrin_child_container_new(void);
// Adds `child` at `bounds`, in logical pixels relative to the container.
void tavrin_child_container_put(TavrinChildContainer* container, GtkWidget* child,
                                const GdkRectangle* bounds);
void tavrin_child_container_move(TavrinChildContainer* container, GtkWidget* child,
                                 const GdkRectangle* bounds);
// A filling child takes the container's whole allocation, whatever its bounds say.
void tavrin_child_container_set_fill(TavrinChildContainer* container, GtkWidget* child,
                                     gboolean fill);

G_END_DECLS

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
// Moves `child` to `bounds`. Called from the allocate hook, it takes effect in that same
// allocation.
void tavrin_child_container_move(TavrinChildContainer* container, GtkWidget* child,
                                 const GdkRectangle* bounds);
// A filling child takes the container's whole allocation, whatever its bounds say.
void tavrin_child_container_set_fill(TavrinChildContainer* container, GtkWidget* child,
                                     gboolean fill);

// Called at the start of every allocation with the container's new allocation, before the children
// are placed, so that bounds set from it apply at once. A queued allocation set from inside an
// allocation in progress would be dropped by GTK when that allocation ends.
typedef void (*TavrinChildContainerAllocateHook)(const GtkAllocation* allocation, gpointer data);
void tavrin_child_container_set_allocate_hook(TavrinChildContainer* container,
                                              TavrinChildContainerAllocateHook hook, gpointer data);

G_END_DECLS

/*
 * Implements a GTK container that keeps a list of child records and places each widget from its
 * record. Putting, moving or filling changes a record and leads to an allocation, in which
 * size_allocate first runs the optional hook and then walks the list. The hook may move children,
 * and the allocating flag tells the move that placement follows directly. The container reports
 * zero as its preferred size, so space for it has to come from its parent.
 */
#include "platform/gtk/child_container.hpp"

namespace {

// The record does not free the widget. Parenting holds the widget's reference, so the pointer
// stays good until container_remove unparents it.
struct Child {
  GtkWidget* widget;
  GdkRectangle bounds;
  gboolean fill;
};

}  // namespace

struct _TavrinChildContainer {
  GtkContainer parent_instance;
  GList* children;  // of Child*
  TavrinChildContainerAllocateHook allocate_hook;
  gpointer allocate_hook_data;
  gboolean allocating;
};

G_DEFINE_TYPE(TavrinChildContainer, tavrin_child_container, GTK_TYPE_CONTAINER)

namespace {

Child* find_child(TavrinChildContainer* self, GtkWidget* widget) {
  for (GList* l = self->children; l; l = l->next) {
    auto* child = static_cast<Child*>(l->data);
    if (child->widget == widget) return child;
  }
  return nullptr;
}

// Plain gtk_container_add carries no bounds, so the child starts with an empty rectangle and gets
// no room until it is moved or set to fill.
void container_add(GtkContainer* container, GtkWidget* widget) {
  GdkRectangle none{0, 0, 0, 0};
  tavrin_child_container_put(TAVRIN_CHILD_CONTAINER(container), widget, &none);
}

void container_remove(GtkContainer* container, GtkWidget* widget) {
  auto* self = TAVRIN_CHILD_CONTAINER(container);
  Child* child = find_child(self, widget);
  if (!child) return;
  // Read before unparenting, which may drop the last reference and leave the widget pointer
  // unusable.
  bool was_visible = gtk_widget_get_visible(widget);
  gtk_widget_unparent(widget);
  self->children = g_list_remove(self->children, child);
  g_free(child);
  if (was_visible) gtk_widget_queue_resize(GTK_WIDGET(container));
}

// The unnamed flag asks for internal children too; this container has none, so it changes nothing.
void container_forall(GtkContainer* container, gboolean, GtkCallback callback, gpointer data) {
  auto* self = TAVRIN_CHILD_CONTAINER(container);
  // The callback may remove the current child.
  GList* l = self->children;
  while (l) {
    auto* child = static_cast<Child*>(l->data);
    l = l->next;
    callback(child->widget, data);
  }
}

GType container_child_type(GtkContainer*) { return GTK_TYPE_WIDGET; }

void preferred_nothing(GtkWidget*, gint* minimum, gint* natural) {
  *minimum = 0;
  *natural = 0;
}

// The container has no window of its own, so child positions must include its offset. With an
// allocation at 10,40 and bounds at 5,6 sized 100 by 50, the child lands at 15,46 with that same
// size. Hidden children are skipped but keep their bounds for a later allocation.
void size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  auto* self = TAVRIN_CHILD_CONTAINER(widget);
  if (self->allocate_hook) {
    self->allocating = TRUE;
    self->allocate_hook(allocation, self->allocate_hook_data);
    self->allocating = FALSE;
  }
  for (GList* l = self->children; l; l = l->next) {
    auto* child = static_cast<Child*>(l->data);
    if (!gtk_widget_get_visible(child->widget)) continue;
    // GTK wants a size request before each allocation; its answer is deliberately ignored.
    GtkRequisition ignored;
    gtk_widget_get_preferred_size(child->widget, &ignored, nullptr);
    GtkAllocation placed = *allocation;
    if (!child->fill) {
      placed = {allocation->x + child->bounds.x, allocation->y + child->bounds.y,
                child->bounds.width, child->bounds.height};
    }
    gtk_widget_size_allocate(child->widget, &placed);
  }
}

}  // namespace

static void tavrin_child_container_class_init(TavrinChildContainerClass* klass) {
  auto* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->get_preferred_width = preferred_nothing;
  widget_class->get_preferred_height = preferred_nothing;
  widget_class->size_allocate = size_allocate;
  auto* container_class = GTK_CONTAINER_CLASS(klass);
  container_class->add = container_add;
  container_class->remove = container_remove;
  container_class->forall = container_forall;
  container_class->child_type = container_child_type;
}

static void tavrin_child_container_init(TavrinChildContainer* self) {
  gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
  self->children = nullptr;
  self->allocate_hook = nullptr;
  self->allocate_hook_data = nullptr;
  self->allocating = FALSE;
}

GtkWidget* tavrin_child_container_new(void) {
  return GTK_WIDGET(g_object_new(TAVRIN_TYPE_CHILD_CONTAINER, nullptr));
}

// A widget that already has a parent is refused. The bounds are copied, so the caller may reuse
// its rectangle, and the zeroed record starts as not filling.
void tavrin_child_container_put(TavrinChildContainer* container, GtkWidget* widget,
                                const GdkRectangle* bounds) {
  g_return_if_fail(gtk_widget_get_parent(widget) == nullptr);
  auto* child = g_new0(Child, 1);
  child->widget = widget;
  child->bounds = *bounds;
  container->children = g_list_append(container->children, child);
  gtk_widget_set_parent(widget, GTK_WIDGET(container));
}

// Does nothing for a widget that is not a child here.
void tavrin_child_container_move(TavrinChildContainer* container, GtkWidget* widget,
                                 const GdkRectangle* bounds) {
  Child* child = find_child(container, widget);
  if (!child) return;
  child->bounds = *bounds;
  // Inside an allocation the children are placed next, at these bounds.
  if (container->allocating) return;
  gtk_widget_queue_resize(widget);
  gtk_widget_queue_allocate(GTK_WIDGET(container));
}

// The bounds stay stored while a child fills, and moves still update them, so clearing the flag
// returns the child to its latest bounds.
void tavrin_child_container_set_fill(TavrinChildContainer* container, GtkWidget* widget,
                                     gboolean fill) {
  Child* child = find_child(container, widget);
  if (!child || child->fill == fill) return;
  child->fill = fill;
  gtk_widget_queue_allocate(GTK_WIDGET(container));
}

// Replaces any earlier hook, and null turns it off. Nothing is queued here, so a new hook first
// runs at the next allocation. The data is not owned and must stay valid while the hook is set.
void tavrin_child_container_set_allocate_hook(TavrinChildContainer* container,
                                              TavrinChildContainerAllocateHook hook,
                                              gpointer data) {
  container->allocate_hook = hook;
  container->allocate_hook_data = data;
}

/*
 * Makes synchronous session-bus calls and turns the GVariant replies into JSON trees and objects.
 * Each reader goes through bus_call for the reply, picks out the part it needs, and hands it to
 * dictionary, which converts values with to_json. The readers return JSON null when the call
 * fails, which keeps failure apart from an empty menu or object. GTK menus arrive as flat groups
 * that link to each other and are fetched in rounds before the tree is built, while dbusmenu
 * layouts arrive already nested. The two activating functions report only whether the call was
 * answered.
 */
#pragma once
// Reads menus back the way a desktop does: a GTK menu bar over org.gtk.Menus and org.gtk.Actions,
// a tray icon's properties over org.kde.StatusNotifierItem and its menu over
// com.canonical.dbusmenu. Everything comes out as JSON, for plain comparisons.
#include <gio/gio.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::e2e {

using nlohmann::json;

// A session-bus call; the reply, or null with the error in `error`.
inline GVariant* bus_call(const std::string& service, const std::string& path,
                          const char* interface, const char* method, GVariant* parameters,
                          const char* reply_type, std::string* error = nullptr) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  GError* failure = nullptr;
  // The call takes over `parameters` when they are floating, as g_variant_new returns them, so
  // callers don't unref them. It blocks for up to 10 seconds, and a reply of another type than
  // `reply_type` counts as a failure; a null type accepts any reply. The caller owns the reply
  // returned.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), interface, method, parameters,
                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
  if (!reply && error) *error = failure ? failure->message : "no reply";
  g_clear_error(&failure);
  g_object_unref(bus);
  return reply;
}

// The plain values menus carry: texts, numbers, booleans, and tuples or arrays of them.
inline json to_json(GVariant* value) {
  // Variants are unwrapped at any depth, so callers never see the boxing: a variant holding the
  // tuple (1, 0) comes out as [1, 0].
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    json j = to_json(inner);
    g_variant_unref(inner);
    return j;
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(value, nullptr);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    return static_cast<bool>(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  // Tuples and arrays both become JSON arrays, and a type not handled here becomes null, alone or
  // as an element.
  if (g_variant_is_container(value)) {
    json list = json::array();
    const gsize n = g_variant_n_children(value);
    for (gsize i = 0; i < n; ++i) {
      GVariant* child = g_variant_get_child_value(value, i);
      list.push_back(to_json(child));
      g_variant_unref(child);
    }
    return list;
  }
  return nullptr;
}

// a{sv} as an object.
inline json dictionary(GVariant* dict) {
  json out = json::object();
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The & borrows the key from `dict`, so it isn't freed, while each value is a new reference that
  // must be released.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    out[key] = to_json(value);
    g_variant_unref(value);
  }
  return out;
}

// The exported menu at `path` as a tree: every item's attributes, with "items" for a submenu.
// Sections are flattened into their menu.
inline json gtk_menu_tree(const std::string& service, const std::string& path,
                          std::string* error = nullptr) {
  // Filled completely before the tree is built, since an item may link to a group that arrives in
  // a later round.
  std::map<std::pair<unsigned, unsigned>, json> menus;  // (group, menu) -> items
  // Keeps a group from being requested twice, which also ends the loop when groups link back to
  // each other.
  std::set<unsigned> asked;
  // Group 0 holds the root menu (0, 0). Each round asks for all the groups the previous one
  // discovered.
  std::vector<unsigned> wanted = {0};
  while (!wanted.empty()) {
    GVariantBuilder groups;
    g_variant_builder_init(&groups, G_VARIANT_TYPE("au"));
    for (unsigned g : wanted) {
      g_variant_builder_add(&groups, "u", g);
      asked.insert(g);
    }
    wanted.clear();
    GVariant* reply = bus_call(service, path, "org.gtk.Menus", "Start",
                               g_variant_new("(au)", &groups), "(a(uuaa{sv}))", error);
    if (!reply) return nullptr;
    GVariant* list = g_variant_get_child_value(reply, 0);
    const gsize n = g_variant_n_children(list);
    for (gsize i = 0; i < n; ++i) {
      GVariant* entry = g_variant_get_child_value(list, i);
      guint32 group = 0;
      guint32 menu = 0;
      GVariant* items = nullptr;
      g_variant_get(entry, "(uu@aa{sv})", &group, &menu, &items);
      json parsed = json::array();
      const gsize m = g_variant_n_children(items);
      for (gsize k = 0; k < m; ++k) {
        GVariant* item = g_variant_get_child_value(items, k);
        json attributes = dictionary(item);
        for (const char* link : {":submenu", ":section"}) {
          if (attributes.contains(link)) {
            // A link is the pair [group, menu]. Only the group is needed for fetching, as a reply
            // carries the menus of a whole group.
            const unsigned g = attributes[link][0];
            if (!asked.count(g)) {
              asked.insert(g);
              wanted.push_back(g);
            }
          }
        }
        parsed.push_back(std::move(attributes));
        g_variant_unref(item);
      }
      menus[{group, menu}] = std::move(parsed);
      g_variant_unref(items);
      g_variant_unref(entry);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
  }
  // The lambda takes itself as `self` to be able to recurse. A link to a menu that was not in the
  // replies gives an empty list.
  auto build = [&](auto& self, unsigned group, unsigned menu) -> json {
    json out = json::array();
    auto found = menus.find({group, menu});
    if (found == menus.end()) return out;
    // Items are copied, because the submenu branch edits them and the same menu may be linked from
    // more than one place.
    for (json item : found->second) {
      if (item.contains(":section")) {
        // The section's items take its place and its own attributes are dropped: sections holding
        // [A, B] and [C] give A, B, C in one list. Recursion flattens sections within sections
        // too.
        for (auto& inner : self(self, item[":section"][0], item[":section"][1]))
          out.push_back(inner);
        continue;
      }
      if (item.contains(":submenu")) {
        item["items"] = self(self, item[":submenu"][0], item[":submenu"][1]);
        item.erase(":submenu");
      }
      out.push_back(std::move(item));
    }
    return out;
  };
  return build(build, 0, 0);
}

// The application's actions: name -> {"enabled", "state"} (state null when stateless).
inline json gtk_actions(const std::string& service, const std::string& path) {
  GVariant* reply =
      bus_call(service, path, "org.gtk.Actions", "DescribeAll", nullptr, "(a{s(bgav)})");
  if (!reply) return nullptr;
  json out = json::object();
  GVariant* all = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, all);
  const char* name = nullptr;
  gboolean enabled = FALSE;
  const char* signature = nullptr;
  GVariantIter* state = nullptr;
  while (g_variant_iter_next(&iter, "{&s(b&gav)}", &name, &enabled, &signature, &state)) {
    json entry{{"enabled", static_cast<bool>(enabled)}, {"state", nullptr}};
    // The state comes as an array that is empty for a stateless action, which leaves the null set
    // above. Otherwise its first element is the state.
    if (GVariant* value = g_variant_iter_next_value(state)) {
      entry["state"] = to_json(value);
      g_variant_unref(value);
    }
    // The "av" in the format string allocates this iterator anew for every action, so it is freed
    // on each pass.
    g_variant_iter_free(state);
    out[name] = std::move(entry);
  }
  g_variant_unref(all);
  g_variant_unref(reply);
  return out;
}

// Activates the exported action `name` ("app." left off) with `target`, as a menu bar does.
inline bool gtk_activate(const std::string& service, const std::string& path, const char* name,
                         GVariant* target) {
  GVariantBuilder parameters;
  g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
  // The target travels as an array of zero or one element, so a null `target` sends an empty one.
  // A floating `target` is taken over by the builder.
  if (target) g_variant_builder_add(&parameters, "v", target);
  GVariant* reply = bus_call(service, path, "org.gtk.Actions", "Activate",
                             g_variant_new("(sava{sv})", name, &parameters, nullptr), nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// All properties of an interface.
inline json properties(const std::string& service, const std::string& path, const char* interface) {
  GVariant* reply = bus_call(service, path, "org.freedesktop.DBus.Properties", "GetAll",
                             g_variant_new("(s)", interface), "(a{sv})");
  if (!reply) return nullptr;
  GVariant* dict = g_variant_get_child_value(reply, 0);
  json out = dictionary(dict);
  g_variant_unref(dict);
  g_variant_unref(reply);
  return out;
}

// A dbusmenu layout node (ia{sv}av): {"id", the properties, "children"}.
inline json dbusmenu_node(GVariant* node) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  json out = dictionary(props);
  // Set after the properties are copied, so the node's own id and children win over properties of
  // the same names.
  out["id"] = id;
  out["children"] = json::array();
  const gsize n = g_variant_n_children(children);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child comes boxed in a variant, which has to be opened before its (ia{sv}av) can be
    // read by the recursive call.
    GVariant* child = g_variant_get_variant(boxed);
    out["children"].push_back(dbusmenu_node(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

// Asks for the whole menu: parent 0 is the root, depth -1 sets no limit, and the null builder
// sends an empty list of property names, which asks for all of them. The first reply value, the
// layout's revision, is skipped.
inline json dbusmenu_layout(const std::string& service, const std::string& path) {
  GVariant* reply = bus_call(service, path, "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(iias)", 0, -1, nullptr), "(u(ia{sv}av))");
  if (!reply) return nullptr;
  GVariant* root = g_variant_get_child_value(reply, 1);
  json out = dbusmenu_node(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

// `id` is the "id" of a node from dbusmenu_layout. True means the call was answered, not that the
// click had an effect.
inline bool dbusmenu_click(const std::string& service, const std::string& path, int id) {
  GVariant* reply =
      bus_call(service, path, "com.canonical.dbusmenu", "Event",
               g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u), nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// The node labelled `label` among `node`'s children.
inline json child_labelled(const json& node, const std::string& label) {
  // Looks only at direct children and returns a copy of the first match, or null, so deeper items
  // take one call per level. `node` must be an object: value() throws on the null a failed layout
  // or lookup returns.
  for (const auto& child : node.value("children", json::array()))
    if (child.value("label", "") == label) return child;
  return nullptr;
}

}  // namespace tavrin::e2e

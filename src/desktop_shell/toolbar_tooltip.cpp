/*
 * Converts the tooltip in both directions: a schema reads it from JSON, and to_json writes it out
 * again.
 */
#include "desktop_shell/toolbar_tooltip.hpp"

namespace tavrin::desktop_shell {

const support::json::Schema<DesktopToolbarTooltip>& toolbar_tooltip_schema() {
  // Built on the first call and then shared, so callers may keep the reference for the rest of the
  // run.
  static const auto schema =
      support::json::StructSchema<DesktopToolbarTooltip>("DesktopToolbarTooltip")
          .field("x", &DesktopToolbarTooltip::x)
          .field("y", &DesktopToolbarTooltip::y)
          .field("title", &DesktopToolbarTooltip::title)
          .field("notes", &DesktopToolbarTooltip::notes)
          .schema();
  return schema;
}

support::OrderedJson to_json(const DesktopToolbarTooltip& tooltip) {
  support::OrderedJson out = support::OrderedJson::object();
  out["notes"] = tooltip.notes;
  out["title"] = tooltip.title;
  out["x"] = tooltip.x;
  out["y"] = tooltip.y;
  return out;
}

}  // namespace tavrin::desktop_shell

#pragma once
// The update tooltip that the toolbar page sends and the content page draws.
#include <string>

#include "support/json_writer.hpp"
#include "support/strict_json.hpp"

namespace tavrin::desktop_shell {

struct DesktopToolbarTooltip {
  double x = 0;
  double y = 0;
  std::string title;
  std::string notes;
};

// Read from an object with the four keys (others ignored) or an array of exactly four values.
const support::json::Schema<DesktopToolbarTooltip>& toolbar_tooltip_schema();

// Keys in alphabetical order: notes, title, x, y.
support::OrderedJson to_json(const DesktopToolbarTooltip& tooltip);

}  // namespace tavrin::desktop_shell

#include "app_manifest/window_icon.hpp"

// Provided by the assembled icon pixels (icon_pixels.S, generated from icons/icon.png).
extern "C" const std::uint8_t tavrin_icon_rgba[];
extern "C" const std::uint8_t tavrin_icon_rgba_end[];

namespace tavrin::app_manifest {

WindowIconData default_window_icon() {
  const auto size = static_cast<std::size_t>(tavrin_icon_rgba_end - tavrin_icon_rgba);
  return {1024, 1024, {tavrin_icon_rgba, size}};
}

}  // namespace tavrin::app_manifest

#pragma once
#include <cstdint>
#include <span>

namespace tavrin::app_manifest {

// The default window icon: 1024 x 1024 RGBA, straight alpha, rows top to bottom, compiled in.
struct WindowIconData {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const std::uint8_t> rgba;
};

WindowIconData default_window_icon();

}  // namespace tavrin::app_manifest

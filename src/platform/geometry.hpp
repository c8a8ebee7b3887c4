/*
 * Keeps physical sizes as whole unsigned numbers and logical sizes, positions and bounds as
 * doubles. Equality goes member by member, so two logical values match only when exactly equal.
 */
#pragma once
#include <cstdint>

namespace tavrin::platform {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalBounds {
  LogicalPosition position;
  LogicalSize size;
  bool operator==(const LogicalBounds&) const = default;
};

}  // namespace tavrin::platform

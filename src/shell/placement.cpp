#include "shell/placement.hpp"

#include <algorithm>
#include <cstdint>

namespace parlowick::shell {

std::optional<PhysicalPosition> place_in_work_area(WorkAreaPlacement& state, PhysicalPosition now, PhysicalSize size,
                                                   const Rect& work_area) {
  const PhysicalPosition from = state.home.value_or(now);
  const std::int64_t top = work_area.position.y;
  const std::int64_t bottom = top + work_area.size.height;
  std::int64_t y = from.y;
  if (y + static_cast<std::int64_t>(size.height) > bottom) y = std::max(top, bottom - std::int64_t{size.height});

  if (y == from.y) {
    state.home.reset();  // fits where it stood
  } else {
    state.home = from;
  }
  const PhysicalPosition target{from.x, static_cast<std::int32_t>(y)};
  if (target.x == now.x && target.y == now.y) return std::nullopt;
  return target;
}

namespace {
// The start of a span of `length` moved as little as needed to lie in [low, low + room).
std::int64_t inside(std::int64_t start, std::int64_t length, std::int64_t low, std::int64_t room) {
  const std::int64_t high = low + room - length;  // the last start that still fits
  if (start > high) start = high;
  return std::max(start, low);
}
}  // namespace

std::optional<PhysicalPosition> keep_inside_work_area(PhysicalPosition now, PhysicalSize size, const Rect& work_area) {
  const auto x = inside(now.x, size.width, work_area.position.x, work_area.size.width);
  const auto y = inside(now.y, size.height, work_area.position.y, work_area.size.height);
  if (x == now.x && y == now.y) return std::nullopt;
  return PhysicalPosition{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

}  // namespace parlowick::shell

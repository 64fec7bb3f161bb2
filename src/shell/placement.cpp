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

}  // namespace parlowick::shell

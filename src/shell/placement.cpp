#include "shell/placement.hpp"

#include <algorithm>
#include <cstdint>

namespace parlowick::shell {

namespace {
bool same(PhysicalPosition a, PhysicalPosition b) { return a.x == b.x && a.y == b.y; }
}  // namespace

std::optional<PhysicalPosition> place_in_work_area(WorkAreaPlacement& state, PhysicalPosition now, PhysicalSize size,
                                                   const Rect& work_area) {
  // Right after a move the window may still report where it stood: the move is not yet done, and
  // that is no drag.
  if (state.moved_to && !same(now, *state.moved_to) && !(state.home && same(now, *state.home))) state = {};

  const PhysicalPosition from = state.home.value_or(now);
  const std::int64_t top = work_area.position.y;
  const std::int64_t bottom = top + work_area.size.height;
  std::int64_t y = from.y;
  if (y + static_cast<std::int64_t>(size.height) > bottom) y = std::max(top, bottom - std::int64_t{size.height});

  PhysicalPosition target{from.x, static_cast<std::int32_t>(y)};
  if (y == from.y) {
    state = {};  // fits where it stood (or where the user put it)
  } else {
    state.home = from;
    state.moved_to = target;
  }
  if (same(target, now)) return std::nullopt;
  return target;
}

}  // namespace parlowick::shell

#pragma once
// Keeping a window that grows inside its monitor's work area: a window whose bottom would pass the
// work area is moved up, and put back where it stood once it fits there again. Window managers do
// neither on their own (openbox moves a window taller than the screen to the top and leaves it
// there), and a bar that opens a tall panel near the bottom of the screen would lose its controls.

#include <optional>

#include "shell/shell.hpp"

namespace parlowick::shell {

// What a window remembers between resizes: where it stood before it was moved up, and where it was
// moved to. Empty while it stands where the user put it.
struct WorkAreaPlacement {
  std::optional<PhysicalPosition> home;
  std::optional<PhysicalPosition> moved_to;
};

// Where a window now at `now` must stand to show `size` inside `work_area`; none when it stays.
// A position that is neither where the window was moved to nor its home means the user (or the
// window manager) moved it since: that position becomes the window's own and nothing is put back.
std::optional<PhysicalPosition> place_in_work_area(WorkAreaPlacement& state, PhysicalPosition now, PhysicalSize size,
                                                   const Rect& work_area);

}  // namespace parlowick::shell

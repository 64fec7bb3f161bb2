#pragma once
// Keeping a window that grows inside its monitor's work area: a window whose bottom would pass the
// work area is moved up, and put back where it stood once it fits there again. Window managers do
// neither on their own (openbox moves a window taller than the screen to the top and leaves it
// there), and a bar that opens a tall panel near the bottom of the screen would lose its controls.

#include <optional>

#include "shell/shell.hpp"

namespace parlowick::shell {

// What a window remembers between resizes: where it stood before it was moved up to fit.
struct WorkAreaPlacement {
  std::optional<PhysicalPosition> home;
  // The user moved the window: where it stands now is its own place, nothing is put back.
  void moved_by_user() { home.reset(); }
};

// Where a window now at `now` must stand to show `size` inside `work_area`; none when it stays.
// While the window has a home it is placed from there, whatever moved it since (the window manager
// may shove a growing window about on its own, and a move asked for may not be done yet).
std::optional<PhysicalPosition> place_in_work_area(WorkAreaPlacement& state, PhysicalPosition now, PhysicalSize size,
                                                   const Rect& work_area);

// Where a window now at `now`, `size` big, must stand to lie wholly inside `work_area`; none when it
// does. A window larger than the work area keeps its top-left corner in it. Window managers let a
// person drag a window almost wholly off the screen, and a bar left there loses its controls.
std::optional<PhysicalPosition> keep_inside_work_area(PhysicalPosition now, PhysicalSize size, const Rect& work_area);

}  // namespace parlowick::shell

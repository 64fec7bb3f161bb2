#pragma once
// The update prompt window: where it goes beside the bar, and how it is made.

#include <optional>
#include <utility>

#include "shell/shell.hpp"

namespace parlowick::updater {

// What could be read of window "main"; each part is empty when the shell could not give it.
struct MainWindowGeometry {
  std::optional<double> scale_factor;
  std::optional<shell::PhysicalPosition> outer_position;
  std::optional<shell::PhysicalSize> outer_size;
  std::optional<shell::Rect> monitor;  // empty: no monitor, or it could not be read
  // The monitor's work area (task bars and panels left out); empty when it could not be read.
  std::optional<shell::Rect> work_area;
};

// Logical (x, y) of the prompt's top-left corner; no window "main" gives (100, 100).
std::pair<double, double> place_prompt(const std::optional<MainWindowGeometry>& main);

// Where the prompt opens: as `place_prompt` says wherever the prompt, title bar and frame included,
// lies whole in the work area without covering the bar. Else (a bar grown tall by its settings, a
// task bar, a small screen) the first of below, above, right of and left of the bar where it does;
// and where none has room, the place in the work area that covers the least of the bar, level with
// the bar's bottom, away from its controls along the top.
std::pair<double, double> place_prompt_in_view(const std::optional<MainWindowGeometry>& main);

shell::WindowOptions prompt_window_options(std::pair<double, double> position);

// Reads main's geometry through the shell.
std::optional<MainWindowGeometry> read_main_geometry(shell::App& app);

}  // namespace parlowick::updater

#include "updater/prompt.hpp"

#include <cmath>

namespace parlowick::updater {

namespace {
constexpr double kDefault = 100;
constexpr double kHeight = 170;
constexpr double kWidth = 400;
constexpr double kGapBelow = 8;
constexpr double kMarginBelow = 60;
constexpr double kGapAbove = 40;
}  // namespace

std::pair<double, double> place_prompt(const std::optional<MainWindowGeometry>& main) {
  if (!main) return {kDefault, kDefault};
  double s = main->scale_factor.value_or(1.0);
  if (!main->outer_position || !main->outer_size) return {kDefault, kDefault};
  double top = 0;
  double bottom = 100000;
  if (main->monitor) {
    top = static_cast<double>(main->monitor->position.y) / s;
    bottom = static_cast<double>(main->monitor->size.height) / s + top;
  }
  double px = main->outer_position->x;
  double py = main->outer_position->y;
  double h = main->outer_size->height;
  double x = px / s;
  double below = (h / s + py / s) + kGapBelow;
  double above = (py / s - kHeight) - kGapAbove;
  double y;
  if (((kHeight + below) + kMarginBelow) < bottom) {
    y = below;
  } else {
    y = std::fmax(above, top);  // a value that is not a number gives way to the other
  }
  return {x, y};
}

shell::WindowOptions prompt_window_options(std::pair<double, double> position) {
  shell::WindowOptions o;
  o.label = "update";
  o.page = "index.html";
  o.title = "Parlowick update";
  o.width = kWidth;
  o.height = kHeight;
  o.position = position;
  o.always_on_top = true;
  o.resizable = false;
  o.minimizable = false;
  o.focused = false;
  o.dark = true;
  o.background_rgb = 0x202329;  // RGB 32, 35, 41
  return o;
}

std::optional<MainWindowGeometry> read_main_geometry(shell::App& app) {
  auto main = app.window("main");
  if (!main) return std::nullopt;
  MainWindowGeometry g;
  if (auto s = main->scale_factor()) g.scale_factor = *s;
  auto pos = main->outer_position();
  auto size = main->outer_size();
  if (!pos || !size) return g;  // the monitor is not asked for
  g.outer_position = *pos;
  g.outer_size = *size;
  if (auto m = main->current_monitor()) g.monitor = *m;  // the full rectangle, task bar included
  return g;
}

}  // namespace parlowick::updater

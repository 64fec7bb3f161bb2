#include "updater/prompt.hpp"

#include <algorithm>
#include <cmath>

namespace parlowick::updater {

namespace {
constexpr double kDefault = 100;
constexpr double kHeight = 170;
constexpr double kWidth = 400;
constexpr double kGapBelow = 8;
constexpr double kMarginBelow = 60;
constexpr double kGapAbove = 40;
constexpr double kGapBeside = 8;
// Room for the window's frame around its 400 × 170: borders, and a title bar at the top.
constexpr double kFrameWidth = 8;
constexpr double kFrameHeight = 32;

struct Box {
  double x, y, width, height;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
};

bool within(const Box& box, const Box& area) {
  return box.x >= area.x && box.y >= area.y && box.right() <= area.right() && box.bottom() <= area.bottom();
}

double overlap(const Box& a, const Box& b) {
  const double width = std::min(a.right(), b.right()) - std::max(a.x, b.x);
  const double height = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

// The start of a span of `length` moved as little as needed to lie between `low` and `high`; a span
// longer than that starts at `low`.
double inside(double start, double length, double low, double high) {
  return std::max(low, std::min(start, high - length));
}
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

std::pair<double, double> place_prompt_in_view(const std::optional<MainWindowGeometry>& main) {
  const auto planned = place_prompt(main);
  if (!main || !main->outer_position || !main->outer_size || !main->work_area) return planned;
  const double s = main->scale_factor.value_or(1.0);
  const shell::Rect& work = *main->work_area;
  if (!(s > 0) || !std::isfinite(s) || work.size.width == 0 || work.size.height == 0) return planned;
  const Box bar{main->outer_position->x / s, main->outer_position->y / s, main->outer_size->width / s,
                main->outer_size->height / s};
  const Box area{work.position.x / s, work.position.y / s, work.size.width / s, work.size.height / s};
  const auto prompt_at = [](double x, double y) { return Box{x, y, kWidth + kFrameWidth, kHeight + kFrameHeight}; };
  const auto free = [&](const Box& box) { return within(box, area) && overlap(box, bar) == 0; };
  if (free(prompt_at(planned.first, planned.second))) return planned;

  const Box size = prompt_at(0, 0);
  const auto in_area = [&](double x, double y) {
    return prompt_at(inside(x, size.width, area.x, area.right()), inside(y, size.height, area.y, area.bottom()));
  };
  const double left = bar.x - kGapBeside - size.width, right = bar.right() + kGapBeside;
  const double below = bar.bottom() + kGapBelow, above = bar.y - kHeight - kGapAbove;
  const Box beside_or_over[] = {in_area(bar.x, below), in_area(bar.x, above), in_area(right, bar.y),
                                in_area(left, bar.y)};
  for (const Box& box : beside_or_over) {
    if (free(box)) return {box.x, box.y};
  }
  // No room anywhere: cover as little of the bar as can be, and rather its lower part than the
  // controls along its top.
  const double low = bar.bottom() - size.height;
  const Box covering[] = {in_area(right, low), in_area(left, low), in_area(bar.x, below), in_area(bar.x, above)};
  const Box* best = &covering[0];
  for (const Box& box : covering) {
    if (overlap(box, bar) < overlap(*best, bar)) best = &box;
  }
  return {best->x, best->y};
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
  if (auto area = main->monitor_work_area()) g.work_area = *area;
  return g;
}

}  // namespace parlowick::updater

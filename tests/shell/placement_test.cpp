#include "shell/placement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace parlowick::shell {
namespace {

// A 1280 × 800 screen with a 30 px task bar along its bottom.
const Rect kWorkArea{{0, 0}, {1280, 770}};

struct Step {
  PhysicalPosition now;
  std::uint32_t height;
  std::optional<PhysicalPosition> expect;  // none: the window stays
  bool dragged = false;                    // the user moved the window to `now` before this resize
};
struct Case {
  std::string name;
  std::vector<Step> steps;
};

class PlaceInWorkArea : public ::testing::TestWithParam<Case> {};

TEST_P(PlaceInWorkArea, MovesOnlyWhatMustMoveAndPutsItBack) {
  WorkAreaPlacement state;
  int i = 0;
  for (const Step& step : GetParam().steps) {
    if (step.dragged) state.moved_by_user();
    const auto got = place_in_work_area(state, step.now, {652, step.height}, kWorkArea);
    SCOPED_TRACE("step " + std::to_string(i++));
    ASSERT_EQ(got.has_value(), step.expect.has_value());
    if (got) {
      EXPECT_EQ(got->x, step.expect->x);
      EXPECT_EQ(got->y, step.expect->y);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceInWorkArea,
    ::testing::Values(Case{"Fits", {{{300, 100}, 600, std::nullopt}, {{300, 100}, 92, std::nullopt}}},
                      Case{"FitsToTheLastPixel", {{{300, 170}, 600, std::nullopt}}},
                      Case{"BottomPastTheWorkAreaMovesUpAndShrinkingPutsItBack",
                           {{{300, 650}, 92, std::nullopt},
                            {{300, 650}, 600, PhysicalPosition{300, 170}},
                            // The same size again (upkeep passes) once the move is done: nothing to do.
                            {{300, 170}, 600, std::nullopt},
                            // Grows further while moved: placed from where it stood, not from where it is.
                            {{300, 170}, 700, PhysicalPosition{300, 70}},
                            {{300, 70}, 92, PhysicalPosition{300, 650}},
                            {{300, 650}, 92, std::nullopt}}},
                      Case{"TallerThanTheWorkAreaGoesToItsTop",
                           {{{300, 650}, 900, PhysicalPosition{300, 0}}, {{300, 0}, 92, PhysicalPosition{300, 650}}}},
                      Case{"AMoveNotYetDoneIsAskedAgain",
                           {{{300, 650}, 600, PhysicalPosition{300, 170}},
                            {{300, 650}, 600, PhysicalPosition{300, 170}},
                            {{300, 170}, 92, PhysicalPosition{300, 650}}}},
                      Case{"AWindowManagerShoveIsUndone",
                           {{{300, 650}, 600, PhysicalPosition{300, 170}},
                            {{300, 0}, 600, PhysicalPosition{300, 170}},
                            {{300, 0}, 92, PhysicalPosition{300, 650}}}},
                      Case{"AUserDragMeanwhileIsKept",
                           {{{300, 650}, 600, PhysicalPosition{300, 170}},
                            {{500, 40}, 600, std::nullopt, true},
                            {{500, 40}, 92, std::nullopt}}},
                      Case{"ADragThatLeavesTooLittleRoomMovesUpFromThere",
                           {{{300, 650}, 600, PhysicalPosition{300, 170}},
                            {{500, 400}, 600, PhysicalPosition{500, 170}, true},
                            {{500, 170}, 92, PhysicalPosition{500, 400}}}}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(PlaceInWorkAreaOffset, WorkAreaBelowATopPanel) {
  const Rect area{{0, 40}, {1366, 728}};  // 1366 × 768 with a 40 px panel on top
  WorkAreaPlacement state;
  const auto moved = place_in_work_area(state, {100, 600}, {652, 900}, area);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->y, 40);
  const auto back = place_in_work_area(state, {100, 40}, {652, 92}, area);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->y, 600);
}

// After a drag: the bar (652 × 92) ends wholly inside the work area, moved no further than needed.
TEST(KeepInsideWorkArea, ADraggedWindowComesBackWhole) {
  const Rect area{{0, 40}, {1280, 730}};  // a 40 px panel on top, a 30 px one at the bottom
  struct Row {
    const char* name;
    PhysicalPosition now;
    PhysicalSize size;
    std::optional<PhysicalPosition> expect;
  };
  const Row rows[] = {
      {"inside", {300, 300}, {652, 92}, std::nullopt},
      {"touching every edge it can", {628, 678}, {652, 92}, std::nullopt},
      {"mostly off the right", {1200, 300}, {652, 92}, PhysicalPosition{628, 300}},
      {"mostly off the left", {-600, 300}, {652, 92}, PhysicalPosition{0, 300}},
      {"under the top panel", {300, 10}, {652, 92}, PhysicalPosition{300, 40}},
      {"mostly below the screen", {300, 780}, {652, 92}, PhysicalPosition{300, 678}},
      {"off a corner", {-640, 790}, {652, 92}, PhysicalPosition{0, 678}},
      {"wholly off the screen", {5000, -5000}, {652, 92}, PhysicalPosition{628, 40}},
      {"taller than the work area keeps its top in it", {300, 200}, {652, 900}, PhysicalPosition{300, 40}},
      {"wider than the work area keeps its left in it", {-50, 300}, {1400, 92}, PhysicalPosition{0, 300}},
  };
  for (const Row& row : rows) {
    const auto got = keep_inside_work_area(row.now, row.size, area);
    ASSERT_EQ(got.has_value(), row.expect.has_value()) << row.name;
    if (got) {
      EXPECT_EQ(got->x, row.expect->x) << row.name;
      EXPECT_EQ(got->y, row.expect->y) << row.name;
    }
  }
}

}  // namespace
}  // namespace parlowick::shell

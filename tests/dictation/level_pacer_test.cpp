// Level pacing on fake time: what the page gets, and when.
#include "dictation/level_pacer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/helper_message.hpp"
#include "platform/fake/fake_clock.hpp"
#include "support/wait.hpp"

namespace parlowick::dictation {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Equality covers the time too, so the right level at the wrong millisecond fails.
struct Emitted {
  std::string event;
  std::string payload;
  milliseconds at;  // on the fake clock
  friend bool operator==(const Emitted&, const Emitted&) = default;
};

std::ostream& operator<<(std::ostream& os, const Emitted& e) {
  return os << e.event << " " << e.payload << " @" << e.at.count() << "ms";
}

// The pacer's thread may call this while the test reads the record, hence the mutex. The mutex
// also makes it uncopyable, so it is handed over through std::ref and must outlive the pacer.
class Recorder {
 public:
  explicit Recorder(platform::fake::FakeClock& clock) : clock_(clock) {}
  void operator()(std::string_view event, std::string payload) {
    const auto at = std::chrono::duration_cast<milliseconds>(clock_.elapsed());
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), std::move(payload), at});
  }
  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can compare it while more emissions
    // arrive.
    return emitted_;
  }

 private:
  platform::fake::FakeClock& clock_;
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

enum class Op { Level, Speech, Advance, Flush };
// For Speech the argument is the number sent as payload; Flush ignores it.
struct Step {
  Op op;
  int arg = 0;  // the level, or the milliseconds to advance
  std::vector<Emitted> emits = {};  // what the page gets from this step on
};
struct Case {
  std::string name;
  std::vector<Step> steps;
};

constexpr std::string_view kSpeech = "native-speech";
Emitted level_at(int level, int ms) { return {std::string(kLevelEvent), std::to_string(level), milliseconds(ms)}; }
Emitted speech_at(int n, int ms) { return {std::string(kSpeech), std::to_string(n), milliseconds(ms)}; }

TEST(LevelPacer, WhatThePageGetsAndWhen) {
  // The levels come at 0, 3, ... 27 ms and the loop ends at 30. The interval runs from the first
  // level and later ones do not extend it, so 9 goes out at 33.
  std::vector<Step> burst;  // levels 0..9 within one interval, 3 ms apart
  for (int i = 0; i < 10; ++i) {
    burst.push_back({Op::Level, i});
    burst.push_back({Op::Advance, 3});
  }
  burst.push_back({Op::Advance, 2});  // 32 ms: still held
  burst.push_back({Op::Advance, 1, {level_at(9, 33)}});
  burst.push_back({Op::Advance, 1000});

  // Times are totals since the start of the case. After the quiet spell, level 2 arrives at 33 +
  // 100 = 133 ms and is due at 166. In the flood, level 4 arrives at 33, just after 3 went out,
  // and opens the interval that ends at 66 with level 6. Once a speech line or a flush has let the
  // level out, the 1000 ms that follow must bring no second copy at the old deadline.
  const std::vector<Case> cases = {
      {"no input, no emission", {{Op::Advance, 1000}, {Op::Flush}, {Op::Advance, 1000}}},
      {"a burst goes out once, its latest level at the interval's end", burst},
      {"a speech line lets the held level out first",
       {{Op::Level, 5},
        {Op::Advance, 10},
        {Op::Level, 6},
        {Op::Speech, 1, {level_at(6, 10), speech_at(1, 10)}},
        {Op::Advance, 1000}}},
      {"an event with no level held goes out alone", {{Op::Speech, 1, {speech_at(1, 0)}}, {Op::Advance, 1000}}},
      {"a level after a quiet spell opens a new interval",
       {{Op::Level, 1},
        {Op::Advance, 33, {level_at(1, 33)}},
        {Op::Advance, 100},
        {Op::Level, 2},
        {Op::Advance, 32},
        {Op::Advance, 1, {level_at(2, 166)}}}},
      {"a steady flood: one level per interval, each the latest",
       {{Op::Level, 1},
        {Op::Advance, 11},
        {Op::Level, 2},
        {Op::Advance, 11},
        {Op::Level, 3},
        {Op::Advance, 11, {level_at(3, 33)}},
        {Op::Level, 4},
        {Op::Advance, 11},
        {Op::Level, 5},
        {Op::Advance, 11},
        {Op::Level, 6},
        {Op::Advance, 11, {level_at(6, 66)}},
        {Op::Advance, 1000}}},
      {"the end of the output lets the held level out at once",
       {{Op::Level, 7}, {Op::Advance, 5}, {Op::Flush, 0, {level_at(7, 5)}}, {Op::Advance, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::FakeClock clock;
    // Declared before the pacer, and so destroyed after it, as is the clock: the pacer refers to
    // both.
    Recorder recorder(clock);
    LevelPacer pacer(clock, std::ref(recorder));
    std::vector<Emitted> expected;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      switch (step.op) {
        case Op::Level:
          pacer.level(std::to_string(step.arg));
          break;
        case Op::Speech:
          pacer.event(kSpeech, std::to_string(step.arg));
          break;
        case Op::Advance:
          clock.advance(milliseconds(step.arg));
          break;
        case Op::Flush:
          pacer.flush();
          break;
      }
      // The list grows over the steps and is compared whole, so a step without emissions also
      // checks that nothing extra came.
      expected.insert(expected.end(), step.emits.begin(), step.emits.end());
      // The pacer's thread emits on its own time: wait for what is due before the next step.
      EXPECT_TRUE(testing::wait_until([&] { return recorder.emitted() == expected; }, 10s, 1ms))
          << ::testing::PrintToString(recorder.emitted());
    }
    // Nothing more comes later either.
    std::this_thread::sleep_for(30ms);
    // The waits above return at the first match, so an emission that trails in afterwards is
    // caught only here.
    EXPECT_EQ(recorder.emitted(), expected);
  }
}

TEST(LevelPacer, IdleItSetsNoTimer) {
  platform::fake::FakeClock clock;
  Recorder recorder(clock);
  LevelPacer pacer(clock, std::ref(recorder));
  // With no level held this goes out alone and must not start an interval.
  pacer.event(kSpeech, "1");
  std::this_thread::sleep_for(20ms);
  // With no level held the thread waits without a deadline: nothing wakes it periodically.
  EXPECT_EQ(clock.waits_begun(), 0u);
  pacer.level("4");
  EXPECT_TRUE(clock.await_wait(0));  // one timed wait, for this level's interval
  // Moved only after the thread has begun its timed wait, so the advance is what ends that wait.
  clock.advance(kLevelInterval);
  // The two are the speech line and the level.
  EXPECT_TRUE(testing::wait_until([&] { return recorder.emitted().size() == 2; }, 10s, 1ms));
  std::this_thread::sleep_for(20ms);
  // Still one: after emitting the level the thread is back to waiting without a deadline.
  EXPECT_EQ(clock.waits_begun(), 1u);
}

}  // namespace
}  // namespace parlowick::dictation

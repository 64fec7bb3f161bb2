// Keystroke typing into another X client, and one keep-on-top tick, on the display given (openbox is
// started when no window manager runs).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/keep_on_top.hpp"
#include "platform/linux/x11_platform.hpp"
#include "typing/keystrokes.hpp"
#include "typing/x11_session.hpp"
#include "util/text.hpp"

using namespace parlowick;
using namespace std::chrono_literals;

namespace {

struct Session {
  testing::WindowManager wm;
  platform::x11::X11Desktop desktop;
  platform::x11::X11Keyboard keyboard;
  std::unique_ptr<testing::Child> receiver;
  platform::WindowHandle receiver_window = 0;

  Session() {
    if (!wm.ok()) return;
    receiver = std::make_unique<testing::Child>(std::vector<std::string>{RECEIVER_PATH, "--title", "Bench"});
    if (!receiver->wait_for_output("ready ", 30s)) return;
    const std::string& out = receiver->output();
    receiver_window = std::stoul(out.substr(out.find("ready ") + 6));
    receiver->clear_output();
  }
  bool focus() {
    (void)desktop.set_foreground(receiver_window);
    return testing::wait_until([&] { return desktop.foreground_window() == receiver_window; });
  }
};

Session& session() {
  static Session s;
  return s;
}

void type_and_check(benchmark::State& state, const std::string& text) {
  Session& s = session();
  if (s.receiver_window == 0 || !s.focus()) {
    state.SkipWithError("no display, window manager or receiving client");
    return;
  }
  const auto events = typing::build_text_inputs(text);
  const std::size_t chars = parlowick::text::utf8_to_utf16(text).size();
  for (auto _ : state) {
    s.receiver->clear_output();
    if (s.keyboard.send(events) != events.size()) {
      state.SkipWithError("not every key event went in");
      return;
    }
    if (!s.receiver->wait_for_output(text, 60s) || s.receiver->output() != text) {
      state.SkipWithError("the text did not arrive exactly");
      return;
    }
  }
  state.counters["chars_per_second"] =
      benchmark::Counter(static_cast<double>(chars * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TypeAscii1000(benchmark::State& state) {
  std::string text;
  const std::string words = "The quick brown fox jumps over the lazy dog, 0123456789; (OK)? ";
  while (text.size() < 1000) text += words;
  text.resize(1000);
  type_and_check(state, text);
}
BENCHMARK(BM_TypeAscii1000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TypeMixedNonAscii1000(benchmark::State& state) {
  // Sixteen characters that no key of a US layout gives, as dictation brings them.
  const std::u32string set = U"éöüßñç—’“”…€°±😀🎉";
  std::u32string chars;
  for (std::size_t i = 0; chars.size() < 1000; ++i) chars.push_back(set[(i * 7) % set.size()]);
  std::string text;
  for (char32_t c : chars) parlowick::text::append_utf8(text, c);
  type_and_check(state, text);
}
BENCHMARK(BM_TypeMixedNonAscii1000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_KeepOnTopTick(benchmark::State& state) {
  Session& s = session();
  if (s.receiver_window == 0) {
    state.SkipWithError("no display or window manager");
    return;
  }
  testing::OwnWindow bar("Parlowick");
  app::KeepOnTop keeper(s.desktop);
  keeper.set_main_window(bar.id());
  keeper.set_keep_on_top(true);
  if (!testing::wait_until([&] { return s.desktop.has_topmost_style(bar.id()); })) {
    state.SkipWithError("the bar did not become topmost");
    return;
  }
  for (auto _ : state) keeper.on_timer_tick();
  state.counters["reasserts"] = keeper.keep_on_top_state().reasserts;
}
BENCHMARK(BM_KeepOnTopTick)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

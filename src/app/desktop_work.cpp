#include "app/desktop_work.hpp"

#include <memory>

#include "typing/keystrokes.hpp"

namespace parlowick::app {

void wire_desktop(CommandWork& work, Lifecycle& lifecycle, const DesktopServices& s) {
  auto typist = std::make_shared<typing::Typist>(s.desktop, s.keyboard, s.clock, s.slots);
  platform::Desktop* desktop = &s.desktop;
  platform::Clock* clock = &s.clock;
  typing::TypingSlots* slots = &s.slots;
  KeepOnTop* keeper = &s.keeper;
  platform::ForegroundEvents* events = &s.events;

  work.capture_typing_target = [desktop, slots] { return typing::capture_typing_target(*desktop, *slots); };
  work.return_to_typing_target = [typist] { return typist->return_to_typing_target(); };
  work.type_into_typing_target = [typist](std::string text, bool press_enter) {
    return typist->type_into_typing_target(text, press_enter);
  };
  work.send_copy_hotkey = [typist] { return typist->send_copy_hotkey(); };
  work.set_keep_on_top = [keeper](bool enabled) { keeper->set_keep_on_top(enabled); };
  work.keep_on_top_state = [keeper] { return keeper->keep_on_top_state(); };

  lifecycle.start_foreground_watcher = [desktop, clock, slots, start = s.start_thread] {
    return typing::start_foreground_watcher(*desktop, *clock, *slots,
                                            [&start](std::function<void()> body) { return start("", std::move(body)); });
  };
  lifecycle.start_topmost_keeper = [keeper, events, kind = s.handle_kind, start = s.start_thread](shell::NativeHandle handle) {
    if (handle.kind != kind) return;
    keeper->start_topmost_keeper(
        handle.value, [&start](std::function<void()> body) { return start("parlowick-topmost", std::move(body)); },
        *events);
  };
}

}  // namespace parlowick::app

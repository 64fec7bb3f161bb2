#include "app/program_commands.hpp"

#include <memory>

#include "companion/commands.hpp"
#include "dictation/commands.hpp"
#include "documents/commands.hpp"
#include "speech/commands.hpp"
#include "typing/commands.hpp"
#include "updater/commands.hpp"

namespace parlowick::app {

std::vector<Command> program_commands(const ProgramParts& p) {
  std::vector<Command> table = typing::typing_commands(p.desktop, p.keyboard, p.clock, p.typing_slots);
  commands::append(table, dictation::dictation_commands(p.dictation));
  commands::append(table, speech::speech_commands(p.piper, p.dev_resources));
  commands::append(table, keep_on_top_commands(p.keep_on_top));
  commands::append(table, companion::companion_commands(p.automation, p.desktop, p.clock, p.typing_slots,
                                                        [] { return std::make_unique<companion::FileDebugLog>(); }));
  commands::append(table, updater::updater_commands(p.updater));
  commands::append(table, documents::documents_commands(p.documents));
  return table;
}

Lifecycle program_lifecycle(const ProgramParts& p) {
  Lifecycle lifecycle;
  lifecycle.start_foreground_watcher = [desktop = &p.desktop, clock = &p.clock, slots = &p.typing_slots,
                                        start = p.start_thread] {
    return typing::start_foreground_watcher(
        *desktop, *clock, *slots, [&start](std::function<void()> body) { return start("", std::move(body)); });
  };
  lifecycle.start_topmost_keeper = [keeper = &p.keep_on_top, events = &p.foreground_events, kind = p.handle_kind,
                                    start = p.start_thread](shell::NativeHandle handle) {
    if (handle.kind != kind) return;
    keeper->start_topmost_keeper(
        handle.value, [&start](std::function<void()> body) { return start("parlowick-topmost", std::move(body)); },
        *events);
  };
  lifecycle.shutdown_keyboard = [keyboard = &p.keyboard] { keyboard->shutdown(); };
  lifecycle.shutdown_dictation_helper = [dictation = &p.dictation] { dictation->shutdown(); };
  lifecycle.shutdown_speech_engine = [piper = &p.piper] { piper->shutdown(); };
  return lifecycle;
}

}  // namespace parlowick::app

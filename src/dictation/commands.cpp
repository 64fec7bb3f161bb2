#include "dictation/commands.hpp"

namespace parlowick::dictation {

std::vector<commands::Command> dictation_commands(DictationBridge& bridge) {
  using namespace commands;
  // One lane, one call at a time: the helper's slot sees the commands in the order the page gave them.
  return on_lane(Lane::Dictation, {
      ordered("prepare_native_dictation", {arg::app()},
                     [&bridge](shell::App& app) { return bridge.prepare(app); }),
      ordered("start_native_dictation", {arg::app()}, [&bridge](shell::App& app) { return bridge.start(app); }),
      ordered("stop_native_dictation", {}, [&bridge] { bridge.stop(); }),
  });
}

}  // namespace parlowick::dictation

#include "dictation/commands.hpp"

namespace parlowick::dictation {

std::vector<commands::Command> dictation_commands(DictationBridge& bridge) {
  using namespace commands;
  return {
      inline_command("prepare_native_dictation", {arg::app()},
                     [&bridge](shell::App& app) { return bridge.prepare(app); }),
      inline_command("start_native_dictation", {arg::app()}, [&bridge](shell::App& app) { return bridge.start(app); }),
      inline_command("stop_native_dictation", {}, [&bridge] { bridge.stop(); }),
  };
}

}  // namespace parlowick::dictation

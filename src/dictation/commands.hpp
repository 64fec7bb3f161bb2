#pragma once
// The dictation commands on the helper's slot.

#include <vector>

#include "commands/command.hpp"
#include "dictation/helper_bridge.hpp"

namespace parlowick::dictation {

// prepare_native_dictation, start_native_dictation, stop_native_dictation. The bridge must outlive
// every command task.
std::vector<commands::Command> dictation_commands(DictationBridge& bridge);

}  // namespace parlowick::dictation

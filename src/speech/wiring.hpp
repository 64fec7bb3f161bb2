#pragma once
// The dictation and speech commands, and the helper's shut-down at exit, plugged into the program.

#include <filesystem>
#include <optional>

#include "app/commands.hpp"
#include "app/program.hpp"
#include "dictation/helper_bridge.hpp"
#include "speech/piper_runner.hpp"

namespace parlowick::speech {

// Both slots must outlive every command task (declare them before the runtime).
void install_speech_commands(app::CommandWork& work, app::Lifecycle& lifecycle, dictation::DictationBridge& dictation,
                             PiperRunner& piper, std::optional<std::filesystem::path> dev_resources);

}  // namespace parlowick::speech

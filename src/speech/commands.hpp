#pragma once
// The speech command: the checks on a worker, the synthesis on the blocking pool.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "speech/piper_runner.hpp"

namespace parlowick::speech {

inline constexpr std::string_view kSpeechDied = "The local natural voice task stopped unexpectedly.";
inline constexpr std::string_view kVoicesDied = "The installed voices could not be listed.";

// synthesize_piper_speech and installed_piper_voices. The runner must outlive every command task.
std::vector<commands::Command> speech_commands(PiperRunner& piper, std::optional<std::filesystem::path> dev_resources);

}  // namespace parlowick::speech

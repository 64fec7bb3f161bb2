#pragma once
// The speech command: finds the engine folder and the voice model, then hands the synthesis to
// the runner on the blocking pool.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "speech/piper_runner.hpp"
#include "util/result.hpp"

namespace parlowick::speech {

inline constexpr std::string_view kDefaultVoice = "en_GB-cori-high.onnx";
inline constexpr std::string_view kNoText = "There is no text to read aloud.";
inline constexpr std::string_view kEngineMissing = "The local natural voice is missing from this installation.";

// The folders that may hold the engine, in order (see util::resource_candidates).
std::vector<std::filesystem::path> piper_folder_candidates(const Result<std::filesystem::path>& resource_dir,
                                                           const std::optional<std::filesystem::path>& dev_resources);
// The first candidate holding both the engine and the default voice.
std::optional<std::filesystem::path> find_piper_folder(const std::vector<std::filesystem::path>& candidates);
Result<std::filesystem::path> resolve_piper_folder(shell::App& app,
                                                   const std::optional<std::filesystem::path>& dev_resources);

// "voices" in the application-data folder, created when missing.
Result<std::filesystem::path> voices_folder(shell::App& app);

// A name that can only mean a file right in the voices folder.
bool is_plain_voice_name(std::string_view trimmed_name);

// The voice model to use; the default voice in the engine folder whenever the named one cannot be.
std::filesystem::path resolve_voice_model(shell::App& app, const std::filesystem::path& piper_folder,
                                          const std::optional<std::string>& voice);

// Voice models are the files of this ending (a model's settings beside it end in ".onnx.json").
inline constexpr std::string_view kVoiceModelExtension = ".onnx";
// Bounds on a voices folder filled by mistake: the names looked at, and the voices offered.
inline constexpr std::size_t kMaxVoiceFolderEntries = 10000;
inline constexpr std::size_t kMaxListedVoices = 200;

// The models in `folder` that a reading can be given by name: regular files (not links, not
// hidden) ending in the model extension whose names resolve_voice_model takes as they are; sorted
// without regard to ASCII case, the default voice's name left out. A missing or unreadable folder
// has none.
std::vector<std::string> voice_models_in(const std::filesystem::path& folder);

// installed_piper_voices: the default voice, then the models of the voices folder (made when
// missing, so that a person finds where to put them).
std::vector<std::string> installed_piper_voices(shell::App& app);

// The checks made before the blocking pool; on success, the synthesis to run there.
using Synthesis = std::function<Result<Bytes>()>;
Result<Synthesis> prepare_piper_speech(shell::App& app, PiperRunner& runner,
                                       const std::optional<std::filesystem::path>& dev_resources, std::string text,
                                       double rate, const std::optional<std::string>& voice);

}  // namespace parlowick::speech

#include "speech/speech_command.hpp"

#include <system_error>

#include "util/resource_lookup.hpp"
#include "util/text.hpp"

namespace parlowick::speech {

namespace fs = std::filesystem;

std::vector<fs::path> piper_folder_candidates(const Result<fs::path>& resource_dir,
                                              const std::optional<fs::path>& dev_resources) {
  return util::resource_candidates(resource_dir, dev_resources, "piper");
}

std::optional<fs::path> find_piper_folder(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    if (util::is_existing_file(c / piper_engine_file_name()) && util::is_existing_file(c / std::string(kDefaultVoice)))
      return c;
  }
  return std::nullopt;
}

Result<fs::path> resolve_piper_folder(shell::App& app, const std::optional<fs::path>& dev_resources) {
  auto found = find_piper_folder(piper_folder_candidates(app.resource_dir(), dev_resources));
  if (!found) return fail(std::string(kEngineMissing));
  return *found;
}

Result<fs::path> voices_folder(shell::App& app) {
  auto data = app.app_data_dir();
  if (!data.ok()) return data;
  if (data->empty()) return fail("no application data folder");
  const fs::path dir = *data / "voices";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

bool is_plain_voice_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Control characters are never part of a file name we would want to open.
    if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

fs::path resolve_voice_model(shell::App& app, const fs::path& piper_folder, const std::optional<std::string>& voice) {
  const fs::path fallback = piper_folder / std::string(kDefaultVoice);
  if (!voice) return fallback;
  const std::string_view name = text::trim_unicode_white_space(*voice);
  if (name == kDefaultVoice || !is_plain_voice_name(name)) return fallback;
  auto dir = voices_folder(app);
  if (!dir.ok()) return fallback;
  const fs::path candidate = *dir / fs::path(std::u8string(name.begin(), name.end()));
  return util::is_existing_file(candidate) ? candidate : fallback;
}

Result<Synthesis> prepare_piper_speech(shell::App& app, PiperRunner& runner, const std::optional<fs::path>& dev_resources,
                                       std::string text, double rate, const std::optional<std::string>& voice) {
  if (text::is_blank(text)) return fail(std::string(kNoText));
  auto folder = resolve_piper_folder(app, dev_resources);
  if (!folder.ok()) return Failure{folder.error()};
  fs::path model = resolve_voice_model(app, *folder, voice);
  return Synthesis([&runner, folder = std::move(folder).value(), model = std::move(model), text = std::move(text), rate] {
    return runner.synthesize(folder, model, text, rate);
  });
}

}  // namespace parlowick::speech

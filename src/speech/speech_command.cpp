#include "speech/speech_command.hpp"

#include <algorithm>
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

std::vector<std::string> voice_models_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (std::size_t seen = 0; !ec && it != fs::directory_iterator() && seen < kMaxVoiceFolderEntries;
       it.increment(ec), ++seen) {
    std::error_code status_ec;
    // Links are passed over: the folder offers what was copied into it, not what it points at.
    if (!fs::is_regular_file(it->symlink_status(status_ec)) || status_ec) continue;
    const fs::path file = it->path().filename();
    const std::string name = text::path_text(file);
    if (!name.ends_with(kVoiceModelExtension) || name.starts_with('.') || name == kDefaultVoice) continue;
    // Offered only where a reading given this name opens this very file.
    if (!is_plain_voice_name(name) || text::trim_unicode_white_space(name) != name) continue;
    if (fs::path(std::u8string(name.begin(), name.end())) != file) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string la = text::ascii_lower(a), lb = text::ascii_lower(b);
    return la != lb ? la < lb : a < b;
  });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > kMaxListedVoices) names.resize(kMaxListedVoices);
  return names;
}

std::vector<std::string> installed_piper_voices(shell::App& app) {
  // The default voice is always a name a reading takes, so the list is never empty.
  std::vector<std::string> voices{std::string(kDefaultVoice)};
  if (auto dir = voices_folder(app); dir.ok()) {
    auto more = voice_models_in(*dir);
    voices.insert(voices.end(), more.begin(), more.end());
  }
  return voices;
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

#include "speech/wiring.hpp"

#include "speech/speech_command.hpp"

namespace parlowick::speech {

void install_speech_commands(app::CommandWork& work, app::Lifecycle& lifecycle, dictation::DictationBridge& dictation,
                             PiperRunner& piper, std::optional<std::filesystem::path> dev_resources) {
  work.prepare_native_dictation = [&dictation](shell::App& app) { return dictation.prepare(app); };
  work.start_native_dictation = [&dictation](shell::App& app) { return dictation.start(app); };
  work.stop_native_dictation = [&dictation] { dictation.stop(); };
  work.synthesize_piper_speech = [&piper, dev = std::move(dev_resources)](
                                     shell::App& app, std::string text, double rate,
                                     app::CommandWork::Target voice) -> Result<app::CommandWork::Synthesis> {
    auto prepared = prepare_piper_speech(app, piper, dev, std::move(text), rate, voice);
    if (!prepared.ok()) return Failure{prepared.error()};
    return app::CommandWork::Synthesis(std::move(prepared).value());
  };
  lifecycle.shutdown_dictation_helper = [&dictation] { dictation.shutdown(); };
}

}  // namespace parlowick::speech

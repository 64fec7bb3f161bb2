#include "speech/commands.hpp"

#include <string>

#include "speech/speech_command.hpp"

namespace parlowick::speech {

std::vector<commands::Command> speech_commands(PiperRunner& piper, std::optional<std::filesystem::path> dev_resources) {
  using namespace commands;
  auto table = on_lane(Lane::Speech, {
      pooled_after_checks(
          "synthesize_piper_speech", {arg::app(), arg::text("text"), arg::number("rate"), arg::optional_text("voice")},
          kSpeechDied,
          [&piper, dev = std::move(dev_resources)](shell::App& app, std::string text, double rate,
                                                   const std::optional<std::string>& voice) -> Result<Later<Bytes>> {
            auto prepared = prepare_piper_speech(app, piper, dev, std::move(text), rate, voice);
            if (!prepared.ok()) return Failure{prepared.error()};
            return Later<Bytes>(std::move(prepared).value());
          }),
  });
  // A look at one folder: it never waits behind a reading on the speech lane.
  table.push_back(pooled("installed_piper_voices", {arg::app()}, kVoicesDied,
                         [](shell::App& app) { return installed_piper_voices(app); }));
  return table;
}

}  // namespace parlowick::speech

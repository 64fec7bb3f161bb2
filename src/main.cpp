#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/program.hpp"
#include "app/run.hpp"
#include "dictation/helper_bridge.hpp"
#include "platform/system.hpp"
#include "shell/headless.hpp"
#include "speech/speech_command.hpp"

using namespace parlowick;

namespace {

// Development builds also look for the outside programs in the source tree's resources folder.
std::optional<std::filesystem::path> dev_resources() {
#ifdef PARLOWICK_DEV_RESOURCES
  return std::filesystem::path(PARLOWICK_DEV_RESOURCES);
#else
  return std::nullopt;
#endif
}

}  // namespace

int main() {
  // The slots of the dictation helper and the resident speech engine outlive every command task.
  dictation::DictationOptions dictation_options;
  dictation_options.dev_resources = dev_resources();
  dictation::DictationBridge dictation(std::move(dictation_options));
  speech::PiperRunner piper;

  app::Runtime runtime;
  app::CommandWork work;
  app::Lifecycle lifecycle;

  work.prepare_native_dictation = [&dictation](shell::App& app) { return dictation.prepare(app); };
  work.start_native_dictation = [&dictation](shell::App& app) { return dictation.start(app); };
  work.stop_native_dictation = [&dictation] { dictation.stop(); };
  work.synthesize_piper_speech = [&piper](shell::App& app, std::string text, double rate,
                                          app::CommandWork::Target voice) -> Result<app::CommandWork::Synthesis> {
    auto prepared = speech::prepare_piper_speech(app, piper, dev_resources(), std::move(text), rate, voice);
    if (!prepared.ok()) return Failure{prepared.error()};
    return app::CommandWork::Synthesis(std::move(prepared).value());
  };
  lifecycle.shutdown_dictation_helper = [&dictation] { dictation.shutdown(); };

  app::Program program(runtime, work, lifecycle);
  return app::run(program, []() -> Result<std::unique_ptr<shell::Backend>> {
    std::fputs("Parlowick: the bar window is not built yet; running on the headless shell "
               "(commands are served, nothing is shown). Press Ctrl+C to quit.\n",
               stdout);
    std::fflush(stdout);
    shell::HeadlessOptions options;
    options.resource_dir = platform::executable_dir();
    return std::unique_ptr<shell::Backend>(std::make_unique<shell::HeadlessShell>(std::move(options)));
  });
}

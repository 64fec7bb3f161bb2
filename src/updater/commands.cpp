#include "updater/commands.hpp"

#include <string>

namespace parlowick::updater {

std::vector<commands::Command> updater_commands(Updater& u) {
  using namespace commands;
  return {
      task("update_check", {arg::boolean("manual")}, [&u](bool manual) { return u.check(manual); }),
      inline_command("update_pending", {}, [&u] { return u.pending(); }),
      inline_command("update_install_note", {}, [&u] { return u.install_note(); }),
      task("update_show_prompt", {arg::app()}, [&u](shell::App& app) { return u.show_prompt(app); }),
      task("update_install", {arg::app()}, [&u](shell::App& app) { return u.install(app); }),
      inline_command("update_later", {arg::app()}, [&u](shell::App& app) { u.later(app); }),
      inline_command("update_skip", {arg::app(), arg::text("version")},
                     [&u](shell::App& app, const std::string& version) { u.skip(app, version); }),
  };
}

}  // namespace parlowick::updater

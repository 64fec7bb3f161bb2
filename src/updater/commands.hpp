#pragma once
// The update commands on the program's updater.

#include <vector>

#include "commands/command.hpp"
#include "updater/updater.hpp"

namespace parlowick::updater {

// update_check, update_pending, update_install_note, update_show_prompt, update_install, update_later, update_skip.
std::vector<commands::Command> updater_commands(Updater& updater);

}  // namespace parlowick::updater

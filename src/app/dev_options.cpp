#include "app/dev_options.hpp"

#include <algorithm>

namespace parlowick::app {

DevOptions dev_options(bool development_build, const std::vector<std::string>& args, const updater::EnvReader& env) {
  DevOptions options;
  if (!development_build) return options;
  options.automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  if (env) {
    if (auto ca = env("PARLOWICK_UPDATE_CA_FILE"); ca && !ca->empty()) options.update_ca_file = *ca;
    if (auto program = env("PARLOWICK_UPDATE_PACKAGE_PROGRAM"); program && !program->empty())
      options.update_package_program = *program;
    if (auto folder = env("PARLOWICK_WEBVIEW2_FOLDER"); folder && !folder->empty()) options.webview2_folder = *folder;
  }
  return options;
}

}  // namespace parlowick::app

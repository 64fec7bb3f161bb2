#pragma once
// Switches that only development builds honour: test drivers steer the real window through them,
// and a release build must never open its web view to automation or trust another certificate
// authority for its updates.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "updater/download.hpp"

namespace parlowick::app {

struct DevOptions {
  // The web view answers a WebDriver session (WebKitWebDriver starts the program with --automation).
  bool automation = false;
  // The updater also trusts this certificate authority (PARLOWICK_UPDATE_CA_FILE).
  std::optional<std::filesystem::path> update_ca_file;
  // Linux: the updater takes this program path for the installed package's, so that a test's copy
  // of the program offers Install (PARLOWICK_UPDATE_PACKAGE_PROGRAM).
  std::optional<std::filesystem::path> update_package_program;
  // Windows: a fixed-version WebView2 runtime folder used in place of the installed runtime
  // (PARLOWICK_WEBVIEW2_FOLDER).
  std::optional<std::filesystem::path> webview2_folder;
};

// What the command line and the environment ask for, when `development_build`; nothing otherwise.
DevOptions dev_options(bool development_build, const std::vector<std::string>& args, const updater::EnvReader& env);

// Whether this program was built as a development build.
constexpr bool kDevelopmentBuild =
#ifdef PARLOWICK_DEV_RESOURCES
    true;
#else
    false;
#endif

}  // namespace parlowick::app

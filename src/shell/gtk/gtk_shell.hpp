#pragma once
// The real shell on Linux: GTK 3 windows, each holding a WebKitGTK web view that shows the
// embedded page from the program's own scheme. The page bridge itself is portable (bridge.hpp);
// this backend supplies its primitives.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"

namespace parlowick::shell {

struct GtkShellOptions {
  const AssetTable* page = nullptr;  // required
  std::vector<WindowOptions> windows = startup_windows();
  // Load the page from the development server (development builds decide this).
  bool dev_server = false;
  // Let a WebDriver session (WebKitWebDriver) drive window "main" (development builds decide this).
  bool automation = false;
  // Where the web views keep their storage; the application-data folder when empty.
  std::filesystem::path web_data_dir;
  // Called on the loop thread each time a window's page has finished loading.
  std::function<void(const std::string& label)> page_loaded;
  // The folder of the web extension that hands raw answers to the page as bytes; empty:
  // web_extensions_dir(). Without the extension there, the page fetches them from the scheme.
  std::filesystem::path web_extensions_dir;
  // Called on the loop thread each time a window's page fetched a kept raw answer, with its token.
  std::function<void(const std::string& label, const std::string& token)> kept_bytes_fetched;
  // Called on the loop thread each time a raw answer went to a window's page through the extension.
  std::function<void(const std::string& label, std::size_t size)> bytes_handed;
  // Called on the loop thread when a window's page was kept from leaving the program's origin.
  std::function<void(const std::string& label, const std::string& address)> navigation_refused;
};

// Where the program's web extension is: the folder web-extensions beside the program; empty when the
// program's own path cannot be told.
std::filesystem::path web_extensions_dir();

class GtkShell final : public App, public Backend {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  int run(Hooks hooks) override;

  // App
  std::shared_ptr<Window> window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  Status emit_all(std::string_view event, std::string payload_json) override;
  Status emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> resource_dir() override;
  bool exit(int code) override;
  void post(std::function<void()> fn) override;

  // Runs an async JavaScript function body in a window's page (tests and benchmarks drive the
  // page with it); settles with the JSON of its result or the script's error.
  std::future<Result<std::string>> run_script(const std::string& label, std::string body);
  // Saves what a window's web view shows as a PNG file.
  std::future<Status> save_snapshot(const std::string& label, std::filesystem::path png);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlowick::shell

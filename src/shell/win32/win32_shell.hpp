#pragma once
// The real shell on Windows: Win32 windows, each holding a WebView2 web view that shows the
// embedded page from the program's own origin. The page bridge itself is portable (bridge.hpp);
// this backend supplies its primitives. Needs the WebView2 runtime; without it the user is told
// where to get it and the program ends.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"

namespace parlowick::shell {

struct Win32ShellOptions {
  const AssetTable* page = nullptr;  // required with a web view
  std::vector<WindowOptions> windows = startup_windows();
  // Load the page from the development server (development builds decide this).
  bool dev_server = false;
  // A fixed-version WebView2 runtime folder (development builds); else the installed runtime.
  std::optional<std::filesystem::path> runtime_folder;
  // Where the web views keep their data; "<app data>\webview" when empty.
  std::filesystem::path web_data_dir;
  // Without web views the windows are bare (tests of the window side, where no runtime exists).
  bool web_view = true;
  // Tells the user why the shell cannot start; a message box and standard error when empty.
  std::function<void(const std::string& text)> tell_user;
  // Called on the loop thread with every script a window's page is given (tests).
  std::function<void(const std::string& label, const std::string& script)> page_script;
  // Called on the loop thread when a window's page was kept from leaving the program's origin.
  std::function<void(const std::string& label, const std::string& address)> navigation_refused;
  // Measures how soon a web view process fails again; the steady clock when null (tests).
  platform::Clock* clock = nullptr;
};

class Win32Shell final : public App, public Backend {
 public:
  explicit Win32Shell(Win32ShellOptions options);
  ~Win32Shell() override;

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

  // A message as a window's page posts it through window.chrome.webview ("<id>:<message>"), from
  // the document at `source`; the envelope of the answer comes back through `page_script` as the
  // page's reply script. Any thread; the loop must be running.
  void post_page_message(const std::string& label, std::string framed_message, std::string source);
  // The secret a window's page carries in its messages (empty when there is no such window).
  std::future<std::string> page_secret(const std::string& label);
  // The window's native handle as Win32 knows it, for tests.
  std::future<std::uintptr_t> window_handle(const std::string& label);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The outer size of a top-level window with the Win32 styles `style` and `ex_style` around a
// client area of `client` physical pixels, its frame and caption drawn at `dpi`.
PhysicalSize window_size_for_client(PhysicalSize client, std::uint32_t style, std::uint32_t ex_style,
                                    std::uint32_t dpi);

// The user's roaming application-data folder for this program (%APPDATA%\<identifier>).
Result<std::filesystem::path> windows_app_data_dir();

}  // namespace parlowick::shell

// The real shell as a program of its own, for the tests of what it leaves behind when it ends:
//   gtk_clipboard_exit_shell close|wait TEXT
// It shows the test page, has the page put TEXT on the clipboard through the shell's clipboard
// operation and prints "written". Then, with "close", it closes the last window as the bar's close
// button does (the shell exits with it); with "wait", it waits to be ended from outside. Once the
// shell's run has returned it prints "exit took <milliseconds>" (from the close to the end of the
// run; 0 with "wait") and ends with the shell's exit code. A failure of its own ends it with 2 or more.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "shell/gtk/gtk_shell.hpp"

namespace parlowick::shell {
const AssetTable& e2e_page();
}

using namespace parlowick;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string how = argv[1];
  const std::string text = argv[2];
  if (how != "close" && how != "wait") return 2;
  const auto data = std::filesystem::temp_directory_path() / ("parlowick-exit-shell-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);

  std::mutex mutex;
  std::condition_variable loaded_changed;
  bool loaded = false;
  shell::GtkShellOptions options;
  options.page = &shell::e2e_page();
  options.web_data_dir = data;
  options.web_extensions_dir = PARLOWICK_WEB_EXTENSIONS;
  options.page_loaded = [&](const std::string& label) {
    if (label != "main") return;
    std::lock_guard lock(mutex);
    loaded = true;
    loaded_changed.notify_all();
  };
  shell::GtkShell shell(std::move(options));

  int failure = 0;
  std::optional<std::chrono::steady_clock::time_point> closed;
  std::thread driver([&] {
    {
      std::unique_lock lock(mutex);
      if (!loaded_changed.wait_for(lock, 60s, [&] { return loaded; })) failure = 3;
    }
    if (failure == 0) {
      auto written = shell.run_script(
          "main", "await window.__PARLOWICK__.invoke(\"plugin:clipboard-manager|write_text\", {text: " +
                      nlohmann::json(text).dump() + "}); return \"written\";");
      if (written.wait_for(30s) != std::future_status::ready) {
        failure = 4;
      } else if (auto answer = written.get(); !answer || *answer != "\"written\"") {
        failure = 5;
      } else {
        std::printf("written\n");
        std::fflush(stdout);
      }
    }
    if (failure == 0 && how == "wait") return;
    closed = std::chrono::steady_clock::now();
    auto main = shell.window("main");
    if (failure != 0 || !main || !main->request_close().ok()) shell.exit(failure != 0 ? failure : 6);
  });
  const int code = shell.run({});
  const auto end = std::chrono::steady_clock::now();
  driver.join();
  const auto took = closed ? std::chrono::duration_cast<std::chrono::milliseconds>(end - *closed).count() : 0;
  std::printf("exit took %lld\n", static_cast<long long>(took));
  std::fflush(stdout);
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  return failure != 0 ? failure : code;
}

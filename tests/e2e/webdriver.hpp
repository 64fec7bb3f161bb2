#pragma once
// A small W3C WebDriver client for the end-to-end tests: HTTP + JSON to WebKitWebDriver, which
// starts the program and drives its web view. Every request has a time limit; a failed request
// throws WebDriverError, so a test ends instead of waiting.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace parlowick::e2e {

struct WebDriverError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A WebKitWebDriver process in a process group of its own: the programs it starts belong to that
// group, and the group is killed when the driver object goes.
class DriverProcess {
 public:
  // Starts the driver on a free loopback port with the current environment plus `env`. With
  // `errors`, the standard error of the driver and of the program it starts goes to that file.
  explicit DriverProcess(const std::vector<std::pair<std::string, std::string>>& env = {},
                         const std::optional<std::filesystem::path>& errors = std::nullopt);
  ~DriverProcess();
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  std::string url() const;
  pid_t pid() const { return pid_; }
  // Ends the driver and everything in its group; waits for the driver itself.
  void stop();

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

using Element = std::string;  // a WebDriver element reference

class WebDriver {
 public:
  // Waits (up to `ready`) for the driver to answer /status.
  explicit WebDriver(std::string base_url, std::chrono::milliseconds ready = std::chrono::seconds(15));
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Opens a session on `binary` started with `args` (WebKitGTK's browser options).
  void new_session(const std::filesystem::path& binary, const std::vector<std::string>& args);
  void delete_session();
  bool has_session() const { return !session_.empty(); }

  // A synchronous script's return value (a function body; `args` become `arguments`).
  nlohmann::json execute(const std::string& body, const nlohmann::json& args = nlohmann::json::array());
  // An asynchronous script: its last argument is the callback that settles it.
  nlohmann::json execute_async(const std::string& body, const nlohmann::json& args = nlohmann::json::array());

  std::optional<Element> find(const std::string& css);
  void click(const Element& element);
  std::optional<std::string> attribute(const Element& element, const std::string& name);
  std::string text(const Element& element);
  // The page's pixels as PNG bytes.
  std::string screenshot();
  void save_screenshot(const std::filesystem::path& png);

  std::vector<std::string> window_handles();
  void switch_to_window(const std::string& handle);

  // A script's result as an element reference, for click and friends.
  static std::optional<Element> as_element(const nlohmann::json& value);
  // An element as a script argument.
  static nlohmann::json reference(const Element& element);

 private:
  nlohmann::json request(const std::string& method, const std::string& path,
                         const std::optional<nlohmann::json>& body = std::nullopt,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string session_path(const std::string& rest) const;

  std::string base_;
  std::string session_;
};

}  // namespace parlowick::e2e

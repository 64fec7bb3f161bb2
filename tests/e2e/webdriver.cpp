#include "e2e/webdriver.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace parlowick::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// A port the kernel had free a moment ago.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string base64_decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -8;
  for (const char c : in) {
    const auto pos = chars.find(c);
    if (pos == std::string::npos) continue;  // padding, line breaks
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((value >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

DriverProcess::DriverProcess(const std::vector<std::pair<std::string, std::string>>& env,
                             const std::optional<std::filesystem::path>& errors) {
  port_ = free_port();
  const std::string port_arg = "--port=" + std::to_string(port_);
  const std::string errors_path = errors ? errors->string() : "";
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies takes its driver along
    if (::getppid() != parent) ::_exit(126);
    if (!errors_path.empty()) {
      const int fd = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(125);
    }
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execl("/usr/bin/WebKitWebDriver", "WebKitWebDriver", port_arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ > 0) ::setpgid(pid_, pid_);  // also from here, so the group exists before we use it
}

DriverProcess::~DriverProcess() { stop(); }

std::string DriverProcess::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void DriverProcess::stop() {
  if (pid_ <= 0) return;
  // The driver, the program it started and the program's web processes share the group.
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (::waitpid(pid_, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, WNOHANG);
  pid_ = -1;
}

// ---------------------------------------------------------------------------------------------

WebDriver::WebDriver(std::string base_url, std::chrono::milliseconds ready) : base_(std::move(base_url)) {
  const auto deadline = std::chrono::steady_clock::now() + ready;
  for (;;) {
    try {
      const json status = request("GET", "/status", std::nullopt, 1s);
      if (status.value("ready", false)) return;
    } catch (const WebDriverError&) {
      // not listening yet
    }
    if (std::chrono::steady_clock::now() > deadline) throw WebDriverError("the WebDriver did not answer " + base_);
    std::this_thread::sleep_for(50ms);
  }
}

WebDriver::~WebDriver() {
  if (has_session()) {
    try {
      delete_session();
    } catch (const WebDriverError&) {
      // the driver is ended by its owner anyway
    }
  }
}

json WebDriver::request(const std::string& method, const std::string& path, const std::optional<json>& body,
                        std::chrono::milliseconds limit) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw WebDriverError("curl_easy_init failed");
  const std::string url = base_ + path;
  const std::string payload = body ? body->dump() : std::string();
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    throw WebDriverError(method + " " + path + ": " + curl_easy_strerror(code));
  }
  json parsed = json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("value")) {
    throw WebDriverError(method + " " + path + ": HTTP " + std::to_string(status) + " " + answer.substr(0, 300));
  }
  if (status >= 400) {
    const json& v = parsed["value"];
    const std::string error = v.is_object() ? v.value("error", "error") : "error";
    throw WebDriverError(error + ": " + (v.is_object() ? v.value("message", "") : answer.substr(0, 300)) + " (" +
                         method + " " + path + ")");
  }
  return parsed["value"];
}

std::string WebDriver::session_path(const std::string& rest) const {
  if (session_.empty()) throw WebDriverError("no session");
  return "/session/" + session_ + rest;
}

void WebDriver::new_session(const std::filesystem::path& binary, const std::vector<std::string>& args) {
  json options = {{"binary", binary.string()}, {"args", args}};
  json caps;
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"] = std::move(options);
  const json value = request("POST", "/session", caps, 60s);
  session_ = value.at("sessionId").get<std::string>();
  // Our scripts wait for the page themselves; give them room.
  request("POST", session_path("/timeouts"), json{{"script", 30000}});
}

void WebDriver::delete_session() {
  const std::string path = session_path("");
  session_.clear();
  request("DELETE", path, std::nullopt, 20s);
}

json WebDriver::execute(const std::string& body, const json& args) {
  return request("POST", session_path("/execute/sync"), json{{"script", body}, {"args", args}});
}

json WebDriver::execute_async(const std::string& body, const json& args) {
  return request("POST", session_path("/execute/async"), json{{"script", body}, {"args", args}}, 40s);
}

std::optional<Element> WebDriver::as_element(const json& value) {
  if (!value.is_object() || !value.contains(kElementKey)) return std::nullopt;
  return value[kElementKey].get<std::string>();
}

json WebDriver::reference(const Element& element) { return json{{kElementKey, element}}; }

std::optional<Element> WebDriver::find(const std::string& css) {
  try {
    return as_element(request("POST", session_path("/element"), json{{"using", "css selector"}, {"value", css}}));
  } catch (const WebDriverError& e) {
    if (std::string(e.what()).rfind("no such element", 0) == 0) return std::nullopt;
    throw;
  }
}

void WebDriver::click(const Element& element) {
  request("POST", session_path("/element/" + element + "/click"), json::object());
}

std::optional<std::string> WebDriver::attribute(const Element& element, const std::string& name) {
  const json v = request("GET", session_path("/element/" + element + "/attribute/" + name));
  if (v.is_null()) return std::nullopt;
  return v.is_string() ? v.get<std::string>() : v.dump();
}

std::string WebDriver::text(const Element& element) {
  return request("GET", session_path("/element/" + element + "/text")).get<std::string>();
}

std::string WebDriver::screenshot() {
  return base64_decode(request("GET", session_path("/screenshot")).get<std::string>());
}

void WebDriver::save_screenshot(const std::filesystem::path& png) {
  const std::string bytes = screenshot();
  std::filesystem::create_directories(png.parent_path());
  std::ofstream(png, std::ios::binary) << bytes;
}

std::vector<std::string> WebDriver::window_handles() {
  return request("GET", session_path("/window/handles")).get<std::vector<std::string>>();
}

void WebDriver::switch_to_window(const std::string& handle) {
  request("POST", session_path("/window"), json{{"handle", handle}});
}

}  // namespace parlowick::e2e

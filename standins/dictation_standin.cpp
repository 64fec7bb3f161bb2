// A stand-in for the offline dictation helper. It speaks the helper's line protocol: command words
// ("start", "stop", "exit") one per line in, HelperMessage JSON lines out. Without a script it
// answers ready at launch, listening after "start" and stopped after "stop", and ends at "exit"
// or at the end of its input.
//
// A script file beside it, named like the program with ".script" in place of any extension,
// changes what it does: one rule per line, "[<launch>] <event>: <action>", where event is launch,
// start, stop, exit, other (any other line) or eof (end of input), and action is one of
//   write <text>     the text and a line feed
//   raw <hex>        bytes as they are, no line feed added
//   sleep <ms>
//   close-output
//   exit <code>
//   ignore           do nothing (for exit: keep running)
// The rules of one event run in order and replace its default. A rule with a launch number
// applies only to that launch (counted in launch.log); for an event that has such rules, they
// replace the unnumbered ones. With a script, every launch adds its process id to launch.log and
// every byte received is appended to received.log, both beside the program.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

struct Rule {
  int launch = 0;  // 0: every launch
  std::string action;
  std::string arg;
};

std::map<std::string, std::vector<Rule>> rules;
fs::path received_log;
bool output_open = true;

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

void load_script(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    Rule r;
    if (t[0] >= '0' && t[0] <= '9') {
      std::size_t used = 0;
      r.launch = std::stoi(t, &used);
      t = trim(t.substr(used));
    }
    const auto colon = t.find(':');
    if (colon == std::string::npos) continue;
    const std::string event = trim(t.substr(0, colon));
    std::string rest = t.substr(colon + 1);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    const auto space = rest.find(' ');
    r.action = rest.substr(0, space);
    r.arg = space == std::string::npos ? "" : rest.substr(space + 1);
    rules[event].push_back(r);
  }
}

void emit(const std::string& bytes) {
  if (!output_open) return;
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Runs the rules of an event; false when the program should end.
bool run(const std::string& event, int launch, const std::string& default_line, bool default_exit) {
  std::vector<Rule> chosen;
  bool numbered = false;
  for (const auto& r : rules[event]) {
    if (r.launch == launch) numbered = true;
  }
  for (const auto& r : rules[event]) {
    if ((numbered && r.launch == launch) || (!numbered && r.launch == 0)) chosen.push_back(r);
  }
  if (chosen.empty()) {
    if (!default_line.empty()) emit(default_line + "\n");
    if (default_exit) std::exit(0);
    return true;
  }
  for (const auto& r : chosen) {
    if (r.action == "write") {
      emit(r.arg + "\n");
    } else if (r.action == "raw") {
      emit(from_hex(r.arg));
    } else if (r.action == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(r.arg.c_str())));
    } else if (r.action == "close-output") {
      std::fflush(stdout);
#ifdef _WIN32
      // The C runtime may keep the handle open: close the pipe itself.
      CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
      SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
#else
      std::fclose(stdout);
#endif
      output_open = false;
    } else if (r.action == "exit") {
      std::exit(std::atoi(r.arg.c_str()));
    }
  }
  return true;
}

void log_received(const std::string& bytes) {
  if (received_log.empty()) return;
  std::ofstream(received_log, std::ios::binary | std::ios::app) << bytes;
}

}  // namespace

int main() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const fs::path self = parlowick::platform::executable_path();
  const fs::path script = fs::path(self).replace_extension(".script");
  int launch = 1;
  if (fs::is_regular_file(script)) {
    load_script(script);
    const fs::path launches = self.parent_path() / "launch.log";
    {
      std::ifstream in(launches);
      std::string l;
      while (std::getline(in, l)) ++launch;
    }
    std::ofstream(launches, std::ios::binary | std::ios::app) << getpid() << "\n";
    received_log = self.parent_path() / "received.log";
  }

  run("launch", launch, R"({"type":"ready"})", false);
  std::string line;
  for (;;) {
    const int c = std::fgetc(stdin);
    if (c == EOF) break;
    log_received(std::string(1, static_cast<char>(c)));
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "start") {
      run("start", launch, R"({"type":"listening"})", false);
    } else if (line == "stop") {
      run("stop", launch, R"({"type":"stopped"})", false);
    } else if (line == "exit") {
      run("exit", launch, "", true);
    } else {
      run("other", launch, "", false);
    }
    line.clear();
  }
  run("eof", launch, "", true);
  return 0;
}

// A stand-in for the Piper speech engine, with Piper's options:
//   --model <file> --length_scale <x> --json-input --output_dir <dir> --output_file <file> --quiet
// With --json-input it stays running and reads one JSON object per input line ({"text": ...,
// "output_file": ...}); for each it writes a WAV file and then the file's path as one line.
// With --output_file it reads the text to the end of its input, writes that one file and ends.
// Audio is 16-bit mono 22050 Hz: on Linux eSpeak NG speaking at about 175 / length_scale words a
// minute, on Windows the installed Windows voices (SAPI 5) at the same speed. When the Windows
// voices cannot speak, it fails as Piper does: the resident engine writes the reason on standard
// error and ends without answering, the one-shot run does the same with exit code 1.
//
// The model file is text, "key=value" per line: voice (the eSpeak voice, "en" when absent), sapi
// (the Windows voice: SAPI token attribute queries separated by '|', tried in order, else the
// default voice), tone=1 (a tone as long as the text would take, instead of a voice), log=<file>
// (launch, working folder, arguments, input and each resident request's synthesis time in
// microseconds are appended there), resident=<mode> and oneshot=<mode> to misbehave on purpose:
//   resident: no-file, short-file, not-riff, silent (never answers), exit (ends at a request),
//             banner (a line at start-up), twice (two lines per request), deaf (never reads its
//             input)
//   oneshot:  exit1 (exit code 1, nothing on standard error), fail:<text> (text on standard error,
//             exit code 1), empty (an empty file), no-file, not-riff, hang

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef PIPER_STANDIN_ESPEAK
#include <espeak-ng/speak_lib.h>
#endif

#ifdef _WIN32
#include "sapi_voice.hpp"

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
constexpr int kSampleRate = 22050;

std::map<std::string, std::string> model;

fs::path upath(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string ustr(const fs::path& p) {
  const auto u = p.u8string();
  return std::string(u.begin(), u.end());
}
std::string log_path;

void log(const std::string& line) {
  if (log_path.empty()) return;
  std::ofstream(upath(log_path), std::ios::binary | std::ios::app) << line << "\n";
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string setting(const std::string& key) {
  auto it = model.find(key);
  return it == model.end() ? "" : it->second;
}

#ifdef PIPER_STANDIN_ESPEAK
std::vector<std::int16_t>* sink = nullptr;
int on_samples(short* wav, int count, espeak_EVENT*) {
  if (wav != nullptr && count > 0 && sink != nullptr) sink->insert(sink->end(), wav, wav + count);
  return 0;
}
bool espeak_ready = false;
#endif

std::vector<std::int16_t> tone(const std::string& text, double length_scale) {
  // About 14 characters a second at the normal rate, framed by a little silence.
  const double seconds = std::max(0.2, static_cast<double>(text.size()) / 14.0 * length_scale);
  const auto sound = static_cast<std::size_t>(seconds * kSampleRate);
  const std::size_t pad = kSampleRate / 10;
  std::vector<std::int16_t> out(pad * 2 + sound, 0);
  for (std::size_t i = 0; i < sound; ++i) {
    out[pad + i] = static_cast<std::int16_t>(
        8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / kSampleRate));
  }
  return out;
}

// False, with `error` set, when the voice could not speak.
bool synthesize(const std::string& text, double length_scale, std::vector<std::int16_t>& samples, std::string& error) {
  if (setting("tone") == "1") {
    samples = tone(text, length_scale);
    return true;
  }
#if defined(_WIN32)
  return sapi::speak(text, setting("sapi"), length_scale, samples, error);
#elif defined(PIPER_STANDIN_ESPEAK)
  (void)error;
  if (!espeak_ready) {
    if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) <= 0) {
      samples = tone(text, length_scale);
      return true;
    }
    espeak_SetSynthCallback(on_samples);
    const std::string voice = setting("voice").empty() ? "en" : setting("voice");
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) espeak_SetVoiceByName("en");
    espeak_ready = true;
  }
  const int rate = std::clamp(static_cast<int>(std::lround(175.0 / length_scale)), 80, 450);
  espeak_SetParameter(espeakRATE, rate, 0);
  samples.clear();
  sink = &samples;
  espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
  espeak_Synchronize();
  sink = nullptr;
  return true;
#else
  (void)error;
  samples = tone(text, length_scale);
  return true;
#endif
}

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}

std::string wav(const std::vector<std::int16_t>& samples) {
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::string s = "RIFF";
  put32(s, 36 + data);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);  // PCM
  put16(s, 1);  // mono
  put32(s, kSampleRate);
  put32(s, kSampleRate * 2);
  put16(s, 2);
  put16(s, 16);
  s += "data";
  put32(s, data);
  for (auto v : samples) put16(s, static_cast<std::uint16_t>(v));
  return s;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(upath(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

int resident(const std::string& output_dir, double length_scale) {
  const std::string mode = setting("resident");
  if (mode == "banner") {
    std::cout << "loaded voice" << std::endl;
  }
  if (mode == "deaf") {
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
  }
  std::string line;
  int n = 0;
  while (std::getline(std::cin, line)) {
    log("request " + line);
    if (mode == "exit") return 0;
    std::string text, path;
    try {
      const auto j = nlohmann::json::parse(line);
      text = j.value("text", "");
      path = j.value("output_file", "");
    } catch (const std::exception& e) {
      std::cerr << "bad request: " << e.what() << std::endl;
      continue;
    }
    if (path.empty()) path = ustr(upath(output_dir) / (std::to_string(n++) + ".wav"));
    if (mode == "silent") continue;
    if (mode == "short-file") {
      write_file(path, "RIF");
    } else if (mode == "not-riff") {
      write_file(path, "JUNKJUNKJUNK");
    } else if (mode != "no-file") {
      const auto began = std::chrono::steady_clock::now();
      std::vector<std::int16_t> samples;
      std::string error;
      if (!synthesize(text, length_scale, samples, error)) {
        std::cerr << error << std::endl;
        return 1;
      }
      write_file(path, wav(samples));
      const auto took = std::chrono::steady_clock::now() - began;
      log("synthesized " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    }
    if (mode == "twice") std::cout << path << "\n";
    std::cout << path << std::endl;
  }
  return 0;
}

int one_shot(const std::string& output_file, double length_scale) {
  const std::string mode = setting("oneshot");
  if (mode == "hang") {
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
  }
  std::stringstream all;
  all << std::cin.rdbuf();
  const std::string text = all.str();
  log("text " + hex(text));
  if (mode == "exit1") return 1;
  if (mode.rfind("fail:", 0) == 0) {
    std::cerr << "  " << mode.substr(5) << "\n";
    return 1;
  }
  if (mode == "no-file") return 0;
  if (mode == "empty") return write_file(output_file, "") ? 0 : 1;
  if (mode == "not-riff") return write_file(output_file, "JUNKJUNKJUNK") ? 0 : 1;
  std::vector<std::int16_t> samples;
  std::string error;
  if (!synthesize(text, length_scale, samples, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  if (!write_file(output_file, wav(samples))) {
    std::cerr << "cannot write " << output_file << "\n";
    return 1;
  }
  return 0;
}

int run(const std::vector<std::string>& args) {
  std::string model_path, output_dir, output_file;
  double length_scale = 1.0;
  bool json_input = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--model" && has_value) {
      model_path = args[++i];
    } else if (a == "--length_scale" && has_value) {
      length_scale = std::strtod(args[++i].c_str(), nullptr);
    } else if (a == "--output_dir" && has_value) {
      output_dir = args[++i];
    } else if (a == "--output_file" && has_value) {
      output_file = args[++i];
    } else if (a == "--json-input") {
      json_input = true;
    } else if (a == "--quiet") {
    } else {
      std::cerr << "unknown option: " << a << "\n";
      return 2;
    }
  }
  if (model_path.empty() || !(length_scale > 0)) {
    std::cerr << "a model and a positive length scale are needed\n";
    return 2;
  }
  std::ifstream in(upath(model_path));
  if (!in) {
    std::cerr << "cannot read the model " << model_path << "\n";
    return 1;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq != std::string::npos) model[line.substr(0, eq)] = line.substr(eq + 1);
  }
  log_path = setting("log");
  log("launch " + std::to_string(getpid()));
  log("cwd " + ustr(fs::current_path()));
  for (const auto& a : args) log("arg " + a);
  if (json_input) return resident(output_dir, length_scale);
  if (output_file.empty()) {
    std::cerr << "--output_file or --json-input is needed\n";
    return 2;
  }
  return one_shot(output_file, length_scale);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
    args.push_back(s);
  }
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif

#include "dictation/windows_helper/sapi_helper.hpp"

#include <array>
#include <charconv>

namespace parlowick::dictation::windows_helper {

namespace {

bool is_audio_step(Step s) { return s == Step::OpenMicrophone || s == Step::Listen || s == Step::Listening; }

std::string_view other_text(Step step) {
  switch (step) {
    case Step::Engine:
      return "Windows speech recognition could not be started";
    case Step::FindRecognizer:
    case Step::LoadRecognizer:
      return "Windows speech recognition could not load its recogniser";
    case Step::FindMicrophone:
    case Step::OpenMicrophone:
      return "Windows speech recognition could not open the microphone";
    case Step::Grammar:
      return "Windows speech recognition could not prepare dictation";
    case Step::Listen:
      return "Windows speech recognition could not start listening";
    case Step::Listening:
      break;
  }
  return "Windows speech recognition stopped listening unexpectedly";
}

std::string hex_code(std::uint32_t code) {
  std::array<char, 8> digits{};
  for (int i = 7; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[code & 0xF];
    code >>= 4;
  }
  return "0x" + std::string(digits.data(), digits.size());
}

}  // namespace

FailureKind classify(const Failure& f) {
  if (f.code == kDeviceBusy) return FailureKind::MicrophoneInUse;
  switch (f.step) {
    case Step::Engine:
      return f.code == kClassNotRegistered ? FailureKind::EngineMissing : FailureKind::Other;
    case Step::FindRecognizer:
      return FailureKind::NoRecognizer;
    case Step::FindMicrophone:
      return FailureKind::NoMicrophone;
    default:
      break;
  }
  if (is_audio_step(f.step)) {
    if (f.code == kAccessDenied) return FailureKind::MicrophoneBlocked;
    if (f.code == kNoDriver || f.code == kDeviceNotEnabled || f.code == kDeviceNotSupported || f.code == kNotFound) {
      return FailureKind::NoMicrophone;
    }
  }
  return FailureKind::Other;
}

std::string failure_text(const Failure& f) {
  std::string text;
  switch (classify(f)) {
    case FailureKind::EngineMissing:
      text = "Windows speech recognition is not installed on this computer";
      break;
    case FailureKind::NoRecognizer:
      text = "Windows has no offline speech recogniser installed for your language";
      if (!f.language.empty()) text += " (" + f.language + ")";
      break;
    case FailureKind::NoMicrophone:
      text = "No microphone was found on this computer";
      break;
    case FailureKind::MicrophoneInUse:
      text = "The microphone is in use by another program";
      break;
    case FailureKind::MicrophoneBlocked:
      text = "Microphone access is turned off for this program in the Windows privacy settings";
      break;
    case FailureKind::Other:
      text = other_text(f.step);
      break;
  }
  if (f.code != 0) text += " (error " + hex_code(f.code) + ")";
  return text + ".";
}

std::uint32_t scale_level(long sapi_level) {
  if (sapi_level <= 0) return 0;
  return sapi_level >= 100 ? 100u : static_cast<std::uint32_t>(sapi_level);
}

std::vector<std::uint16_t> parse_languages(std::string_view attribute) {
  std::vector<std::uint16_t> out;
  while (!attribute.empty()) {
    const auto end = attribute.find(';');
    std::string_view part = attribute.substr(0, end);
    attribute = end == std::string_view::npos ? std::string_view() : attribute.substr(end + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || value > 0xFFFF) continue;
    out.push_back(static_cast<std::uint16_t>(value));
  }
  return out;
}

std::optional<std::size_t> choose_recognizer(const std::vector<RecognizerToken>& tokens, std::uint16_t language) {
  // The low ten bits of a LANGID are its primary language.
  constexpr std::uint16_t kPrimary = 0x3FF;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    for (auto l : tokens[i].languages) {
      if (l == language) return i;
    }
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    for (auto l : tokens[i].languages) {
      if ((l & kPrimary) == (language & kPrimary)) return i;
    }
  }
  return std::nullopt;
}

}  // namespace parlowick::dictation::windows_helper

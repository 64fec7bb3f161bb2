#include "dictation/windows_helper/helper_core.hpp"

#include <array>
#include <charconv>

#include "util/json_writer.hpp"
#include "util/text.hpp"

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

std::vector<std::string> LineAssembler::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  for (char c : bytes) {
    if (c != '\n') {
      if (line_.size() >= kMaxLine) {
        overlong_ = true;
        line_.clear();
      }
      if (!overlong_) line_ += c;
      continue;
    }
    if (!overlong_) {
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      lines.push_back(std::move(line_));
    }
    line_.clear();
    overlong_ = false;
  }
  return lines;
}

HelperCore::HelperCore(Recognizer& recognizer, Write write) : recognizer_(recognizer), write_(std::move(write)) {}

void HelperCore::launch() { write_(R"({"type":"ready"})"); }

void HelperCore::start() {
  if (auto failure = recognizer_.start()) {
    error(*failure);
    return;
  }
  state_ = State::Listening;
  last_level_.reset();
  write_(R"({"type":"listening"})");
}

bool HelperCore::command(std::string_view line) {
  if (line == "start") {
    switch (state_) {
      case State::Idle:
        start();
        break;
      case State::Listening:
        // Already listening: the caller waits for this answer all the same.
        write_(R"({"type":"listening"})");
        break;
      case State::Stopping:
        start_after_stop_ = true;
        break;
    }
  } else if (line == "stop") {
    switch (state_) {
      case State::Idle:
        write_(R"({"type":"stopped"})");
        break;
      case State::Listening:
        state_ = State::Stopping;
        recognizer_.stop();
        break;
      case State::Stopping:
        // The stop under way answers this one too.
        start_after_stop_ = false;
        break;
    }
  } else if (line == "exit") {
    end_of_input();
    return false;
  }
  return true;
}

void HelperCore::end_of_input() {
  if (state_ != State::Idle) recognizer_.abandon();
  state_ = State::Idle;
  start_after_stop_ = false;
}

void HelperCore::speech(std::string_view text, bool is_final) {
  if (text::is_blank(text)) return;
  json::Writer w;
  w.begin_object()
      .field("type", "speech")
      .field("text", text::to_valid_utf8(text))
      .field("isFinal", is_final)
      .end_object();
  write_(w.take());
}

void HelperCore::hypothesis(std::string_view text) {
  if (state_ == State::Listening) speech(text, false);
}

void HelperCore::recognition(std::string_view text) {
  // Words heard before a stop still count.
  if (state_ != State::Idle) speech(text, true);
}

void HelperCore::level(long sapi_level) {
  if (state_ != State::Listening) return;
  const auto scaled = scale_level(sapi_level);
  if (last_level_ == scaled) return;
  last_level_ = scaled;
  json::Writer w;
  w.begin_object().field("type", "level").field("level", scaled).end_object();
  write_(w.take());
}

void HelperCore::stopped() {
  switch (state_) {
    case State::Idle:
      return;
    case State::Listening:
      // It stopped by itself: whoever waits for words must hear why they ended.
      failed(Failure{Step::Listening, 0, {}});
      return;
    case State::Stopping:
      state_ = State::Idle;
      write_(R"({"type":"stopped"})");
      if (start_after_stop_) {
        start_after_stop_ = false;
        start();
      }
      return;
  }
}

void HelperCore::failed(const Failure& failure) {
  if (state_ == State::Idle) return;
  // The error answers a stop under way as well.
  recognizer_.abandon();
  state_ = State::Idle;
  start_after_stop_ = false;
  error(failure);
}

void HelperCore::error(const Failure& failure) {
  json::Writer w;
  w.begin_object().field("type", "error").field("message", failure_text(failure)).end_object();
  write_(w.take());
}

}  // namespace parlowick::dictation::windows_helper

#include "dictation/helper/helper_core.hpp"

#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace parlowick::dictation::helper {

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

HelperCore::HelperCore(Recognizer& recognizer, Write write, std::string stopped_by_itself)
    : recognizer_(recognizer), write_(std::move(write)), stopped_by_itself_(std::move(stopped_by_itself)) {}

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

void HelperCore::level(std::uint32_t level) {
  if (state_ != State::Listening) return;
  const std::uint32_t scaled = level > 100 ? 100 : level;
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
      failed(stopped_by_itself_);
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

void HelperCore::failed(std::string_view message) {
  if (state_ == State::Idle) return;
  // The error answers a stop under way as well.
  recognizer_.abandon();
  state_ = State::Idle;
  start_after_stop_ = false;
  error(message);
}

void HelperCore::error(std::string_view message) {
  json::Writer w;
  w.begin_object().field("type", "error").field("message", text::to_valid_utf8(message)).end_object();
  write_(w.take());
}

}  // namespace parlowick::dictation::helper

#pragma once
// An offline dictation helper apart from its recogniser: its state and the HelperMessage lines it
// writes for each command and recogniser event. The Windows helper (SAPI) and the Linux helper
// (PocketSphinx) drive it through Recognizer, and so can a fake recogniser in tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowick::dictation::helper {

// Splits the input into command lines (a trailing CR dropped); an overlong line is dropped whole.
class LineAssembler {
 public:
  static constexpr std::size_t kMaxLine = 4096;
  std::vector<std::string> feed(std::string_view bytes);

 private:
  std::string line_;
  bool overlong_ = false;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Begins listening on the default microphone; on failure, the sentence for the user, and the
  // recogniser stays stopped.
  virtual std::optional<std::string> start() = 0;
  // Stops listening. Words already heard may still come; HelperCore::stopped follows (also when
  // the recogniser was not listening).
  virtual void stop() = 0;
  // Releases the microphone at once: the helper is ending.
  virtual void abandon() = 0;
};

enum class State { Idle, Listening, Stopping };

class HelperCore {
 public:
  using Write = std::function<void(std::string line)>;  // one line, without its line feed
  // `stopped_by_itself` is the error told when the recogniser stops while it should listen.
  HelperCore(Recognizer& recognizer, Write write, std::string stopped_by_itself);

  void launch();
  // One command line. False when the helper should end ("exit").
  bool command(std::string_view line);
  // The input ended: as "exit".
  void end_of_input();

  // Recogniser events, on the helper's thread.
  void hypothesis(std::string_view text);
  void recognition(std::string_view text);
  // From 0 (silence) to 100; the bar reads above 3 as sound and is full from 45.
  void level(std::uint32_t level);
  void stopped();
  void failed(std::string_view message);

  State state() const { return state_; }

 private:
  void start();
  void speech(std::string_view text, bool is_final);
  void error(std::string_view message);

  Recognizer& recognizer_;
  Write write_;
  std::string stopped_by_itself_;
  State state_ = State::Idle;
  bool start_after_stop_ = false;
  std::optional<std::uint32_t> last_level_;
};

}  // namespace parlowick::dictation::helper

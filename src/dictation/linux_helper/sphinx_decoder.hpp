#pragma once
// PocketSphinx over a stream of 16 kHz samples: finds where a phrase ends (its voice activity
// detection), guesses the words while someone speaks and recognises them when they stop.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ps_decoder_s;

namespace parlowick::dictation::linux_helper {

struct DecoderSettings {
  // Holds the acoustic model (en-us/), the language model (en-us.lm.bin) and the dictionary.
  std::filesystem::path model;
  // A JSGF grammar in place of the language model.
  std::optional<std::filesystem::path> grammar;
};

enum class ModelProblem { Missing, Unusable };

// What some samples brought.
struct Heard {
  std::vector<std::string> phrases;  // phrases that ended, in order
  std::optional<std::string> guess;  // the words so far of the phrase under way, when they changed
};

class SphinxDecoder {
 public:
  SphinxDecoder() = default;
  ~SphinxDecoder();
  SphinxDecoder(const SphinxDecoder&) = delete;
  SphinxDecoder& operator=(const SphinxDecoder&) = delete;

  std::optional<ModelProblem> load(const DecoderSettings& settings);
  bool loaded() const { return decoder_ != nullptr; }

  // A new stretch of listening; anything of the last one is dropped.
  bool begin();
  void feed(const std::int16_t* samples, std::size_t count, Heard& heard);
  // Ends the stretch: the words of a phrase under way, if any.
  std::string finish();

 private:
  std::string end_phrase();

  ps_decoder_s* decoder_ = nullptr;
  bool in_utterance_ = false;
  bool speaking_ = false;
  std::size_t since_guess_ = 0;  // samples since the last guess
  std::string last_guess_;
};

}  // namespace parlowick::dictation::linux_helper

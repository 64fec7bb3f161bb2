#include "dictation/linux_helper/sphinx_decoder.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <system_error>

#include "dictation/linux_helper/pulse_capture.hpp"

namespace parlowick::dictation::linux_helper {

namespace {

namespace fs = std::filesystem;

// A guess at most this often while someone speaks: enough to show the words coming and to keep
// the bar's countdown from running out mid-sentence, without a search pass per fragment.
constexpr std::size_t kGuessEvery = kSampleRate * 3 / 10;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

SphinxDecoder::~SphinxDecoder() {
  if (decoder_ == nullptr) return;
  // The grammar search keeps what an open utterance heard until the utterance ends.
  if (in_utterance_) ps_end_utt(decoder_);
  ps_free(decoder_);
}

std::optional<ModelProblem> SphinxDecoder::load(const DecoderSettings& settings) {
  const fs::path acoustic = settings.model / "en-us";
  const fs::path language = settings.model / "en-us.lm.bin";
  const fs::path dictionary = settings.model / "cmudict-en-us.dict";
  if (!is_folder(acoustic) || !is_file(dictionary) || (!settings.grammar && !is_file(language))) {
    return ModelProblem::Missing;
  }
  // The library's log would go to our standard error, which nobody reads.
  err_set_logfp(nullptr);
  const std::string hmm = acoustic.string();
  const std::string dict = dictionary.string();
  const std::string words = settings.grammar ? settings.grammar->string() : language.string();
  // About a third of a second of silence ends a phrase (the library's own default is half a second).
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(),
                                 settings.grammar ? "-jsgf" : "-lm", words.c_str(), "-samprate", "16000",
                                 "-vad_postspeech", "30", nullptr);
  if (config == nullptr) return ModelProblem::Unusable;
  decoder_ = ps_init(config);
  cmd_ln_free_r(config);
  if (decoder_ == nullptr) return ModelProblem::Unusable;
  return std::nullopt;
}

bool SphinxDecoder::begin() {
  if (decoder_ == nullptr) return false;
  if (in_utterance_) ps_end_utt(decoder_);
  in_utterance_ = ps_start_utt(decoder_) == 0;
  speaking_ = false;
  since_guess_ = 0;
  last_guess_.clear();
  return in_utterance_;
}

std::string SphinxDecoder::end_phrase() {
  ps_end_utt(decoder_);
  in_utterance_ = false;
  const char* hyp = ps_get_hyp(decoder_, nullptr);
  std::string words = hyp != nullptr ? hyp : "";
  speaking_ = false;
  since_guess_ = 0;
  last_guess_.clear();
  return words;
}

void SphinxDecoder::feed(const std::int16_t* samples, std::size_t count, Heard& heard) {
  if (decoder_ == nullptr || !in_utterance_ || count == 0) return;
  if (ps_process_raw(decoder_, samples, count, FALSE, FALSE) < 0) return;
  const bool in_speech = ps_get_in_speech(decoder_) != 0;
  if (speaking_ && !in_speech) {
    heard.phrases.push_back(end_phrase());
    in_utterance_ = ps_start_utt(decoder_) == 0;
    heard.guess.reset();
    return;
  }
  if (!in_speech) return;
  speaking_ = true;
  since_guess_ += count;
  if (since_guess_ < kGuessEvery) return;
  since_guess_ = 0;
  const char* hyp = ps_get_hyp(decoder_, nullptr);
  const std::string guess = hyp != nullptr ? hyp : "";
  if (guess.empty() || guess == last_guess_) return;
  last_guess_ = guess;
  heard.guess = guess;
}

std::string SphinxDecoder::finish() {
  if (decoder_ == nullptr || !in_utterance_) return {};
  return end_phrase();
}

}  // namespace parlowick::dictation::linux_helper

#pragma once
// The Windows stand-in's voice: the installed Windows voices (SAPI 5), speaking into memory as
// 16-bit mono 22050 Hz samples.

#include <cstdint>
#include <string>
#include <vector>

namespace sapi {

// Length scale (1 is the normal speed) to SAPI's rate, -10..10, where 10 steps are three times
// faster.
int rate_for(double length_scale);

// `queries`: SAPI token attribute queries separated by '|' ("Language=809|Language=409"), tried in
// order; when none matches an installed voice, the default voice speaks. False with `error` set
// when nothing could be spoken (no voice installed, COM or engine failure, no audio). Not
// thread-safe: COM is set up on the calling thread on first use.
bool speak(const std::string& utf8, const std::string& queries, double length_scale, std::vector<std::int16_t>& out,
           std::string& error);

}  // namespace sapi

#pragma once
// What the Linux dictation helper tells the person, through the bar's status line.

namespace parlowick::dictation::linux_helper::texts {

inline constexpr const char* kModelMissing =
    "The English speech model is not installed: install the package pocketsphinx-en-us.";
inline constexpr const char* kModelUnusable = "The English speech model could not be loaded.";
inline constexpr const char* kNoServer = "No sound server is running, so the microphone cannot be reached.";
inline constexpr const char* kServerSilent = "The sound server did not answer.";
inline constexpr const char* kNoSource = "No microphone was found on this computer.";
inline constexpr const char* kRefused = "The sound server refused access to the microphone.";
inline constexpr const char* kLost = "The microphone stopped delivering sound.";
// Followed by the sound server's own words and ").".
inline constexpr const char* kCouldNotOpen = "The microphone could not be opened (";

}  // namespace parlowick::dictation::linux_helper::texts

#pragma once
// The dictation helper's texts and program name, each in its Windows and Linux form. On Windows
// the helper is the system's own recogniser; on Linux it is a program of ours, so its texts name
// no system's engine.

#include "util/platform_text.hpp"

namespace parlowick::dictation::texts {

using util::PlatformText;

// The helper's file in the resources folder.
inline constexpr PlatformText kHelperFile{"WindowsDictation.exe", "parlowick-dictation"};

inline constexpr PlatformText kCouldNotOpen{"The offline Windows speech engine could not be opened.",
                                            "The offline speech engine could not be opened."};
inline constexpr PlatformText kMissing{"The free offline Windows speech engine is missing from this installation.",
                                       "The free offline speech engine is missing from this installation."};
// Followed by the system's description of the error.
inline constexpr PlatformText kCouldNotStart{"The free offline Windows speech engine could not start: ",
                                             "The free offline speech engine could not start: "};
inline constexpr PlatformText kNoResponse{"The offline Windows speech engine did not provide a response.",
                                          "The offline speech engine did not provide a response."};
inline constexpr PlatformText kTooLong{"The offline Windows speech engine took too long to respond.",
                                       "The offline speech engine took too long to respond."};
inline constexpr PlatformText kClosed{"The offline Windows speech engine closed unexpectedly.",
                                      "The offline speech engine closed unexpectedly."};
inline constexpr PlatformText kUnavailable{"The offline Windows speech engine is unavailable.",
                                           "The offline speech engine is unavailable."};
inline constexpr PlatformText kNotAccepting{"The offline Windows speech engine is not accepting commands.",
                                            "The offline speech engine is not accepting commands."};
inline constexpr PlatformText kStoppedResponding{"The offline Windows speech engine stopped responding.",
                                                 "The offline speech engine stopped responding."};
// An error line of the helper without a message of its own.
inline constexpr PlatformText kHelperStopped{"The offline Windows speech engine stopped.",
                                             "The offline speech engine stopped."};

}  // namespace parlowick::dictation::texts

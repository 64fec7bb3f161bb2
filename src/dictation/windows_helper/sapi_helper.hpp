#pragma once
// What the Windows dictation helper (WindowsDictation.exe) decides apart from SAPI itself: the
// texts of its errors, the scale of its levels and the choice of recogniser by language. Its
// protocol is dictation/helper/helper_core.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowick::dictation::windows_helper {

// What the recogniser was doing when it failed.
enum class Step { Engine, FindRecognizer, LoadRecognizer, FindMicrophone, OpenMicrophone, Grammar, Listen, Listening };

struct Failure {
  Step step = Step::Engine;
  std::uint32_t code = 0;  // the HRESULT; 0 when there is none
  std::string language;    // the user's language tag, for a missing recogniser
  friend bool operator==(const Failure&, const Failure&) = default;
};

enum class FailureKind { EngineMissing, NoRecognizer, NoMicrophone, MicrophoneInUse, MicrophoneBlocked, Other };

// HRESULTs the texts tell apart.
inline constexpr std::uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG
inline constexpr std::uint32_t kAccessDenied = 0x80070005;        // E_ACCESSDENIED
inline constexpr std::uint32_t kDeviceBusy = 0x80045006;          // SPERR_DEVICE_BUSY
inline constexpr std::uint32_t kDeviceNotSupported = 0x80045007;  // SPERR_DEVICE_NOT_SUPPORTED
inline constexpr std::uint32_t kDeviceNotEnabled = 0x80045008;    // SPERR_DEVICE_NOT_ENABLED
inline constexpr std::uint32_t kNoDriver = 0x80045009;            // SPERR_NO_DRIVER
inline constexpr std::uint32_t kNotFound = 0x8004503A;            // SPERR_NOT_FOUND

FailureKind classify(const Failure& failure);
// A sentence for the user, the HRESULT in brackets before its full stop.
std::string failure_text(const Failure& failure);

// SAPI's audio level runs from 0 to 100; the bar reads above 3 as sound and is full from 45.
std::uint32_t scale_level(long sapi_level);

// A recogniser token as the helper sees it: its languages (LANGIDs) from its Language attribute.
struct RecognizerToken {
  std::vector<std::uint16_t> languages;
};
// The Language attribute: hexadecimal LANGIDs separated by semicolons ("409;9"); bad parts skipped.
std::vector<std::uint16_t> parse_languages(std::string_view attribute);
// The token for `language`: an exact match first, then one of the same primary language.
std::optional<std::size_t> choose_recognizer(const std::vector<RecognizerToken>& tokens, std::uint16_t language);

}  // namespace parlowick::dictation::windows_helper

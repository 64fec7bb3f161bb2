#pragma once
// Texts that Win32 writes into a buffer of the caller's size (paths above all): read with a buffer
// that grows until the whole text fits, since a path may be far longer than MAX_PATH.

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

namespace parlowick::platform::win {

// The longest text read: a path of Windows is at most 32,767 units and its NUL.
inline constexpr DWORD kMaxBufferUnits = 32768;

// What one call into a buffer did.
struct Filled {
  enum class Kind { Fits, TooSmall, Failed };
  Kind kind = Kind::Failed;
  DWORD units = 0;  // Fits: the units written, NUL not counted; TooSmall: the units needed (0: not said)

  static Filled fits(DWORD units) { return {Kind::Fits, units}; }
  static Filled too_small(DWORD needed) { return {Kind::TooSmall, needed}; }
  static Filled failed() { return {Kind::Failed, 0}; }

  // For the calls that answer the length written, or the size needed (NUL counted) when the buffer
  // is too small, and 0 for a failure: GetTempPathW, GetSystemDirectoryW, GetEnvironmentVariableW.
  static Filled length_or_needed(DWORD answer, DWORD size) {
    if (answer == 0) return failed();
    return answer < size ? fits(answer) : too_small(answer);
  }
  // For the calls that fill the whole buffer when the text is cut: GetModuleFileNameW.
  static Filled length_or_full(DWORD answer, DWORD size) {
    if (answer == 0) return failed();
    return answer < size ? fits(answer) : too_small(0);
  }
};

// Calls `fill(buffer, size)` with MAX_PATH units first and a larger buffer each time it answers
// TooSmall (the size it asked for, or double), never more than kMaxBufferUnits. None when a call
// fails or the text does not fit even then.
template <class Fill>
std::optional<std::wstring> read_growing(Fill&& fill, DWORD first_size = MAX_PATH) {
  DWORD size = std::clamp<DWORD>(first_size, 1, kMaxBufferUnits);
  for (;;) {
    std::wstring buffer(size, L'\0');
    const Filled filled = fill(buffer.data(), size);
    switch (filled.kind) {
      case Filled::Kind::Fits:
        if (filled.units >= size) return std::nullopt;  // a call that broke its own rule
        buffer.resize(filled.units);
        return buffer;
      case Filled::Kind::Failed:
        return std::nullopt;
      case Filled::Kind::TooSmall:
        break;
    }
    if (size >= kMaxBufferUnits) return std::nullopt;
    const DWORD wanted = filled.units > size ? filled.units : size * 2;
    size = std::min(wanted, kMaxBufferUnits);
  }
}

}  // namespace parlowick::platform::win

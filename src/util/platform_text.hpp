#pragma once
// A text a person reads, in its two forms: the Windows program's and the Linux program's. Both are
// kept in every build, so that tests on either platform can check both; the build picks its own.

#include <string_view>

namespace parlowick::util {

#ifdef _WIN32
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif

struct PlatformText {
  std::string_view on_windows;
  std::string_view on_linux;

  // The form this build shows.
  constexpr std::string_view here() const { return kWindowsBuild ? on_windows : on_linux; }
};

}  // namespace parlowick::util

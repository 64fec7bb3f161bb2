#pragma once
// The project-documents texts that depend on the platform, each in its Windows and Linux form.

#include "util/platform_text.hpp"

namespace parlowick::documents::texts {

using util::PlatformText;

// The user's folder (USERPROFILE on Windows, HOME on Linux) is not set.
inline constexpr PlatformText kNoUserFolder{"Windows could not locate your user folder.",
                                            "The system could not locate your home folder."};

}  // namespace parlowick::documents::texts

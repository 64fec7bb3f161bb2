#include "platform/linux/x11_platform.hpp"
#include "platform/system_seams.hpp"

namespace parlowick::platform {

SystemSeams make_system_seams() {
  return SystemSeams{std::make_unique<x11::X11Desktop>(),
                     std::make_unique<x11::X11Keyboard>(),
                     std::make_unique<x11::X11ForegroundEvents>(),
                     make_processes(),
                     std::make_unique<SteadyClock>(),
                     make_automation()};
}

}  // namespace parlowick::platform

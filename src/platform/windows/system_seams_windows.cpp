#include "platform/system_seams.hpp"
#include "platform/windows/win_desktop.hpp"

namespace parlowick::platform {

SystemSeams make_system_seams() {
  return SystemSeams{std::make_unique<win::WinDesktop>(),
                     std::make_unique<win::WinKeyboard>(),
                     std::make_unique<win::WinForegroundEvents>(),
                     make_processes(),
                     std::make_unique<SteadyClock>(),
                     make_automation()};
}

}  // namespace parlowick::platform

#include "companion/conversation_target.hpp"

#include "typing/typing_target.hpp"

namespace parlowick::companion {

std::optional<std::string> window_process_path(const ChatAppCall& call, const ElementRef& element) {
  const auto handle = element->native_window_handle();
  if (!handle) return std::nullopt;
  return typing::window_process_path(call.desktop, *handle);
}

std::optional<std::string> foreground_process_path(const ChatAppCall& call) {
  return typing::foreground_process_path(call.desktop);
}

bool is_same_window(platform::WindowHandle element_handle, platform::WindowHandle window) {
  const auto low = static_cast<std::uint32_t>(window);
  return low != 0 && static_cast<std::uint32_t>(element_handle) == low;
}

}  // namespace parlowick::companion

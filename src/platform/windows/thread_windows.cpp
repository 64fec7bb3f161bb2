#include <windows.h>

#include "platform/thread.hpp"
#include "platform/windows/win_error.hpp"

namespace parlowick::platform {
namespace {

DWORD WINAPI trampoline(LPVOID arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  HANDLE thread = CreateThread(nullptr, stack_bytes, &trampoline, const_cast<std::function<void()>*>(&fn),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return fail(win::last_error_text());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return ok();
}

}  // namespace parlowick::platform

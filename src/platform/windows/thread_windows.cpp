#include <windows.h>

#include <memory>

#include "platform/thread.hpp"
#include "platform/windows/win_error.hpp"

namespace parlowick::platform {
namespace {

DWORD WINAPI trampoline(LPVOID arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

DWORD WINAPI detached_trampoline(LPVOID arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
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

bool start_detached_thread(const std::string& name, std::function<void()> fn) {
  auto* heap_fn = new std::function<void()>(std::move(fn));
  HANDLE thread = CreateThread(nullptr, 0, &detached_trampoline, heap_fn, 0, nullptr);
  if (thread == nullptr) {
    delete heap_fn;
    return false;
  }
  if (!name.empty()) {
    // SetThreadDescription exists from Windows 10 1607 on; older systems simply keep no name.
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
      auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
      if (set_description != nullptr) set_description(thread, win::widen(name).c_str());
    }
  }
  CloseHandle(thread);
  return true;
}

}  // namespace parlowick::platform

#include <pthread.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "platform/thread.hpp"

namespace parlowick::platform {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  pthread_join(thread, nullptr);
  return ok();
}

bool start_detached_thread(const std::string& name, std::function<void()> fn) {
  try {
    std::thread t([name, fn = std::move(fn)] {
      // Linux keeps at most 15 characters of a thread's name.
      if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      fn();
    });
    t.detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace parlowick::platform

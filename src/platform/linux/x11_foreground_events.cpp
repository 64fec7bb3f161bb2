// Another program's window comes to the front: the window manager changes _NET_ACTIVE_WINDOW on the
// root window. A restored window maps its frame again. Our own process's windows are skipped.

#include <X11/Xatom.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_platform.hpp"

namespace parlowick::platform::x11 {

void X11ForegroundEvents::run(Duration period, const std::function<void()>& on_shown,
                              const std::function<void()>& on_tick) {
  Connection conn;
  if (!conn.ok()) {
    // No display: only the ticks.
    while (!stop_.load()) {
      std::this_thread::sleep_for(period);
      on_tick();
    }
    return;
  }
  Display* d = conn.display();
  const Atom active_atom = conn.atom("_NET_ACTIVE_WINDOW");
  const auto own = static_cast<unsigned long>(getpid());
  auto is_other_process = [&](::Window client) {
    if (client == 0) return false;
    auto pid = conn.cardinal(client, "_NET_WM_PID");
    conn.take_errors();
    return !pid || *pid != own;
  };
  {
    std::lock_guard lock(conn.mutex());
    XSelectInput(d, conn.root(), PropertyChangeMask | SubstructureNotifyMask);
    XSync(d, False);
  }
  auto next_tick = std::chrono::steady_clock::now() + period;
  while (!stop_.load()) {
    bool shown = false;
    {
      std::lock_guard lock(conn.mutex());
      bool asked = false;
      while (XPending(d) > 0) {
        XEvent ev{};
        XNextEvent(d, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.atom == active_atom) {
          asked = true;
          if (auto w = conn.window_property(conn.root(), "_NET_ACTIVE_WINDOW")) shown = shown || is_other_process(*w);
        } else if (ev.type == MapNotify && ev.xmap.event == conn.root()) {
          asked = true;
          shown = shown || is_other_process(conn.client_below(ev.xmap.window));
        }
      }
      // A quiet pass sent nothing, so it waits for no answer either.
      if (asked) conn.take_errors();
    }
    if (shown) on_shown();
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      on_tick();
      next_tick += period;
      if (next_tick < now) next_tick = now + period;  // fell behind: no catch-up burst
      continue;
    }
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count();
    (void)poll(&pfd, 1, static_cast<int>(wait) + 1);
  }
}

}  // namespace parlowick::platform::x11

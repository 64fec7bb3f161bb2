// The bridge the browser test puts in the page before any of the page's scripts run. It runs in
// the page, so it must be self-contained: Playwright sends its source text, not its closure.
export function installMockBridge({ label, wavLength, pending = null, harness }) {
  if (harness) window.__harness = harness;
  const listeners = new Map();
  const calls = [];
  const commands = {
    echo: (args) => ({ echoed: args ?? null }),
    fail: () => Promise.reject('The command failed on purpose.'),
    wav: () => {
      const bytes = new Uint8Array(wavLength);
      for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 7 + 3) & 0xff;
      return bytes.buffer;
    },
    'plugin:window|scale_factor': () => 1,
    'plugin:window|set_size': () => null,
    'plugin:clipboard-manager|read_text': () => 'text from the clipboard',
    update_pending: () => pending,
    update_install_note: () => '',
    update_install: () => Promise.reject('The installer could not be started.'),
    update_later: () => null,
    update_skip: () => null,
  };
  for (const op of ['unmaximize', 'set_decorations', 'set_shadow', 'set_resizable', 'set_always_on_top', 'set_visible_on_all_workspaces', 'set_focusable', 'start_dragging']) {
    commands[`plugin:window|${op}`] = () => null;
  }
  window.__mock = {
    calls,
    emit(event, payload) {
      const set = listeners.get(event) ?? new Set();
      for (const handler of set) handler({ event, payload });
      return set.size;
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  window.__PARLOWICK__ = {
    label,
    invoke(name, args) {
      calls.push({ name, args: args ?? null });
      const command = commands[name];
      if (!command) return Promise.reject(`Command ${name} not found`);
      return Promise.resolve().then(() => command(args));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (received) => handler(received);
      listeners.get(event).add(entry);
      return Promise.resolve(() => listeners.get(event).delete(entry));
    },
  };
}

/** Only the CSP watch, for a page without the shell. */
export function watchPolicy(harness) {
  if (harness) window.__harness = harness;
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
}

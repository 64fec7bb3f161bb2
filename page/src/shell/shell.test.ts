import { describe, expect, it, vi } from 'vitest';
import { createMockBridge, createMockShell, flushPromises } from '../testing/mockBridge';
import { findBridge } from './bridge';
import { createShell, NO_SHELL_TEXT } from './shell';

describe('presence and label', () => {
  it('finds a bridge only when it has invoke and listen', () => {
    const bridge = createMockBridge({ label: 'update' });
    expect(findBridge({ __PARLOWICK__: bridge })).toBe(bridge);
    expect(findBridge({})).toBeUndefined();
    expect(findBridge({ __PARLOWICK__: { invoke() {} } })).toBeUndefined();
    expect(findBridge({ __PARLOWICK__: 'main' })).toBeUndefined();
  });

  it('takes the label from the bridge', () => {
    const { shell } = createMockShell({ label: 'update' });
    expect(shell.present).toBe(true);
    expect(shell.label).toBe('update');
  });

  it('without the shell every call rejects with one plain text', async () => {
    const shell = createShell(undefined);
    expect(shell.present).toBe(false);
    expect(shell.label).toBeNull();
    await expect(shell.invoke('update_pending')).rejects.toBe(NO_SHELL_TEXT);
    await expect(shell.invokeBytes('synthesize_piper_speech', { text: 'hi', rate: 1 })).rejects.toBe(NO_SHELL_TEXT);
    await expect(shell.listen('update-refresh', () => {})).rejects.toBe(NO_SHELL_TEXT);
    await expect(shell.unchecked.invoke('anything')).rejects.toBe(NO_SHELL_TEXT);
    await expect(shell.unchecked.listen('anything', () => {})).rejects.toBe(NO_SHELL_TEXT);
    await expect(shell.window.close()).rejects.toBe(NO_SHELL_TEXT);
    await expect(shell.clipboard.readText()).rejects.toBe(NO_SHELL_TEXT);
    await expect(shell.globalShortcut.register('F23', () => {})).rejects.toBe(NO_SHELL_TEXT);
  });
});

describe('invoke', () => {
  it('resolves with the JSON answer and passes the arguments through', async () => {
    const { shell, bridge } = createMockShell({
      commands: {
        update_check: ({ manual }) => ({
          kind: manual ? 'uptodate' : 'available',
          current: '1.2.2',
          version: '',
          notes: 'hé ✓',
        }),
        streaming_reply: (args) => `reply of ${args?.target ?? 'the foreground app'}`,
      },
      unchecked: { echo: (args) => ({ got: args }) },
    });
    await expect(shell.invoke('update_check', { manual: true })).resolves.toEqual({
      kind: 'uptodate',
      current: '1.2.2',
      version: '',
      notes: 'hé ✓',
    });
    // Optional arguments may be left out; then no arguments object is sent at all.
    await expect(shell.invoke('streaming_reply')).resolves.toBe('reply of the foreground app');
    await expect(shell.invoke('streaming_reply', { target: 'claude' })).resolves.toBe('reply of claude');
    // Names the page does not know go through the unchecked calls, unchanged.
    await expect(shell.unchecked.invoke('echo', { text: 'hé ✓' })).resolves.toEqual({ got: { text: 'hé ✓' } });
    expect(bridge.calls).toEqual([
      { name: 'update_check', args: { manual: true } },
      { name: 'streaming_reply', args: undefined },
      { name: 'streaming_reply', args: { target: 'claude' } },
      { name: 'echo', args: { text: 'hé ✓' } },
    ]);
  });

  it('rejects a command that no native command answers as not found', async () => {
    const { shell } = createMockShell();
    await expect(shell.invoke('installed_piper_voices')).rejects.toBe('Command installed_piper_voices not found');
  });

  it.each([
    ['a command error text', 'Click into the text box you want to type in, then press Talk.'],
    ['an error object', new Error('boom')],
    ['null', null],
  ])('rejects with the plain rejection value: %s', async (_kind, value) => {
    const { shell } = createMockShell({
      commands: {
        update_install: () => {
          throw value;
        },
      },
    });
    await expect(shell.invoke('update_install')).rejects.toBe(value);
  });

  it('turns a bridge that throws at once into a rejection', async () => {
    const bridge = createMockBridge();
    bridge.invoke = () => {
      throw new TypeError('not callable now');
    };
    await expect(createShell(bridge).invoke('update_later')).rejects.toThrow('not callable now');
  });

  it('gives raw-byte answers as an ArrayBuffer, byte-exact', async () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    const { shell, bridge } = createMockShell({
      commands: { synthesize_piper_speech: () => bytes.buffer.slice(0) },
    });
    const speak = () => shell.invokeBytes('synthesize_piper_speech', { text: 'Hallo', rate: 1.25, voice: null });
    const answer = await speak();
    expect(answer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(answer)]).toEqual([...bytes]);
    expect(bridge.calls[0]).toEqual({
      name: 'synthesize_piper_speech',
      args: { text: 'Hallo', rate: 1.25, voice: null },
    });
    // A typed view is copied to exactly its own bytes, not its whole buffer.
    bridge.answer('synthesize_piper_speech', () => new Uint8Array(bytes.buffer, 10, 5));
    expect([...new Uint8Array(await speak())]).toEqual([10, 11, 12, 13, 14]);
    bridge.answerUnchecked('synthesize_piper_speech', () => ({ not: 'bytes' }));
    await expect(speak()).rejects.toThrow('The answer of synthesize_piper_speech is not raw bytes.');
    bridge.answerUnchecked('wav', () => bytes.buffer.slice(0, 4));
    expect((await shell.unchecked.invokeBytes('wav')).byteLength).toBe(4);
  });
});

describe('listen', () => {
  it('delivers events with their payload until released', async () => {
    const { shell, bridge } = createMockShell();
    const heard = vi.fn();
    const unlisten = await shell.listen('update-progress', heard);
    bridge.emit('update-progress', 'Downloading 10 %');
    bridge.emit('update-refresh', null);
    bridge.emitUnchecked('other', 'ignored');
    expect(heard).toHaveBeenCalledExactlyOnceWith({ event: 'update-progress', payload: 'Downloading 10 %' });
    unlisten();
    unlisten(); // a second release is harmless
    expect(bridge.emit('update-progress', 'later')).toBe(0);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('swallows failures of the release itself', async () => {
    const bridge = createMockBridge();
    bridge.listen = () => Promise.resolve(() => Promise.reject('gone'));
    const unlisten = await createShell(bridge).listen('update-refresh', () => {});
    expect(() => unlisten()).not.toThrow();
    await flushPromises();
  });

  it('rejects when the bridge refuses the subscription', async () => {
    const { shell } = createMockShell({ failListen: { 'update-skip': 'plugin:event|listen not allowed' } });
    await expect(shell.listen('update-skip', () => {})).rejects.toBe('plugin:event|listen not allowed');
  });
});

describe('window operations', () => {
  it('send the window commands with their values', async () => {
    const { shell, bridge } = createMockShell();
    for (const name of [
      'unmaximize', 'set_decorations', 'set_shadow', 'set_resizable', 'set_size', 'set_always_on_top',
      'set_visible_on_all_workspaces', 'set_focusable', 'start_dragging', 'close',
    ]) {
      bridge.answerUnchecked(`plugin:window|${name}`, () => null);
    }
    await shell.window.unmaximize();
    await shell.window.setDecorations(false);
    await shell.window.setShadow(false);
    await shell.window.setResizable(true);
    await shell.window.setSize({ width: 446, height: 52 });
    await shell.window.setAlwaysOnTop(true);
    await shell.window.setVisibleOnAllWorkspaces(true);
    await shell.window.setFocusable(false);
    await shell.window.startDragging();
    await shell.window.close();
    expect(bridge.calls).toEqual([
      { name: 'plugin:window|unmaximize', args: undefined },
      { name: 'plugin:window|set_decorations', args: { value: false } },
      { name: 'plugin:window|set_shadow', args: { value: false } },
      { name: 'plugin:window|set_resizable', args: { value: true } },
      { name: 'plugin:window|set_size', args: { width: 446, height: 52 } },
      { name: 'plugin:window|set_always_on_top', args: { value: true } },
      { name: 'plugin:window|set_visible_on_all_workspaces', args: { value: true } },
      { name: 'plugin:window|set_focusable', args: { value: false } },
      { name: 'plugin:window|start_dragging', args: undefined },
      { name: 'plugin:window|close', args: undefined },
    ]);
  });

  it('refuse a size that is not two whole positive numbers without asking the shell', async () => {
    const { shell, bridge } = createMockShell();
    for (const size of [{ width: 0, height: 10 }, { width: 10.5, height: 10 }, { width: 10, height: Number.NaN }]) {
      await expect(shell.window.setSize(size)).rejects.toBeInstanceOf(RangeError);
    }
    expect(bridge.calls).toEqual([]);
  });

  it('check the scale factor answer', async () => {
    const { shell, bridge } = createMockShell({ unchecked: { 'plugin:window|scale_factor': () => 1.5 } });
    await expect(shell.window.scaleFactor()).resolves.toBe(1.5);
    for (const bad of [0, -1, 'x', null, Number.POSITIVE_INFINITY]) {
      bridge.answerUnchecked('plugin:window|scale_factor', () => bad);
      await expect(shell.window.scaleFactor()).rejects.toThrow('no usable scale factor');
    }
  });

  it('pass a refusal text through unchanged', async () => {
    const refusal = 'plugin:window|start_dragging not allowed on window "update"';
    const { shell } = createMockShell({
      label: 'update',
      unchecked: {
        'plugin:window|start_dragging': () => {
          throw refusal;
        },
      },
    });
    await expect(shell.window.startDragging()).rejects.toBe(refusal);
  });
});

describe('clipboard', () => {
  it('reads and writes text', async () => {
    let stored: unknown = null;
    const { shell, bridge } = createMockShell({
      unchecked: {
        'plugin:clipboard-manager|read_text': () => stored,
        'plugin:clipboard-manager|write_text': (args) => {
          stored = args?.text;
          return null;
        },
      },
    });
    await expect(shell.clipboard.readText()).resolves.toBeNull();
    await shell.clipboard.writeText('');
    await expect(shell.clipboard.readText()).resolves.toBe('');
    await shell.clipboard.writeText('Ünïcode ✓ 😀');
    await expect(shell.clipboard.readText()).resolves.toBe('Ünïcode ✓ 😀');
    expect(bridge.calls[3]).toEqual({ name: 'plugin:clipboard-manager|write_text', args: { text: 'Ünïcode ✓ 😀' } });
    stored = 42;
    await expect(shell.clipboard.readText()).rejects.toThrow('other than text');
  });
});

describe('global shortcuts', () => {
  function shortcutShell() {
    const registered = new Set<string>();
    const refused = new Set(['F8']);
    return createMockShell({
      unchecked: {
        'plugin:global-shortcut|register': (args) => {
          const key = String(args?.shortcut);
          if (refused.has(key) || registered.has(key)) throw `Failed to register ${key}: already in use.`;
          registered.add(key);
          return null;
        },
        'plugin:global-shortcut|unregister': (args) => {
          registered.delete(String(args?.shortcut));
          return null;
        },
        'plugin:global-shortcut|unregister_all': () => {
          registered.clear();
          return null;
        },
        'plugin:global-shortcut|is_registered': (args) => registered.has(String(args?.shortcut)),
      },
    });
  }

  it('routes pressed and released notices to the handler of their shortcut', async () => {
    const { shell, bridge } = shortcutShell();
    const talk = vi.fn();
    const read = vi.fn();
    await shell.globalShortcut.register('CommandOrControl+Shift+Space', talk);
    await shell.globalShortcut.register('F9', read);
    expect(bridge.listenerCount('global-shortcut')).toBe(1);

    bridge.emit('global-shortcut', { shortcut: 'CommandOrControl+Shift+Space', state: 'Pressed' });
    bridge.emit('global-shortcut', { shortcut: 'CommandOrControl+Shift+Space', state: 'Released' });
    bridge.emit('global-shortcut', { shortcut: 'F9', state: 'Pressed' });
    bridge.emit('global-shortcut', { shortcut: 'F10', state: 'Pressed' }); // not ours
    bridge.emitUnchecked('global-shortcut', { shortcut: 'F9', state: 'Held' }); // malformed
    bridge.emitUnchecked('global-shortcut', null);

    expect(talk.mock.calls).toEqual([
      [{ shortcut: 'CommandOrControl+Shift+Space', state: 'Pressed' }],
      [{ shortcut: 'CommandOrControl+Shift+Space', state: 'Released' }],
    ]);
    expect(read.mock.calls).toEqual([[{ shortcut: 'F9', state: 'Pressed' }]]);
    await expect(shell.globalShortcut.isRegistered('F9')).resolves.toBe(true);
  });

  it('rejects a refused combination and keeps no handler for it', async () => {
    const { shell, bridge } = shortcutShell();
    const handler = vi.fn();
    await expect(shell.globalShortcut.register('F8', handler)).rejects.toBe('Failed to register F8: already in use.');
    bridge.emit('global-shortcut', { shortcut: 'F8', state: 'Pressed' });
    expect(handler).not.toHaveBeenCalled();
    await expect(shell.globalShortcut.isRegistered('F8')).resolves.toBe(false);
  });

  it('stops notices after unregister and unregisterAll', async () => {
    const { shell, bridge } = shortcutShell();
    const a = vi.fn();
    const b = vi.fn();
    await shell.globalShortcut.register('F23', a);
    await shell.globalShortcut.register('Super+Shift+F23', b);
    await shell.globalShortcut.unregister('F23');
    bridge.emit('global-shortcut', { shortcut: 'F23', state: 'Pressed' });
    bridge.emit('global-shortcut', { shortcut: 'Super+Shift+F23', state: 'Pressed' });
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledTimes(1);
    await shell.globalShortcut.unregisterAll();
    bridge.emit('global-shortcut', { shortcut: 'Super+Shift+F23', state: 'Pressed' });
    expect(b).toHaveBeenCalledTimes(1);
    await expect(shell.globalShortcut.isRegistered('Super+Shift+F23')).resolves.toBe(false);
  });

  it('does not register when the notices cannot be heard, and retries the subscription later', async () => {
    const { shell, bridge } = shortcutShell();
    const realListen = bridge.listen.bind(bridge);
    bridge.listen = () => Promise.reject('plugin:event|listen not allowed');
    await expect(shell.globalShortcut.register('F23', () => {})).rejects.toBe('plugin:event|listen not allowed');
    expect(bridge.calls.map((call) => call.name)).not.toContain('plugin:global-shortcut|register');
    bridge.listen = realListen;
    await shell.globalShortcut.register('F23', () => {});
    expect(bridge.listenerCount('global-shortcut')).toBe(1);
  });
});

describe('the page shell', () => {
  it('is fixed by the bridge found when the module first runs', async () => {
    const bridge = createMockBridge({ label: 'update' });
    vi.resetModules();
    vi.stubGlobal('__PARLOWICK__', bridge);
    const withBridge = await import('./shell');
    vi.unstubAllGlobals();
    expect(withBridge.shell.present).toBe(true);
    expect(withBridge.shell.label).toBe('update');

    vi.resetModules();
    const without = await import('./shell');
    expect(without.shell.present).toBe(false);
    expect(without.shell.label).toBeNull();
  });
});

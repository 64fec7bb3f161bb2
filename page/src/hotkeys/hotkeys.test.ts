// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createShell } from '../shell/shell';
import { createMockShell, flushPromises } from '../testing/mockBridge';
import { fakeShortcuts } from './fakeShortcuts';
import {
  acceleratorLabel,
  createHotkeyRegistrar,
  keyToAccelerator,
  refusedHotkeysText,
  type KeyPress,
} from './hotkeys';

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('keyToAccelerator', () => {
  it.each([
    [press('Space', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+Shift+Space'],
    [press('KeyA', { metaKey: true, altKey: true, ctrlKey: true, shiftKey: true }), 'CommandOrControl+Alt+Shift+Super+A'],
    [press('Digit7'), '7'],
    [press('Numpad5'), 'Num5'],
    [press('F8'), 'F8'],
    [press('F24', { shiftKey: true }), 'Shift+F24'],
    [press('ArrowLeft', { altKey: true }), 'Alt+Left'],
    [press('PageDown'), 'PageDown'],
    [press('Semicolon'), ';'],
    [press('Backslash'), '\\'],
    [press('Backquote'), '`'],
    [press('Quote'), "'"],
  ])('%o gives %s', (key, accelerator) => {
    expect(keyToAccelerator(key)).toBe(accelerator);
  });

  const unnamed = ['ShiftLeft', 'ControlRight', 'MetaLeft', 'NumpadAdd', 'NumpadEnter', 'CapsLock'];
  it.each([...unnamed, 'PrintScreen', 'F25', 'ContextMenu', 'MediaPlayPause', 'toString'])('%s gives none', (code) => {
    expect(keyToAccelerator(press(code, { shiftKey: true }))).toBeUndefined();
  });
});

describe('acceleratorLabel', () => {
  it.each([
    ['CommandOrControl+A', 'Ctrl+A', 'Ctrl+A'],
    ['CommandOrControl+Shift+Space', 'Ctrl+Shift+Space', 'Ctrl+Shift+Space'],
    ['CommandOrControl+Alt+Shift+Super+A', 'Ctrl+Alt+Shift+Win+A', 'Ctrl+Alt+Shift+Super+A'],
    ['Super+Shift+F23', 'Win+Shift+F23', 'Super+Shift+F23'],
    ['Alt+-', 'Alt+-', 'Alt+-'],
    ['F8', 'F8', 'F8'],
    ['Num5', 'Num5', 'Num5'],
    ['', '', ''],
  ])('%s shows as %s on Windows and %s on Linux', (accelerator, windows, linux) => {
    expect(acceleratorLabel(accelerator, 'windows')).toBe(windows);
    expect(acceleratorLabel(accelerator, 'linux')).toBe(linux);
  });

  it('names the refused keys as a person writes them', () => {
    expect(refusedHotkeysText(['CommandOrControl+Shift+R', 'Super+F9'], 'linux')).toBe(
      'Hotkey already in use by another app: Ctrl+Shift+R, Super+F9. Pick another in Settings.',
    );
  });
});

function setup(refused: string[] = []) {
  const { shell, bridge } = createMockShell();
  const keys = fakeShortcuts(bridge, refused);
  const handlers = { talkPressed: vi.fn(), talkReleased: vi.fn(), read: vi.fn(), copilotToggle: vi.fn() };
  let time = 1_000_000;
  const clock = { advance: (ms: number) => (time += ms) };
  const registrar = createHotkeyRegistrar(shell, handlers, () => time);
  return { shell, bridge, keys, handlers, clock, registrar };
}

const config = (talkHotkey = '', readHotkey = '', talkHotkeyMode = 'pushToTalk') => ({
  talkHotkey,
  readHotkey,
  talkHotkeyMode,
});

describe('registering the hotkeys', () => {
  it.each([
    ['no user keys', config(), ['F23', 'Super+Shift+F23']],
    ['a talk key F23', config('F23'), ['F23', 'Super+Shift+F23']],
    ['both user keys', config('F8', 'CommandOrControl+Shift+R'), ['F8', 'CommandOrControl+Shift+R', 'F23', 'Super+Shift+F23']],
    ['a read key Super+Shift+F23', config('F9', 'Super+Shift+F23'), ['F9', 'Super+Shift+F23', 'F23']],
  ])('with %s registers %o after unregistering all', async (_case, keysConfig, expected) => {
    const { keys, registrar } = setup();
    await expect(registrar.register(keysConfig)).resolves.toEqual([]);
    expect(keys.log).toEqual(['unregister all', ...expected.map((key) => `register ${key}`)]);
  });

  it('names the refused user keys and keeps the others working', async () => {
    const { keys, registrar, handlers } = setup(['F8', 'F23']);
    const refused = await registrar.register(config('F8', 'F9'));
    expect(refused).toEqual(['F8']);
    expect(refusedHotkeysText(refused!, 'windows')).toBe('Hotkey already in use by another app: F8. Pick another in Settings.');
    expect(refusedHotkeysText(['F8', 'F9'], 'linux')).toBe('Hotkey already in use by another app: F8, F9. Pick another in Settings.');
    expect([...keys.registered]).toEqual(['F9', 'Super+Shift+F23']);
    keys.press('F9');
    keys.press('Super+Shift+F23');
    expect(handlers.read).toHaveBeenCalledTimes(1);
    expect(handlers.copilotToggle).toHaveBeenCalledTimes(1);
  });

  it('registers nothing without the shell', async () => {
    const handlers = { talkPressed: vi.fn(), talkReleased: vi.fn(), read: vi.fn(), copilotToggle: vi.fn() };
    const registrar = createHotkeyRegistrar(createShell(undefined), handlers, () => 0);
    await expect(registrar.register(config('F8'))).resolves.toEqual([]);
    await expect(registrar.unregister()).resolves.toBeUndefined();
  });

  it('ignores a failed unregister', async () => {
    const { bridge, keys, registrar } = setup();
    bridge.answerUnchecked('plugin:global-shortcut|unregister_all', () => {
      throw 'busy';
    });
    await expect(registrar.register(config('F8'))).resolves.toEqual([]);
    expect(keys.registered.has('F8')).toBe(true);
  });
});

describe('the handlers', () => {
  it.each([
    ['pushToTalk', ['talkPressed', 'talkReleased']],
    ['toggle', ['talkPressed']],
    ['anything else', ['talkPressed']],
  ])('the talk key in mode %s calls %o', async (mode, calls) => {
    const { keys, registrar, handlers } = setup();
    await registrar.register(config('F8', '', mode));
    const order: string[] = [];
    handlers.talkPressed.mockImplementation(() => order.push('talkPressed'));
    handlers.talkReleased.mockImplementation(() => order.push('talkReleased'));
    keys.press('F8');
    keys.release('F8');
    expect(order).toEqual(calls);
  });

  it('the read key acts on the press only', async () => {
    const { keys, registrar, handlers } = setup();
    await registrar.register(config('', 'F9'));
    keys.press('F9');
    keys.release('F9');
    expect(handlers.read).toHaveBeenCalledTimes(1);
  });

  it('the talk key F23 works in its mode while Super+Shift+F23 still toggles', async () => {
    const { keys, registrar, handlers, clock } = setup();
    await registrar.register(config('F23'));
    keys.press('F23');
    keys.release('F23');
    expect(handlers.talkPressed).toHaveBeenCalledTimes(1);
    expect(handlers.talkReleased).toHaveBeenCalledTimes(1);
    expect(handlers.copilotToggle).not.toHaveBeenCalled();
    clock.advance(1000);
    keys.press('Super+Shift+F23');
    expect(handlers.copilotToggle).toHaveBeenCalledTimes(1);
  });

  it('the fixed keys share one 400 ms debounce', async () => {
    const { keys, registrar, handlers, clock } = setup();
    await registrar.register(config());
    keys.press('F23');
    clock.advance(300);
    keys.press('Super+Shift+F23');
    keys.release('F23');
    expect(handlers.copilotToggle).toHaveBeenCalledTimes(1);
    clock.advance(200); // 500 ms after the first press
    keys.press('F23');
    expect(handlers.copilotToggle).toHaveBeenCalledTimes(2);
    clock.advance(399);
    keys.press('F23');
    clock.advance(1);
    keys.press('F23');
    expect(handlers.copilotToggle).toHaveBeenCalledTimes(3);
  });
});

describe('rounds of registration', () => {
  it('a quick change waits for the round before it and leaves only the newest keys', async () => {
    const { bridge, keys, registrar } = setup();
    // The first register waits for the shortcut notices' subscription; the change comes meanwhile.
    bridge.holdListens();
    const first = registrar.register(config('F8'));
    await flushPromises();
    const second = registrar.register(config('F9', 'F10'));
    await flushPromises();
    expect(keys.log).toEqual(['unregister all']);
    bridge.resumeListens();
    await expect(first).resolves.toBeUndefined();
    await expect(second).resolves.toEqual([]);
    expect(keys.log).toEqual([
      'unregister all',
      'register F8',
      'unregister all',
      'register F9',
      'register F10',
      'register F23',
      'register Super+Shift+F23',
    ]);
    expect([...keys.registered]).toEqual(['F9', 'F10', 'F23', 'Super+Shift+F23']);
  });

  it('only the newest of several queued rounds runs', async () => {
    const { keys, registrar } = setup();
    const rounds = [registrar.register(config('F1')), registrar.register(config('F2')), registrar.register(config('F3'))];
    expect(await Promise.all(rounds)).toEqual([undefined, undefined, []]);
    expect(keys.log).toEqual(['unregister all', 'register F3', 'register F23', 'register Super+Shift+F23']);
  });

  it('a round replaced while registering stops, and unregistering waits for it', async () => {
    const { keys, registrar } = setup();
    keys.hold();
    const round = registrar.register(config('F8', 'F9'));
    await flushPromises();
    keys.resume(); // the round's unregister-all answers; its first register is on its way
    keys.hold();
    await flushPromises();
    const gone = registrar.unregister();
    keys.resume();
    await expect(round).resolves.toBeUndefined();
    await gone;
    expect(keys.log).toEqual(['unregister all', 'register F8', 'unregister all']);
    expect(keys.registered.size).toBe(0);
  });
});

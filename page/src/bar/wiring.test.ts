// @vitest-environment node
// What the bar does with the shell around dictation: keep-on-top, updates, hotkeys, teardown.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, barHarness, deferred, settle, SETTINGS_KEY } from './barTesting';

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-12-17T09:00:00Z') });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('always on top', () => {
  it('follows the setting at start and on each change of it', async () => {
    const { bar, names } = barHarness();
    const sent = () => [
      names('plugin:window|set_always_on_top').map((call) => call.args),
      names('set_keep_on_top').map((call) => call.args),
    ];
    bar.start();
    await settle();
    expect(sent()).toEqual([[{ value: true }], [{ enabled: true }]]);
    bar.saveSettings({ ...bar.getSnapshot().settings, alwaysOnTop: false });
    bar.saveSettings({ ...bar.getSnapshot().settings, speechRate: 1.2 });
    await settle();
    expect(sent()).toEqual([
      [{ value: true }, { value: false }],
      [{ enabled: true }, { enabled: false }],
    ]);
  });

  it('ignores failures of both', async () => {
    const { bar, bridge, snap } = barHarness();
    bridge.answerUnchecked('plugin:window|set_always_on_top', () => {
      throw 'not allowed';
    });
    bridge.answer('set_keep_on_top', () => {
      throw 'no window';
    });
    bar.start();
    await settle();
    expect(snap().statusText).toBe('Ready — click into a text box, then press Talk');
  });
});

describe('the automatic update check', () => {
  const available = (version: string) => () => ({ kind: 'available' as const, current: '1.2.2', version, notes: '' });

  it.each([
    ['a new version', { checkUpdatesAutomatically: true }, available('1.3.0'), true],
    ['the skipped version', { skippedUpdateVersion: '1.3.0' }, available('1.3.0'), false],
    ['a version newer than the skipped one', { skippedUpdateVersion: '1.2.9' }, available('1.3.0'), true],
  ])('3 s after start, %s', async (_case, settings, answer, prompts) => {
    const { bar, names } = barHarness({ settings, bridge: { commands: { update_check: answer } } });
    bar.start();
    await advance(2999);
    expect(names('update_check')).toHaveLength(0);
    await advance(1);
    expect(names('update_check').map((call) => call.args)).toEqual([{ manual: false }]);
    expect(names('update_show_prompt')).toHaveLength(prompts ? 1 : 0);
  });

  it('reads the setting when the time comes, and sends nothing when it is off', async () => {
    const { bar, names } = barHarness();
    bar.start();
    await advance(2000);
    bar.saveSettings({ ...bar.getSnapshot().settings, checkUpdatesAutomatically: false });
    await advance(5000);
    expect(names('update_check')).toHaveLength(0);
  });

  it('is cancelled by teardown', async () => {
    const { bar, names } = barHarness();
    bar.start();
    await advance(1000);
    bar.dispose();
    await advance(5000);
    expect(names('update_check')).toHaveLength(0);
  });

  it('fails silently', async () => {
    const { bar, snap } = barHarness({
      bridge: {
        commands: {
          update_check: () => {
            throw 'offline';
          },
        },
      },
    });
    bar.start();
    await advance(3000);
    expect(snap().statusText).toBe('Ready — click into a text box, then press Talk');
  });
});

describe('the skipped version', () => {
  it.each([
    ['1.3.0', '1.3.0'],
    ['', ''],
  ])('"update-skip" with %o stores %o and saves the record', async (payload, stored) => {
    const { bar, bridge, storage } = barHarness({ settings: { skippedUpdateVersion: 'old' } });
    bar.start();
    await settle();
    bridge.emit('update-skip', payload);
    expect(bar.getSnapshot().settings.skippedUpdateVersion).toBe(stored);
    expect(JSON.parse(storage.items.get(SETTINGS_KEY)!).skippedUpdateVersion).toBe(stored);
  });

  it('a missing payload stores an empty text', async () => {
    const { bar, bridge } = barHarness({ settings: { skippedUpdateVersion: 'old' } });
    bar.start();
    await settle();
    bridge.emitUnchecked('update-skip', null);
    expect(bar.getSnapshot().settings.skippedUpdateVersion).toBe('');
  });
});

describe('hotkeys', () => {
  it('registers only the fixed keys when no user keys are set; either toggles dictation', async () => {
    const { bar, keys, snap, typed, bridge } = barHarness();
    bar.start();
    await settle();
    expect([...keys.registered]).toEqual(['F23', 'Super+Shift+F23']);
    keys.press('F23');
    await settle();
    expect(snap().state).toBe('recording');
    bridge.emit('native-speech', { text: 'note this', isFinal: true });
    await advance(500);
    keys.press('Super+Shift+F23');
    await advance(300);
    expect(typed()).toEqual(['Note this ']);
    expect(snap().state).toBe('idle');
  });

  it('push-to-talk: press starts, presses while listening change nothing, release types', async () => {
    const { bar, keys, snap, typed, bridge, names } = barHarness({ settings: { talkHotkey: 'F8' } });
    bar.start();
    await settle();
    keys.press('F8');
    await settle();
    expect(snap().state).toBe('recording');
    keys.press('F8');
    await settle();
    expect(names('capture_typing_target')).toHaveLength(1);
    bridge.emit('native-speech', { text: 'held', isFinal: true });
    keys.release('F8');
    await advance(300);
    expect(typed()).toEqual(['Held ']);
  });

  it('push-to-talk released while the engine starts ends the start without typing', async () => {
    const start = deferred();
    const { bar, keys, snap, typed, names } = barHarness({
      settings: { talkHotkey: 'F8' },
      bridge: { commands: { start_native_dictation: () => start.promise } },
    });
    bar.start();
    await settle();
    keys.press('F8');
    await settle();
    expect(snap().state).toBe('starting');
    keys.release('F8');
    expect(snap()).toMatchObject({ state: 'idle', statusText: 'Stopped. Press Talk when you are ready.' });
    start.resolve(null);
    await advance(1000);
    expect(snap().state).toBe('idle');
    expect(typed()).toEqual([]);
    expect(names('stop_native_dictation')).toHaveLength(2);
  });

  it('push-to-talk released while the target is captured ends the start too', async () => {
    const capture = deferred<{ title: string; isClaude: boolean }>();
    const { bar, keys, snap, names } = barHarness({
      settings: { talkHotkey: 'F8' },
      bridge: { commands: { capture_typing_target: () => capture.promise } },
    });
    bar.start();
    await settle();
    keys.press('F8');
    keys.release('F8');
    capture.resolve({ title: 'Notes', isClaude: false });
    await advance(1000);
    expect(snap().state).toBe('idle');
    expect(names('start_native_dictation')).toHaveLength(0);
  });

  it('toggle: press starts, the next press stops and types, a release does nothing', async () => {
    const { bar, keys, snap, typed, bridge } = barHarness({
      settings: { talkHotkey: 'CommandOrControl+Shift+Space', talkHotkeyMode: 'toggle' },
    });
    bar.start();
    await settle();
    keys.press('CommandOrControl+Shift+Space');
    keys.release('CommandOrControl+Shift+Space');
    await settle();
    expect(snap().state).toBe('recording');
    bridge.emit('native-speech', { text: 'toggled', isFinal: true });
    keys.press('CommandOrControl+Shift+Space');
    await advance(300);
    expect(typed()).toEqual(['Toggled ']);
  });

  it('a talk key pressed while typing does nothing', async () => {
    const typing = deferred();
    const { bar, keys, snap, bridge, names } = barHarness({
      settings: { talkHotkey: 'F8', talkHotkeyMode: 'toggle', continuousListening: false },
      bridge: { commands: { type_into_typing_target: () => typing.promise } },
    });
    bar.start();
    await settle();
    keys.press('F8');
    await settle();
    bridge.emit('native-speech', { text: 'x', isFinal: true });
    bar.insertNow();
    await advance(300);
    expect(snap().state).toBe('typing');
    keys.press('F8');
    keys.press('F23');
    await settle();
    expect(snap().state).toBe('typing');
    expect(names('capture_typing_target')).toHaveLength(1);
  });

  it('names a refused talk key; the read key and the fixed keys still work', async () => {
    const { bar, keys, snap } = barHarness({ settings: { talkHotkey: 'F8', readHotkey: 'F9' }, refusedKeys: ['F8'] });
    bar.start();
    await settle();
    expect(snap().statusText).toBe('Hotkey already in use by another app: F8. Pick another in Settings.');
    keys.press('F9');
    await advance(1000);
    expect(snap().statusText).toBe(
      'Nothing selected — highlight some text, then press Read (or drag it onto the bar).',
    );
    keys.press('F23');
    await settle();
    expect(snap().state).toBe('recording');
  });

  it('follows changes of the three hotkey settings only', async () => {
    const { bar, keys } = barHarness({ settings: { talkHotkey: 'F8' } });
    bar.start();
    await settle();
    const rounds = () => keys.log.filter((entry) => entry === 'unregister all').length;
    expect(rounds()).toBe(1);
    bar.saveSettings({ ...bar.getSnapshot().settings, speechRate: 1.4 });
    await settle();
    expect(rounds()).toBe(1);
    bar.saveSettings({ ...bar.getSnapshot().settings, talkHotkey: 'F9' });
    bar.saveSettings({ ...bar.getSnapshot().settings, readHotkey: 'F10' });
    await settle();
    expect([...keys.registered]).toEqual(['F9', 'F10', 'F23', 'Super+Shift+F23']);
  });
});

describe('teardown', () => {
  it('releases listeners, timers and hotkeys, and drops late answers', async () => {
    const prepare = deferred();
    const { bar, bridge, keys, snap } = barHarness({
      bridge: { commands: { prepare_native_dictation: () => prepare.promise } },
    });
    bar.start();
    bar.start(); // a second start changes nothing
    await settle();
    bar.startDictation();
    await settle();
    expect(snap().state).toBe('recording');
    bar.dispose();
    await settle();
    // The shell's one shortcut subscription outlives the bar; the shortcuts themselves do not.
    expect(bridge.listenerCount() - bridge.listenerCount('global-shortcut')).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(keys.registered.size).toBe(0);
    prepare.resolve(null);
    await settle();
    expect(snap().engineReady).toBe(false);
  });

  it('can start again after a teardown, as a remounted view does', async () => {
    const { bar, bridge, keys, snap, names } = barHarness();
    bar.start();
    bar.startDictation();
    await settle();
    expect(snap().state).toBe('recording');
    bar.dispose();
    expect(vi.getTimerCount()).toBe(0);
    bar.start();
    await advance(3000);
    bar.startDictation();
    await settle();
    expect(snap().state).toBe('recording');
    expect(snap().engineReady).toBe(true);
    expect(bridge.listenerCount('native-speech')).toBe(1);
    expect(keys.registered.size).toBe(2);
    expect(names('update_check')).toHaveLength(1);
  });

  it('notifies subscribers with a new snapshot on each change', () => {
    const { bar } = barHarness();
    const seen: unknown[] = [];
    const unsubscribe = bar.subscribe(() => seen.push(bar.getSnapshot()));
    const before = bar.getSnapshot();
    bar.stopEverything();
    expect(seen).toHaveLength(1);
    expect(seen[0]).not.toBe(before);
    unsubscribe();
    bar.toggleContinuous();
    expect(seen).toHaveLength(1);
  });
});

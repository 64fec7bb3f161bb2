// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createShell } from '../shell/shell';
import { createMockShell } from '../testing/mockBridge';
import {
  ALWAYS_ON_TOP_RESET_KEY,
  clampAutoStopSeconds,
  clampParagraphPauseMs,
  clampSilenceSeconds,
  DEFAULT_SETTINGS,
  formatSpeechRate,
  loadSettings,
  serializeSettings,
  settingsKey,
  storeSettings,
  type SettingsStorage,
} from './settings';
import { checkForUpdatesManually, UPDATE_CHECK_FAILED_TEXT } from './updates';
import { chooseVoice, currentVoice, installedVoices, VOICE_KEY, voiceLabel, voiceOptions } from './voices';

const KEY = 'brindlefox-voice-settings-v2:Primary Reader';

/** A storage that records its writes and can be told to fail. */
function memoryStorage(initial: Record<string, string> = {}, fail: { get?: boolean; set?: boolean } = {}) {
  const items = new Map(Object.entries(initial));
  const writes: [string, string][] = [];
  const storage: SettingsStorage = {
    getItem(key) {
      if (fail.get) throw new Error('storage unavailable');
      return items.get(key) ?? null;
    },
    setItem(key, value) {
      if (fail.set) throw new Error('quota');
      writes.push([key, value]);
      items.set(key, value);
    },
  };
  return { storage, items, writes };
}

describe('loading the settings record', () => {
  it('names the record by its reader', () => {
    expect(settingsKey('Primary Reader')).toBe(KEY);
    expect(settingsKey('')).toBe('brindlefox-voice-settings-v2:local');
  });

  it('gives the defaults when nothing is stored and writes only the migration flag', () => {
    const { storage, writes } = memoryStorage();
    expect(loadSettings(storage)).toEqual(DEFAULT_SETTINGS);
    expect(writes).toEqual([[ALWAYS_ON_TOP_RESET_KEY, 'done']]);
  });

  it('forces always-on-top on once per storage', () => {
    const { storage, items, writes } = memoryStorage({ [KEY]: JSON.stringify({ alwaysOnTop: false }) });
    expect(loadSettings(storage).alwaysOnTop).toBe(true);
    expect(writes.map(([key]) => key)).toEqual([KEY, ALWAYS_ON_TOP_RESET_KEY]);
    expect(JSON.parse(items.get(KEY)!).alwaysOnTop).toBe(true);

    items.set(KEY, JSON.stringify({ alwaysOnTop: false }));
    expect(loadSettings(storage).alwaysOnTop).toBe(false);
  });

  it('keeps the record as read when the migration cannot write', () => {
    const { storage } = memoryStorage({ [KEY]: JSON.stringify({ alwaysOnTop: false }) }, { set: true });
    expect(loadSettings(storage).alwaysOnTop).toBe(false);
  });

  it.each([
    ['unreadable storage', memoryStorage({}, { get: true }).storage],
    ['malformed JSON', memoryStorage({ [KEY]: '{nope' }).storage],
    ['a list', memoryStorage({ [KEY]: '[1,2]' }).storage],
    ['null', memoryStorage({ [KEY]: 'null' }).storage],
  ])('gives the defaults for %s', (_case, storage) => {
    expect(loadSettings(storage)).toEqual(DEFAULT_SETTINGS);
  });

  it('replaces only the fields of the wrong type, and clamps nothing', () => {
    const stored = {
      silenceSeconds: 30,
      addSeconds: '7',
      speechRate: null,
      continuousListening: 'no',
      talkHotkey: 'F8',
      talkHotkeyMode: 'something else',
      readHotkey: 12,
      autoStopSeconds: -3,
    };
    const { storage } = memoryStorage({ [KEY]: JSON.stringify(stored), [ALWAYS_ON_TOP_RESET_KEY]: 'done' });
    const loaded = loadSettings(storage);
    expect(loaded).toEqual({
      ...DEFAULT_SETTINGS,
      silenceSeconds: 30,
      talkHotkey: 'F8',
      talkHotkeyMode: 'something else',
      autoStopSeconds: -3,
    });
  });
});

describe('saving the settings record', () => {
  it('writes the known keys in order, then unknown stored keys in their stored order', () => {
    const stored = { zeta: 1, silenceSeconds: 3, alpha: { nested: true } };
    const { storage, items } = memoryStorage({ [KEY]: JSON.stringify(stored), [ALWAYS_ON_TOP_RESET_KEY]: 'done' });
    const loaded = loadSettings(storage);
    storeSettings(storage, { ...loaded, speechRate: 1.2 });
    const saved = JSON.parse(items.get(KEY)!);
    expect(Object.keys(saved)).toEqual([...Object.keys(DEFAULT_SETTINGS), 'zeta', 'alpha']);
    expect(saved).toMatchObject({ silenceSeconds: 3, speechRate: 1.2, zeta: 1, alpha: { nested: true } });
    expect(serializeSettings(loadSettings(storage))).toBe(items.get(KEY));
  });

  it('ignores a failed write', () => {
    const { storage } = memoryStorage({}, { set: true });
    expect(() => storeSettings(storage, { ...DEFAULT_SETTINGS })).not.toThrow();
  });
});

describe('the panel fields', () => {
  it.each([
    [clampSilenceSeconds, 0, 2],
    [clampSilenceSeconds, '0', 2],
    [clampSilenceSeconds, 0.5, 1],
    [clampSilenceSeconds, 11, 10],
    [clampSilenceSeconds, '3.5', 3.5],
    [clampSilenceSeconds, '', 2],
    [clampSilenceSeconds, 'abc', 2],
    [clampAutoStopSeconds, 500, 500],
    [clampAutoStopSeconds, -5, 0],
    [clampAutoStopSeconds, '', 0],
    [clampAutoStopSeconds, '15', 15],
    [clampAutoStopSeconds, 'x', 0],
    [clampParagraphPauseMs, 333, 333],
    [clampParagraphPauseMs, 2001, 2000],
    [clampParagraphPauseMs, 12.6, 13],
    [clampParagraphPauseMs, -1, 0],
    [clampParagraphPauseMs, '', 0],
    [clampParagraphPauseMs, '2001', 2000],
    [clampParagraphPauseMs, '12.6', 13],
  ])('%o(%o) stores %o', (clamp, entry, stored) => {
    expect(clamp(entry)).toBe(stored);
  });

  it('shows the reading speed with one decimal', () => {
    expect([1, 0.6, 1.25].map(formatSpeechRate)).toEqual(['1.0×', '0.6×', '1.3×']);
  });
});

describe('voices', () => {
  it('falls back to the bundled voice', () => {
    expect(currentVoice(memoryStorage().storage)).toBe('en_GB-cori-high.onnx');
    expect(currentVoice(memoryStorage({ [VOICE_KEY]: '' }).storage)).toBe('en_GB-cori-high.onnx');
    expect(currentVoice(memoryStorage({}, { get: true }).storage)).toBe('en_GB-cori-high.onnx');
    const { storage } = memoryStorage();
    chooseVoice(storage, 'en_US-ryan-high.onnx');
    expect(currentVoice(storage)).toBe('en_US-ryan-high.onnx');
    expect(() => chooseVoice(memoryStorage({}, { set: true }).storage, 'x.onnx')).not.toThrow();
  });

  it('offers the catalogue for an empty list and labels other files by name', () => {
    expect(voiceOptions([]).map((option) => option.label)).toEqual([
      'Cori (British)',
      'Alba (Scottish)',
      'Northern (Northern English)',
      'Alan (British)',
      'Lessac (American)',
      'Ryan (American)',
    ]);
    expect(voiceOptions(['en_GB-cori-high.onnx', 'de_DE-thorsten-high.onnx', 'custom'])).toEqual([
      { value: 'en_GB-cori-high.onnx', label: 'Cori (British)' },
      { value: 'de_DE-thorsten-high.onnx', label: 'de_DE-thorsten-high' },
      { value: 'custom', label: 'custom' },
    ]);
    expect(voiceLabel('a.onnx.onnx')).toBe('a.onnx');
  });

  it('asks the shell for the installed voices', async () => {
    const refused = createMockShell();
    await expect(installedVoices(refused.shell)).resolves.toBeUndefined();
    expect(refused.bridge.calls).toEqual([{ name: 'installed_piper_voices', args: undefined }]);

    const answered = createMockShell({ commands: { installed_piper_voices: () => ['a.onnx', 'b.onnx'] } });
    await expect(installedVoices(answered.shell)).resolves.toEqual(['a.onnx', 'b.onnx']);
    answered.bridge.answerUnchecked('installed_piper_voices', () => 'not a list');
    await expect(installedVoices(answered.shell)).resolves.toBeUndefined();
  });
});

describe('the manual update check', () => {
  const prompt = (kind: 'available' | 'uptodate' | 'error' | 'skipped') => () => ({
    kind,
    current: '1.2.2',
    version: '1.3.0',
    notes: '',
  });

  it.each([
    ['uptodate', "You're up to date (v1.2.2)", false],
    ['available', 'Update available: Parlowick 1.3.0', true],
    ['error', UPDATE_CHECK_FAILED_TEXT, false],
    ['skipped', UPDATE_CHECK_FAILED_TEXT, false],
  ] as const)('answers %s with %o', async (kind, text, opens) => {
    const { shell, bridge } = createMockShell({
      commands: { update_check: prompt(kind), update_show_prompt: () => null },
    });
    await expect(checkForUpdatesManually(shell)).resolves.toBe(text);
    expect(bridge.calls[0]).toEqual({ name: 'update_check', args: { manual: true } });
    expect(bridge.calls.some((call) => call.name === 'update_show_prompt')).toBe(opens);
  });

  it('reports a refused prompt after showing the found version', async () => {
    const { shell } = createMockShell({
      commands: {
        update_check: prompt('available'),
        update_show_prompt: () => {
          throw 'no window';
        },
      },
    });
    const shown: string[] = [];
    await expect(checkForUpdatesManually(shell, (text) => shown.push(text))).resolves.toBe(UPDATE_CHECK_FAILED_TEXT);
    expect(shown).toEqual(['Update available: Parlowick 1.3.0']);
  });

  it('fails at once without the shell', async () => {
    await expect(checkForUpdatesManually(createShell(undefined))).resolves.toBe(UPDATE_CHECK_FAILED_TEXT);
  });
});

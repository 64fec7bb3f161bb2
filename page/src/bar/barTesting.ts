import { vi } from 'vitest';
// Loaded up front: the shell loads its clipboard and shortcut bindings on first use, which a fake clock would
// otherwise have to wait for in real time.
import '../shell/clipboard';
import '../shell/globalShortcut';
import { fakeShortcuts } from '../hotkeys/fakeShortcuts';
import type { PagePlatform } from '../platform';
import type { SettingsStorage } from '../settings/settings';
import { createMockShell, type MockBridgeOptions } from '../testing/mockBridge';
import { createBarController } from './controller';
import type { BackupSpeechEngine, SpeechPlayer } from './seams';
import type { CompanionSettings } from './types';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = null>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

export function memoryStorage(items: Record<string, string> = {}): SettingsStorage & { items: Map<string, string> } {
  const map = new Map(Object.entries(items));
  return {
    items: map,
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => void map.set(key, value),
  };
}

export const SETTINGS_KEY = 'brindlefox-voice-settings-v2:Primary Reader';

/** A backup engine whose start and result the test decides; it records what the bar asked of it. */
export function fakeBackup() {
  const log: string[] = [];
  const callbacks: { activity?: () => void; result?: (text: string) => void } = {};
  const heard = { transcription: '' };
  const engine = {
    log,
    heard,
    activity: () => callbacks.activity?.(),
    result: (text: string) => callbacks.result?.(text),
    start: vi.fn<BackupSpeechEngine['start']>(async (onActivity, onResult) => {
      log.push('start');
      callbacks.activity = onActivity;
      callbacks.result = onResult;
    }),
    stop: vi.fn<BackupSpeechEngine['stop']>(async () => {
      log.push('stop');
      return { audio: new Blob([]), mimeType: '', transcription: heard.transcription };
    }),
    cancel: vi.fn(() => void log.push('cancel')),
    clearTranscript: vi.fn(() => void log.push('clear')),
  };
  return engine;
}

export interface SpokenChunk {
  text: string;
  rate: number;
  gap: number;
  done(): void;
  failed(): void;
}

/**
 * A speech player that speaks nothing: it records what it was asked, and the test ends or fails
 * each chunk. Like the real one, `stop` and a new `speak` void the callbacks of earlier chunks.
 */
export function fakePlayer() {
  const spoken: SpokenChunk[] = [];
  const prefetched: string[] = [];
  let paused = false;
  let current = 0;
  const guarded = (turn: number, callback: () => void) => () => {
    if (turn === current) callback();
  };
  const player = {
    spoken,
    prefetched,
    speak: vi.fn<SpeechPlayer['speak']>((text, rate, done, failed, gapMs = 0) => {
      const turn = ++current;
      paused = false;
      spoken.push({ text, rate, gap: gapMs, done: guarded(turn, done), failed: guarded(turn, failed) });
    }),
    prefetch: vi.fn<SpeechPlayer['prefetch']>((text) => void prefetched.push(text)),
    pause: vi.fn(() => void (paused = true)),
    resume: vi.fn(() => void (paused = false)),
    stop: vi.fn(() => {
      current++;
      paused = false;
    }),
    get paused() {
      return paused;
    },
    /** The texts spoken so far, in order. */
    texts: () => spoken.map((chunk) => chunk.text),
    last: () => spoken[spoken.length - 1],
  };
  return player;
}

export interface BarSetup {
  settings?: Partial<CompanionSettings>;
  bridge?: MockBridgeOptions;
  refusedKeys?: string[];
  /** The program the page runs in; the test's web view by default. */
  platform?: PagePlatform;
}

/**
 * A controller over a mock shell whose commands all succeed at once: the target "Notes", an
 * engine that prepares and listens. Tests replace single answers to steer a flow.
 */
export function barHarness(setup: BarSetup = {}) {
  const { shell, bridge } = createMockShell({
    ...setup.bridge,
    commands: {
      prepare_native_dictation: () => null,
      capture_typing_target: () => ({ title: 'Notes', isClaude: false }),
      return_to_typing_target: () => null,
      start_native_dictation: () => null,
      stop_native_dictation: () => null,
      type_into_typing_target: () => null,
      set_keep_on_top: () => null,
      update_check: () => ({ kind: 'uptodate', current: '1.2.2', version: '1.2.2', notes: '' }),
      update_show_prompt: () => null,
      ...setup.bridge?.commands,
    },
    unchecked: { 'plugin:window|set_always_on_top': () => null, ...setup.bridge?.unchecked },
  });
  const keys = fakeShortcuts(bridge, setup.refusedKeys);
  const storage = memoryStorage({
    'parlowick-always-on-top-reset-1.1.10': 'done',
    [SETTINGS_KEY]: JSON.stringify(setup.settings ?? {}),
  });
  const backup = fakeBackup();
  const player = fakePlayer();
  const bar = createBarController({ shell, storage, backup, player, random: () => 0.5, platform: setup.platform });
  const names = (name: string) => bridge.calls.filter((call) => call.name === name);
  /** The texts typed into the target, in order. */
  const typed = () => names('type_into_typing_target').map((call) => call.args?.text);
  return { shell, bridge, keys, storage, backup, player, bar, names, typed, snap: () => bar.getSnapshot() };
}

/** A bar listening through the backup engine: the native start was refused. */
export async function listeningWithBackup() {
  const harness = barHarness({
    bridge: {
      commands: {
        start_native_dictation: () => {
          throw 'no helper';
        },
      },
    },
  });
  harness.bar.start();
  harness.bar.startDictation();
  await settle();
  return harness;
}

/** Lets pending answers, events and zero-delay work run, without moving the fake clock. */
export const settle = () => vi.advanceTimersByTimeAsync(0);
export const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

import type { BarController, BarSnapshot, CompanionSettings } from '../bar/types';
import { DEFAULT_SETTINGS } from '../settings/settings';

export const STUB_SETTINGS: CompanionSettings = { ...DEFAULT_SETTINGS };

export const STUB_SNAPSHOT: BarSnapshot = {
  state: 'idle',
  statusText: 'Ready',
  engineReady: true,
  micLevel: 0,
  countdownSeconds: 2,
  liveWords: '',
  isReading: false,
  readingSource: '',
  nativeDrops: 0,
  settings: STUB_SETTINGS,
};

export type StubSnapshotChange = Partial<Omit<BarSnapshot, 'settings'>> & { settings?: Partial<CompanionSettings> };

export interface StubController extends BarController {
  /** Every method call, by name (saveSettings with its record). */
  readonly calls: Array<{ method: string; args: unknown[] }>;
  /** Replaces parts of the snapshot and tells the subscribers. */
  set(change: StubSnapshotChange): void;
}

/** A controller that shows fixed snapshots and records what the view asks of it. */
export function createStubController(change: StubSnapshotChange = {}): StubController {
  let snapshot: BarSnapshot = STUB_SNAPSHOT;
  const listeners = new Set<() => void>();
  const calls: StubController['calls'] = [];
  const set = (next: StubSnapshotChange) => {
    snapshot = { ...snapshot, ...next, settings: { ...snapshot.settings, ...next.settings } };
    for (const listener of [...listeners]) listener();
  };
  set(change);
  const record =
    (method: string) =>
    (...args: unknown[]) => {
      calls.push({ method, args });
    };
  return {
    calls,
    set,
    getSnapshot: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start: record('start'),
    dispose: record('dispose'),
    startDictation: record('startDictation'),
    stopEverything: record('stopEverything'),
    addTime: record('addTime'),
    insertNow: record('insertNow'),
    toggleContinuous: record('toggleContinuous'),
    toggleReading: record('toggleReading'),
    readSelection: record('readSelection'),
    handleDrop: record('handleDrop'),
    saveSettings(next) {
      calls.push({ method: 'saveSettings', args: [next] });
      set({ settings: next });
    },
  };
}

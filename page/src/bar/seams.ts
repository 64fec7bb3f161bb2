// What the bar's controller needs from the world, passed in so tests can drive it with fake
// timers and a mock shell, and so reading aloud plugs in later.

import type { BarState, CompanionSettings } from './types';

export interface Clock {
  /** Wall-clock milliseconds. */
  now(): number;
}

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

/** The page's clock and timers, looked up at each call so that test clocks installed later apply. */
export const systemClock: Clock = { now: () => Date.now() };
export const systemTimers: Timers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

/** What the backup engine heard, as stop answers it. */
export interface BackupStopResult {
  /** The recording; empty unless the engine keeps audio. */
  audio: Blob;
  mimeType: string;
  transcription: string;
}

/** The speech engine used when the native one cannot start. */
export interface BackupSpeechEngine {
  /**
   * Opens the microphone and listens; resolves once listening, rejects when the microphone can't
   * be had. `onActivity` reports sound, `onResult` each new transcript of the phrase. Without
   * `withRecognition` (on by default) it only records and reports sound.
   */
  start(onActivity: () => void, onResult: (transcript: string) => void, withRecognition?: boolean): Promise<void>;
  /** Ends listening; answers with what was heard (empty when nothing runs). */
  stop(): Promise<BackupStopResult>;
  /** Ends listening and drops what was heard. */
  cancel(): void;
  /** Starts the next phrase empty, while listening goes on. */
  clearTranscript(): void;
}

/** What the reading side may see of and do to the bar. */
export interface ReadingHost {
  readonly state: BarState;
  readonly settings: CompanionSettings;
  setStatus(text: string): void;
}

/** Reading aloud, as the bar's controls reach it. */
export interface ReadingSeam {
  /** ▶ / Ⅱ. */
  toggleReading(host: ReadingHost): void;
  /** 🔊 and the read hotkey. */
  readSelection(host: ReadingHost): void;
  /** Ends any reading at once (Talk, ■, teardown). */
  stop(): void;
}

export const NOTHING_SELECTED_TEXT =
  'Nothing selected — highlight some text, then press Read (or drag it onto the bar).';

/** Until reading aloud exists: ▶ has nothing to play and no selection is ever found. */
export const noReading: ReadingSeam = {
  toggleReading() {},
  readSelection(host) {
    host.setStatus(NOTHING_SELECTED_TEXT);
  },
  stop() {},
};

export const NO_MEDIA_DEVICES_TEXT = 'This window has no microphone access.';

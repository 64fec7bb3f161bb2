// What the bar's controller needs from the world, passed in so tests can drive it with fake
// timers and a mock shell, and so reading aloud plugs in later.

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

export type { SpeechPlayer } from '../reading/player';

export const NO_MEDIA_DEVICES_TEXT = 'This window has no microphone access.';

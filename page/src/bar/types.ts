// What the bar's controller and the bar's view share: the controller (plain TypeScript, no DOM)
// owns the state and the flows; the view renders a snapshot and forwards clicks.

import type { DroppedData } from '../reading/documents';

export type TalkHotkeyMode = 'pushToTalk' | 'toggle';

/** The bar's settings record, as stored (keys in this order, then any keys of the stored object). */
export interface CompanionSettings {
  silenceSeconds: number;
  addSeconds: number;
  speechRate: number;
  readRepliesAutomatically: boolean;
  listenAfterReading: boolean;
  skipContentBoxes: boolean;
  includeStoryContext: boolean;
  target: string;
  pressEnterAfterTyping: boolean;
  readClaudeReplies: boolean;
  alwaysOnTop: boolean;
  talkHotkey: string;
  talkHotkeyMode: TalkHotkeyMode | string;
  readHotkey: string;
  autoStopSeconds: number;
  continuousListening: boolean;
  showTextUnderBar: boolean;
  paragraphPauseMs: number;
  checkUpdatesAutomatically: boolean;
  skippedUpdateVersion: string;
}

export type BarState = 'idle' | 'starting' | 'recording' | 'typing' | 'response';

/** What the bar view draws; a new object after every change (fit for useSyncExternalStore). */
export interface BarSnapshot {
  readonly state: BarState;
  readonly statusText: string;
  readonly engineReady: boolean;
  readonly micLevel: number;
  readonly countdownSeconds: number;
  readonly liveWords: string;
  /** A chunk is being spoken (▶ shows Ⅱ). */
  readonly isReading: boolean;
  /** The text being read, for the box under the bar; empty when none. */
  readonly readingSource: string;
  /**
   * How many drops of files the window delivered itself (`files-dropped`). Such a drop may reach
   * the page's own drop handling late or never, so the view ends its drop highlight at each.
   */
  readonly nativeDrops: number;
  readonly settings: CompanionSettings;
}

export interface BarController {
  getSnapshot(): BarSnapshot;
  subscribe(listener: () => void): () => void;
  /** The view mounted: listeners, engine preparation, hotkeys, keep-on-top sync, update check. */
  start(): void;
  /** The view is torn down: timers stopped, listeners and hotkeys released, late results dropped. */
  dispose(): void;
  startDictation(): void;
  stopEverything(text?: string): void;
  addTime(): void;
  insertNow(): void;
  toggleContinuous(): void;
  /** ▶ / Ⅱ. */
  toggleReading(): void;
  /** 🔊. */
  readSelection(): void;
  /** Text or files dropped on the bar. */
  handleDrop(data: DroppedData): void;
  /** Every settings change goes through here: the whole record, one key replaced. */
  saveSettings(next: CompanionSettings): void;
}

import type { CompanionSettings } from '../bar/types';

/** What the settings need of the web view's local storage; either call may throw. */
export interface SettingsStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const DEFAULT_SETTINGS: Readonly<CompanionSettings> = Object.freeze({
  silenceSeconds: 2,
  addSeconds: 5,
  speechRate: 1,
  readRepliesAutomatically: true,
  listenAfterReading: false,
  skipContentBoxes: true,
  includeStoryContext: false,
  target: 'antigravity',
  pressEnterAfterTyping: false,
  readClaudeReplies: false,
  alwaysOnTop: true,
  talkHotkey: '',
  talkHotkeyMode: 'pushToTalk',
  readHotkey: '',
  autoStopSeconds: 0,
  continuousListening: true,
  showTextUnderBar: false,
  paragraphPauseMs: 350,
  checkUpdatesAutomatically: true,
  skippedUpdateVersion: '',
});

/** The record's own keys, in the order they are written. */
export const SETTINGS_KEYS = Object.keys(DEFAULT_SETTINGS) as (keyof CompanionSettings)[];

export const SETTINGS_KEY_PREFIX = 'brindlefox-voice-settings-v2:';
export const BAR_READER_NAME = 'Primary Reader';
/** Set once the stored always-on-top flag has been forced on, for every record of the storage. */
export const ALWAYS_ON_TOP_RESET_KEY = 'parlowick-always-on-top-reset-1.1.10';

export function settingsKey(readerName: string): string {
  return SETTINGS_KEY_PREFIX + (readerName === '' ? 'local' : readerName);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The defaults overlaid with a stored object. A stored value of another type than its default is
 * dropped for the default, so one damaged field cannot break the flows that read it; values are
 * not clamped. Keys the record does not know follow the known ones, in their stored order.
 */
export function settingsFromStored(stored: unknown): CompanionSettings {
  const record: Record<string, unknown> = { ...DEFAULT_SETTINGS };
  if (!isRecord(stored)) return record as unknown as CompanionSettings;
  for (const key of SETTINGS_KEYS) {
    const value = stored[key];
    if (value !== undefined && typeof value === typeof DEFAULT_SETTINGS[key]) {
      record[key] = value;
    }
  }
  for (const [key, value] of Object.entries(stored)) {
    if (!(key in DEFAULT_SETTINGS)) record[key] = value;
  }
  return record as unknown as CompanionSettings;
}

/** The record as stored: known keys in their order, then any others the record carries. */
export function serializeSettings(settings: CompanionSettings): string {
  const ordered: Record<string, unknown> = {};
  for (const key of SETTINGS_KEYS) ordered[key] = settings[key];
  for (const [key, value] of Object.entries(settings)) {
    if (!(key in DEFAULT_SETTINGS)) ordered[key] = value;
  }
  return JSON.stringify(ordered);
}

/** Reads the record once; an unreadable or malformed one gives the defaults. */
export function loadSettings(storage: SettingsStorage, readerName: string = BAR_READER_NAME): CompanionSettings {
  const key = settingsKey(readerName);
  let loaded: CompanionSettings;
  try {
    loaded = settingsFromStored(JSON.parse(storage.getItem(key) ?? '{}'));
  } catch {
    loaded = settingsFromStored(undefined);
  }
  // Older versions could leave the bar hidden behind other windows; that is undone once per storage.
  try {
    if (storage.getItem(ALWAYS_ON_TOP_RESET_KEY) !== 'done') {
      let migrated = loaded;
      if (loaded.alwaysOnTop !== true) {
        migrated = { ...loaded, alwaysOnTop: true };
        storage.setItem(key, serializeSettings(migrated));
      }
      storage.setItem(ALWAYS_ON_TOP_RESET_KEY, 'done');
      return migrated;
    }
  } catch {
    // The record as read stays in use.
  }
  return loaded;
}

/** Writes the whole record; a failed write is ignored (the change holds until the page closes). */
export function storeSettings(
  storage: SettingsStorage,
  settings: CompanionSettings,
  readerName: string = BAR_READER_NAME,
): void {
  try {
    storage.setItem(settingsKey(readerName), serializeSettings(settings));
  } catch {
    // Nothing to tell the user; the record in memory is the one in use.
  }
}

/** A number field's entry: a number, or the field's text. Empty or unreadable text gives NaN. */
export type NumberEntry = number | string;

function entryNumber(entry: NumberEntry): number {
  if (typeof entry === 'number') return entry;
  return entry.trim() === '' ? NaN : Number(entry);
}

/** The pause field: 1 to 10 seconds; nothing usable, or 0, gives 2. */
export function clampSilenceSeconds(entry: NumberEntry): number {
  const value = entryNumber(entry);
  if (Number.isNaN(value) || value === 0) return 2;
  return Math.min(10, Math.max(1, value));
}

/** The auto-stop field: never below 0; large values are kept as entered. */
export function clampAutoStopSeconds(entry: NumberEntry): number {
  const value = entryNumber(entry);
  if (Number.isNaN(value)) return 0;
  return Math.max(0, value);
}

/** The paragraph-pause field: whole milliseconds from 0 to 2000. */
export function clampParagraphPauseMs(entry: NumberEntry): number {
  const value = entryNumber(entry);
  if (Number.isNaN(value)) return 0;
  return Math.min(2000, Math.max(0, Math.round(value)));
}

/** The reading speed shown beside its slider: one decimal and "×". */
export function formatSpeechRate(rate: number): string {
  return `${rate.toFixed(1)}×`;
}

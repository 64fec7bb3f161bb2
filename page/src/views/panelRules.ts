// Rules of the settings panel's fields: what an entry is stored as, which voices are offered and
// how a key press becomes an accelerator text. Pure functions, no DOM.

/** The entry as a number; empty text is not a number. */
function entryNumber(entry: string): number {
  return entry.trim() === '' ? Number.NaN : Number(entry);
}

/** Pause before inserting: 1 to 10; nothing usable (or 0) falls back to the default of 2. */
export function clampSilenceSeconds(entry: string): number {
  const value = entryNumber(entry);
  if (!Number.isFinite(value) || value === 0) return 2;
  return Math.min(10, Math.max(1, value));
}

/** Auto-stop: never below 0; no upper bound, the field's maximum only guides the arrows. */
export function clampAutoStopSeconds(entry: string): number {
  const value = entryNumber(entry);
  if (Number.isNaN(value)) return 0;
  return Math.max(0, value);
}

/** Paragraph pause: whole milliseconds, 0 to 2000. */
export function clampParagraphPauseMs(entry: string): number {
  const value = entryNumber(entry);
  if (Number.isNaN(value)) return 0;
  return Math.min(2000, Math.max(0, Math.round(value)));
}

export interface CatalogueVoice {
  file: string;
  name: string;
  accent: string;
}

export const VOICE_CATALOGUE: readonly CatalogueVoice[] = [
  { file: 'en_GB-cori-high.onnx', name: 'Cori', accent: 'British' },
  { file: 'en_GB-alba-medium.onnx', name: 'Alba', accent: 'Scottish' },
  { file: 'en_GB-northern_english_male-medium.onnx', name: 'Northern', accent: 'Northern English' },
  { file: 'en_GB-alan-medium.onnx', name: 'Alan', accent: 'British' },
  { file: 'en_US-lessac-high.onnx', name: 'Lessac', accent: 'American' },
  { file: 'en_US-ryan-high.onnx', name: 'Ryan', accent: 'American' },
];

export const DEFAULT_VOICE = 'en_GB-cori-high.onnx';
export const VOICE_KEY = 'vzk-voice-model';

export interface VoiceOption {
  value: string;
  text: string;
}

/** The options of the voice list: the given files, or the whole catalogue when there are none. */
export function voiceOptions(files: readonly string[]): VoiceOption[] {
  const list = files.length > 0 ? files : VOICE_CATALOGUE.map((voice) => voice.file);
  return list.map((file) => {
    const known = VOICE_CATALOGUE.find((voice) => voice.file === file);
    return { value: file, text: known ? `${known.name} (${known.accent})` : file.replace(/\.onnx$/, '') };
  });
}

/** The chosen voice; the bundled one when nothing (or nothing readable) is stored. */
export function currentVoice(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): string {
  try {
    return storage?.getItem(VOICE_KEY) || DEFAULT_VOICE;
  } catch {
    return DEFAULT_VOICE;
  }
}

export function storeVoice(file: string, storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(VOICE_KEY, file);
  } catch {
    // The choice holds until the panel closes; the next start uses the old voice.
  }
}

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const NAMED_KEYS: Record<string, string> = {
  Space: 'Space',
  Enter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Insert: 'Insert',
  Delete: 'Delete',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
};

/** The global-shortcut name of a physical key, or null for keys that make no shortcut. */
export function keyName(code: string): string | null {
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1];
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1];
  match = /^Numpad([0-9])$/.exec(code);
  if (match) return `Num${match[1]}`;
  match = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (match) return code;
  return NAMED_KEYS[code] ?? null;
}

/** The accelerator text of a key press: modifiers held, in a fixed order, then the key. */
export function keyToAccelerator(press: KeyPress): string | null {
  const name = keyName(press.code);
  if (name === null) return null;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('CommandOrControl');
  if (press.altKey) parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  if (press.metaKey) parts.push('Super');
  parts.push(name);
  return parts.join('+');
}

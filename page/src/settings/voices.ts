import type { Shell } from '../shell/shell';
import type { SettingsStorage } from './settings';

export interface CatalogueVoice {
  file: string;
  name: string;
  accent: string;
  note: string;
  megabytes: number;
  bundled: boolean;
}

export const VOICE_CATALOGUE: readonly CatalogueVoice[] = [
  {
    file: 'en_GB-cori-high.onnx',
    name: 'Cori',
    accent: 'British',
    note: 'The voice that comes with the app.',
    megabytes: 0,
    bundled: true,
  },
  {
    file: 'en_GB-alba-medium.onnx',
    name: 'Alba',
    accent: 'Scottish',
    note: 'Warmer and slower. Suits being read to at length.',
    megabytes: 63,
    bundled: false,
  },
  {
    file: 'en_GB-northern_english_male-medium.onnx',
    name: 'Northern',
    accent: 'Northern English',
    note: "A man's voice, plain and unhurried.",
    megabytes: 63,
    bundled: false,
  },
  {
    file: 'en_GB-alan-medium.onnx',
    name: 'Alan',
    accent: 'British',
    note: 'Mature British male, calm storyteller.',
    megabytes: 63,
    bundled: false,
  },
  {
    file: 'en_US-lessac-high.onnx',
    name: 'Lessac',
    accent: 'American',
    note: 'Clear and even. The easiest to follow at speed.',
    megabytes: 113,
    bundled: false,
  },
  {
    file: 'en_US-ryan-high.onnx',
    name: 'Ryan',
    accent: 'American',
    note: "A man's voice with a little more weight to it.",
    megabytes: 113,
    bundled: false,
  },
];

export const VOICE_KEY = 'vzk-voice-model';
export const DEFAULT_VOICE = 'en_GB-cori-high.onnx';

/** The chosen voice's model file; the bundled voice when none is stored or storage fails. */
export function currentVoice(storage: SettingsStorage): string {
  try {
    return storage.getItem(VOICE_KEY) || DEFAULT_VOICE;
  } catch {
    return DEFAULT_VOICE;
  }
}

/** Stores the chosen voice at once; a failed write is ignored. */
export function chooseVoice(storage: SettingsStorage, file: string): void {
  try {
    storage.setItem(VOICE_KEY, file);
  } catch {
    // The voice stays the stored one.
  }
}

/** "{name} ({accent})" for a catalogue voice, else the file name without a final ".onnx". */
export function voiceLabel(file: string): string {
  const known = VOICE_CATALOGUE.find((voice) => voice.file === file);
  if (known) return `${known.name} (${known.accent})`;
  return file.endsWith('.onnx') ? file.slice(0, -'.onnx'.length) : file;
}

export interface VoiceOption {
  value: string;
  label: string;
}

/** The choice list for a voice list; an empty list offers the catalogue. */
export function voiceOptions(files: readonly string[]): VoiceOption[] {
  const offered = files.length > 0 ? files : VOICE_CATALOGUE.map((voice) => voice.file);
  return offered.map((file) => ({ value: file, label: voiceLabel(file) }));
}

/**
 * The voices the program has installed, to replace the panel's first list ([the current voice]);
 * undefined without the shell, when the command is refused or answers something else.
 */
export async function installedVoices(shell: Shell): Promise<string[] | undefined> {
  if (!shell.present) return undefined;
  try {
    const answer: unknown = await shell.invoke('installed_piper_voices');
    if (Array.isArray(answer) && answer.every((file) => typeof file === 'string')) return answer as string[];
  } catch {
    // The native side may not list voices; the panel keeps the current one.
  }
  return undefined;
}

// The user's own pronunciation list, applied to every text before it is
// synthesised, cached or spoken. The list is hand-edited in local storage, so
// it is read afresh on each use and anything malformed is simply ignored.

export const PRONUNCIATIONS_KEY = 'vzk-pronunciations';

/** One entry: `say` as written in the text, `as` what to speak instead. */
export interface Pronunciation {
  say: string;
  as: string;
}

export interface PronunciationStorage {
  getItem(key: string): string | null;
}

function isUsable(entry: unknown): entry is Pronunciation {
  if (typeof entry !== 'object' || entry === null) return false;
  const { say, as } = entry as Record<string, unknown>;
  return typeof say === 'string' && typeof as === 'string' && say.trim() !== '' && as.trim() !== '';
}

/** The usable entries of a stored value, as stored (untrimmed); [] for anything malformed. */
export function parsePronunciations(raw: string | null): Pronunciation[] {
  if (raw === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(isUsable).map(({ say, as }) => ({ say, as }));
}

export function loadPronunciations(storage: PronunciationStorage | null | undefined): Pronunciation[] {
  try {
    return storage ? parsePronunciations(storage.getItem(PRONUNCIATIONS_KEY)) : [];
  } catch {
    return [];
  }
}

function isWordUnit(text: string, index: number): boolean {
  if (index < 0 || index >= text.length) return false;
  const c = text.charCodeAt(index);
  return (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f;
}

function isBoundary(text: string, index: number): boolean {
  return isWordUnit(text, index - 1) !== isWordUnit(text, index);
}

// Case folding per UTF-16 code unit, the way a case-insensitive non-Unicode
// regular expression compares: upper-case, unless that changes the length or
// turns a non-ASCII unit into ASCII (so "ſ" does not match "s").
function fold(unit: number): number {
  const upper = String.fromCharCode(unit).toUpperCase();
  if (upper.length !== 1) return unit;
  const folded = upper.charCodeAt(0);
  return unit >= 0x80 && folded < 0x80 ? unit : folded;
}

function matchesAt(text: string, index: number, word: string): boolean {
  for (let i = 0; i < word.length; i++) {
    const a = text.charCodeAt(index + i);
    const b = word.charCodeAt(i);
    if (a !== b && fold(a) !== fold(b)) return false;
  }
  return true;
}

/**
 * Replaces every whole-word occurrence of `word` (literal, any letter case) by
 * `replacement`, left to right without overlaps. Built by hand rather than from
 * a RegExp so user text never acts as a pattern, and `$` in the replacement is
 * taken literally.
 */
function replaceWholeWord(text: string, word: string, replacement: string): string {
  let out = '';
  let copied = 0;
  let i = 0;
  while (i + word.length <= text.length) {
    if (isBoundary(text, i) && isBoundary(text, i + word.length) && matchesAt(text, i, word)) {
      out += text.slice(copied, i) + replacement;
      i += word.length;
      copied = i;
    } else {
      i++;
    }
  }
  return out + text.slice(copied);
}

/**
 * Applies the entries longest `say` first (stable for equal lengths), each to
 * the result of the ones before, so "SQL Server" wins over "SQL".
 */
export function applyPronunciationList(text: string, list: readonly Pronunciation[]): string {
  const ordered = [...list].sort((a, b) => b.say.length - a.say.length);
  let result = text;
  for (const entry of ordered) {
    const say = entry.say.trim();
    // A blank word would match everywhere without advancing.
    if (say !== '') result = replaceWholeWord(result, say, entry.as.trim());
  }
  return result;
}

/** Reads the stored list and applies it; a missing or broken list leaves the text as it is. */
export function applyPronunciations(text: string, storage: PronunciationStorage | null | undefined): string {
  return applyPronunciationList(text, loadPronunciations(storage));
}

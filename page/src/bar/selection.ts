// Reading the text highlighted in another application. The page cannot see it, so it borrows the
// clipboard: a marker goes in, the application in front is asked to copy, and whatever replaces the
// marker is the selection. The user's clipboard text is put back afterwards, whatever happened.

import type { ClipboardOps } from '../shell/clipboard';
import { isBlank } from '../reading/text';
import type { Clock, Timers } from './seams';

export const NOTHING_SELECTED_TEXT =
  'Nothing selected — highlight some text, then press Read (or drag it onto the bar).';
export const SELECTION_LABEL = 'Reading your selection';

/** How long the copy may take to reach the clipboard, and how often it is looked at meanwhile. */
export const SELECTION_WAIT_MS = 900;
export const SELECTION_LOOK_MS = 60;

/**
 * A text no application copies by chance. It holds no U+0000: some clipboards end a text there,
 * which would leave a different text than the one written.
 */
export function selectionMarker(now: number, random: number): string {
  const digits = random.toString(36).split('.')[1] ?? '0';
  return `\u2063PW-${now}-${digits}\u2063`;
}

export interface SelectionDeps {
  clipboard: ClipboardOps;
  /** Presses the copy shortcut in the application in front. */
  copy(): Promise<unknown>;
  clock: Clock;
  timers: Timers;
  random?: () => number;
}

/**
 * The highlighted text, or null when nothing was copied within the wait. Clipboard failures count
 * as nothing found; they never end the call early, and the restore always runs.
 */
export async function captureSelection(deps: SelectionDeps): Promise<string | null> {
  const { clipboard, clock, timers } = deps;
  const wait = (ms: number) => new Promise<void>((resolve) => timers.setTimeout(resolve, ms));
  const read = () => clipboard.readText().catch(() => undefined);

  // undefined: the read failed; null: the clipboard holds something other than text.
  const saved = await read();
  const marker = selectionMarker(clock.now(), (deps.random ?? Math.random)());
  await clipboard.writeText(marker).catch(() => undefined);
  let selection: string | null = null;
  let lastSeen: string | null | undefined = marker;
  try {
    await deps.copy().catch(() => undefined);
    const deadline = clock.now() + SELECTION_WAIT_MS;
    // Bounded by the deadline; each look waits first, so a slow clock still ends.
    for (let looks = 0; clock.now() < deadline && looks < SELECTION_WAIT_MS / SELECTION_LOOK_MS + 1; looks++) {
      await wait(SELECTION_LOOK_MS);
      lastSeen = await read();
      const text = lastSeen ?? marker;
      if (text !== marker && !isBlank(text)) {
        selection = text;
        break;
      }
    }
  } finally {
    await restore(clipboard, saved, marker, lastSeen);
  }
  return selection;
}

async function restore(
  clipboard: ClipboardOps,
  saved: string | null | undefined,
  marker: string,
  lastSeen: string | null | undefined,
) {
  if (typeof saved === 'string') {
    await clipboard.writeText(saved).catch(() => undefined);
    return;
  }
  // What the clipboard held could not be read as text, so it cannot be put back: never write over
  // what is there now, except to take our own marker away again.
  if (lastSeen === marker) await clipboard.writeText('').catch(() => undefined);
}

/** One native-speech payload. */
export interface SpeechPiece {
  text: string;
  isFinal: boolean;
}

/**
 * Builds the phrase's transcript from the native engine's pieces: the finals so far, then the
 * latest interim text, which the next piece replaces.
 */
export class TranscriptAccumulator {
  private finalParts: string[] = [];

  reset(): void {
    this.finalParts = [];
  }

  update({ text, isFinal }: SpeechPiece): string {
    const piece = text.trim();
    if (isFinal && piece !== '') this.finalParts.push(piece);
    const parts = !isFinal && piece !== '' ? [...this.finalParts, piece] : this.finalParts;
    return parts.join(' ');
  }
}

/** The text typed for a phrase: single-spaced, trimmed, capitalised, one space after; or empty. */
export function normalizeTypedText(text: string): string {
  const collapsed = text.replace(/\s+/g, ' ').trim();
  if (collapsed === '') return '';
  const first = String.fromCodePoint(collapsed.codePointAt(0)!);
  return `${first.toUpperCase()}${collapsed.slice(first.length)} `;
}

/** Whether a text holds anything but whitespace. */
export function hasWords(text: string): boolean {
  return /\S/.test(text);
}

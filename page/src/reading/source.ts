// What the reading-source box shows. A short text is shown whole; of a long one only a stretch
// from the chunk being read, so that neither the page's layout nor React's work grows with the
// document. The chunks are found in the text by walking forward from where the last one ended.

import { FENCE, isBullet, isSentenceMark, isWhitespace, type ReadingItem } from './text';

/** Texts up to this many code units are shown whole; of longer ones the box shows this many. */
export const SOURCE_BOX_LIMIT = 2000;

/** Stands where the shown stretch leaves text out. */
export const MORE_MARK = '\u2026';

/** How far past a chunk's own length a search may walk through the text before giving up. */
const SEARCH_SLACK = 4096;

const PERIOD = 0x2e;

/** Where a chunk stands in the text it was made from: [start, end). */
export interface SourceSpan {
  readonly start: number;
  readonly end: number;
}

/**
 * Finds a chunk in `source` at or soon after `from`. Chunks differ from their text where the
 * preparation changed it: whitespace collapsed, bullets and stray sentence marks dropped, a
 * period added after a paragraph, and content boxes replaced by one "skipped" item. None when
 * the chunk is not there (an item that came from elsewhere).
 */
export function locateChunk(source: string, from: number, item: ReadingItem): SourceSpan | null {
  const n = source.length;
  const stop = Math.min(n, from + item.spokenText.length + SEARCH_SLACK);
  const skipDropped = (at: number) => {
    let i = at;
    while (i < stop) {
      const code = source.charCodeAt(i);
      if (!isWhitespace(code) && !isBullet(code) && !isSentenceMark(code)) break;
      i++;
    }
    return i;
  };

  if (item.kind === 'skipped') {
    const open = skipDropped(from);
    if (!source.startsWith(FENCE, open)) return null;
    const lineEnd = source.indexOf('\n', open + FENCE.length);
    const close = lineEnd < 0 ? -1 : source.indexOf(FENCE, lineEnd + 1);
    return close < 0 ? null : { start: open, end: close + FENCE.length };
  }

  const spoken = item.spokenText;
  let i = from;
  let start = -1;
  let end = -1;
  for (let k = 0; k < spoken.length; ) {
    const code = spoken.charCodeAt(k);
    // Whitespace of the chunk stands for any run of it in the text, or none.
    if (isWhitespace(code)) {
      k++;
      continue;
    }
    const at = i < stop ? source.charCodeAt(i) : -1;
    if (at === code) {
      if (start < 0) start = i;
      i++;
      k++;
      end = i;
    } else if (at >= 0 && (isWhitespace(at) || isBullet(at) || isSentenceMark(at))) {
      i++;
    } else if (code === PERIOD) {
      // The period the reader added; what was skipped looking for it stays unread.
      i = Math.max(end, from);
      k++;
    } else {
      return null;
    }
  }
  return start < 0 ? null : { start, end };
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

/**
 * The box's text for a reading at `at` in `source`: the whole text when it is short, else at
 * most `SOURCE_BOX_LIMIT` code units from there, with a mark on each side where text is left out.
 */
export function sourceExcerpt(source: string, at: number, limit: number = SOURCE_BOX_LIMIT): string {
  const n = source.length;
  if (n <= limit) return source;
  const start = Math.max(0, Math.min(at, n - 1));
  let end = Math.min(n, start + limit);
  if (end < n && isHighSurrogate(source.charCodeAt(end - 1))) end--;
  return (start > 0 ? MORE_MARK : '') + source.slice(start, end) + (end < n ? MORE_MARK : '');
}

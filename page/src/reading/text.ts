// Turns text into the items the reading queue speaks: paragraphs, skipped code blocks, closing
// punctuation and chunks of growing size. Pure functions on strings. Everything is scanned by hand
// in one pass: read texts come from replies, selections and dropped files of any size and shape,
// and a backtracking pattern could stall the page on them.

/** One entry of the reading queue. */
export interface ReadingItem {
  kind: 'text' | 'skipped';
  spokenText: string;
}

/** What the reader says in place of a code block it leaves out. */
export const SKIPPED_BOX_TEXT = 'Content box skipped.';

/** Targets of the first, the second and every later text chunk, in code units. */
export type ChunkTargets = readonly [first: number, second: number, later: number];
export const CHUNK_TARGETS: ChunkTargets = [100, 200, 300];

/** Paragraphs up to this length are never divided into pieces before chunking. */
export const PIECE_LIMIT = 320;

const LF = 0x0a;
export const FENCE = '```';

/** The page's own whitespace set, fixed rather than left to the engine's Unicode tables. */
export function isWhitespace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0xa0) return false;
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

/** Straight quotes and closing brackets that may follow a sentence's last mark. */
function isClosing(code: number): boolean {
  return code === 0x22 || code === 0x27 || code === 0x29 || code === 0x5d;
}

/** ".", "!" or "?": the marks that end a sentence when dividing a paragraph. */
export function isSentenceMark(code: number): boolean {
  return code === 0x2e || code === 0x21 || code === 0x3f;
}

/** Marks after which a chunk may end as at a sentence end. */
function isChunkSentenceEnd(code: number): boolean {
  return isSentenceMark(code) || code === 0x2026;
}

/** Marks that already close a piece well enough to be read without another period. */
function isEndPunctuation(code: number): boolean {
  return isChunkSentenceEnd(code) || code === 0x3a || code === 0x3b;
}

/** The marks that `stripBullet` takes from the start of a piece. */
export function isBullet(code: number): boolean {
  return (
    code === 0x2022 || // •
    code === 0x25cf || // ●
    code === 0x25aa || // ▪
    code === 0x25e6 || // ◦
    code === 0x2d || // -
    code === 0x2a || // *
    code === 0x2013 // –
  );
}

function skipWhitespace(text: string, from: number, end: number): number {
  let i = from;
  while (i < end && isWhitespace(text.charCodeAt(i))) i++;
  return i;
}

function trimRange(text: string, start: number, end: number): string {
  let s = start;
  let e = end;
  while (s < e && isWhitespace(text.charCodeAt(s))) s++;
  while (e > s && isWhitespace(text.charCodeAt(e - 1))) e--;
  return text.slice(s, e);
}

/** Removes whitespace at both ends. */
export function trimText(text: string): string {
  return trimRange(text, 0, text.length);
}

/** True when nothing but whitespace is left. */
export function isBlank(text: string): boolean {
  return skipWhitespace(text, 0, text.length) === text.length;
}

/** Replaces every run of whitespace by one space and trims. */
function collapseWhitespace(text: string): string {
  const n = text.length;
  const parts: string[] = [];
  // Text already in shape (words and single spaces) is copied in whole stretches.
  let stretch = skipWhitespace(text, 0, n);
  let i = stretch;
  while (i < n) {
    if (!isWhitespace(text.charCodeAt(i))) {
      i++;
      continue;
    }
    const run = i;
    i = skipWhitespace(text, i, n);
    if (i === n || i - run > 1 || text.charCodeAt(run) !== 0x20) {
      parts.push(text.slice(stretch, run));
      stretch = i;
    }
  }
  parts.push(text.slice(stretch, n));
  return parts.filter((part) => part !== '').join(' ');
}

/**
 * The paragraphs of a text, split at blank lines. Line breaks inside a paragraph become single
 * spaces; other whitespace inside stays as it is. Empty paragraphs are dropped.
 */
export function splitParagraphs(text: string): string[] {
  // Only CR LF pairs are line ends; a lone CR is plain whitespace.
  const s = text.replaceAll('\r\n', '\n');
  const n = s.length;
  const paragraphs: string[] = [];
  let parts: string[] = [];
  const finish = () => {
    const paragraph = trimText(parts.join(''));
    if (paragraph !== '') paragraphs.push(paragraph);
    parts = [];
  };
  // Start of the text not yet added to the paragraph.
  let stretch = 0;
  let i = 0;
  while (i < n) {
    if (!isWhitespace(s.charCodeAt(i))) {
      i++;
      continue;
    }
    // A whole run of whitespace: two line feeds in it make a blank line, one makes a space.
    const run = i;
    let lineFeeds = 0;
    while (i < n && isWhitespace(s.charCodeAt(i))) {
      if (s.charCodeAt(i) === LF) lineFeeds++;
      i++;
    }
    if (lineFeeds === 0) continue;
    parts.push(s.slice(stretch, run));
    if (lineFeeds >= 2) finish();
    else parts.push(' ');
    stretch = i;
  }
  parts.push(s.slice(stretch, n));
  finish();
  return paragraphs;
}

// Appended one by one: spread into push(), a text of many paragraphs overflows the call stack.
function addTextItems(items: ReadingItem[], text: string) {
  for (const spokenText of splitParagraphs(text)) items.push({ kind: 'text', spokenText });
}

/**
 * Paragraph items of a text; with `skipContentBoxes`, every fenced code block is left out and
 * stands as one "skipped" item between the paragraphs around it.
 */
export function splitContentBoxes(text: string, skipContentBoxes: boolean): ReadingItem[] {
  const items: ReadingItem[] = [];
  if (!skipContentBoxes) {
    addTextItems(items, text);
    return items;
  }
  let from = 0;
  for (let box = nextBox(text, from); box !== null; box = nextBox(text, from)) {
    addTextItems(items, text.slice(from, box.open));
    items.push({ kind: 'skipped', spokenText: SKIPPED_BOX_TEXT });
    from = box.end;
  }
  addTextItems(items, text.slice(from));
  return items;
}

/** The first fenced code block at or after `from`: where its opening fence starts and its closing one ends. */
function nextBox(text: string, from: number): { open: number; end: number } | null {
  const open = text.indexOf(FENCE, from);
  if (open < 0) return null;
  // The opening line's rest is the language tag (and the CR of a CR LF line end).
  const lineEnd = text.indexOf('\n', open + FENCE.length);
  if (lineEnd < 0) return null;
  const close = text.indexOf(FENCE, lineEnd + 1);
  // Without a closing fence after this opening line no later fence can close either.
  return close < 0 ? null : { open, end: close + FENCE.length };
}

/**
 * Divides a long paragraph at sentence ends into pieces of at most `limit` code units, so that
 * no single queue entry holds a whole wall of text. A sentence longer than the limit stays whole.
 */
export function packSentences(paragraph: string, limit: number = PIECE_LIMIT): string[] {
  if (paragraph.length <= limit) return [paragraph];
  const n = paragraph.length;
  const sentences: string[] = [];
  let i = 0;
  while (i < n) {
    // A mark where a sentence would have to start belongs to no sentence.
    if (isSentenceMark(paragraph.charCodeAt(i))) {
      i++;
      continue;
    }
    const start = i;
    while (i < n && !isSentenceMark(paragraph.charCodeAt(i))) i++;
    while (i < n && isSentenceMark(paragraph.charCodeAt(i))) i++;
    while (i < n && isClosing(paragraph.charCodeAt(i))) i++;
    i = skipWhitespace(paragraph, i, n);
    sentences.push(paragraph.slice(start, i));
  }
  if (sentences.length === 0) sentences.push(paragraph);

  const pieces: string[] = [];
  let piece: string[] = [];
  let pieceLength = 0;
  for (const sentence of sentences) {
    if (pieceLength > 0 && pieceLength + sentence.length > limit) {
      pieces.push(trimText(piece.join('')));
      piece = [];
      pieceLength = 0;
    }
    piece.push(sentence);
    pieceLength += sentence.length;
  }
  const last = piece.join('');
  if (!isBlank(last)) pieces.push(trimText(last));
  return pieces;
}

/** The items of a text before chunking: paragraphs divided into pieces, and skipped boxes. */
export function splitForReading(text: string, skipContentBoxes: boolean): ReadingItem[] {
  return splitContentBoxes(text, skipContentBoxes).flatMap((item) =>
    item.kind === 'text'
      ? packSentences(item.spokenText).map((spokenText): ReadingItem => ({ kind: 'text', spokenText }))
      : [item],
  );
}

/** Removes one list bullet (with the whitespace around it) from the start of a piece. */
export function stripBullet(piece: string): string {
  const n = piece.length;
  const bullet = skipWhitespace(piece, 0, n);
  if (bullet + 1 >= n || !isBullet(piece.charCodeAt(bullet)) || !isWhitespace(piece.charCodeAt(bullet + 1))) {
    return piece;
  }
  return piece.slice(skipWhitespace(piece, bullet + 1, n));
}

/**
 * Trims a piece and gives it a closing period unless it already ends in punctuation, perhaps
 * followed by straight quotes or closing brackets; the voice then pauses between paragraphs.
 */
export function ensureEndPunctuation(piece: string): string {
  const trimmed = trimText(piece);
  let i = trimmed.length;
  while (i > 0 && isClosing(trimmed.charCodeAt(i - 1))) i--;
  return i > 0 && isEndPunctuation(trimmed.charCodeAt(i - 1)) ? trimmed : `${trimmed}.`;
}

// The four kinds of break, searched in text[from, end) from the left; each gives the position
// just after its first occurrence there, or -1.
type BreakScan = (text: string, from: number, end: number) => number;

const sentenceBreak: BreakScan = (text, from, end) => {
  for (let i = from; i < end; i++) {
    if (!isChunkSentenceEnd(text.charCodeAt(i))) continue;
    let j = i + 1;
    while (j < end && isClosing(text.charCodeAt(j))) j++;
    if (j < end && isWhitespace(text.charCodeAt(j))) return j + 1;
    // No mark lies among the closing characters, so the search goes on after them.
    i = j - 1;
  }
  return -1;
};

function markThenSpace(isMark: (code: number) => boolean): BreakScan {
  return (text, from, end) => {
    for (let i = from; i + 1 < end; i++) {
      if (isMark(text.charCodeAt(i)) && isWhitespace(text.charCodeAt(i + 1))) return i + 2;
    }
    return -1;
  };
}

const BREAK_KINDS: readonly BreakScan[] = [
  sentenceBreak,
  markThenSpace((code) => code === 0x3b || code === 0x3a),
  markThenSpace((code) => code === 0x2c),
  (text, from, end) => {
    for (let i = from; i < end; i++) {
      if (isWhitespace(text.charCodeAt(i))) return i + 1;
    }
    return -1;
  },
];

/** findChunkCut on text[start, end), without copying the run. */
function chunkCutAt(text: string, start: number, end: number, target: number): number {
  if (end - start <= target) return end - start;
  // One unit past the target, so a chunk of exactly the target may still take its space.
  const windowEnd = start + target + 1;
  const lowest = Math.floor(0.45 * target);
  for (const scan of BREAK_KINDS) {
    // Occurrences never overlap: each search starts just after the previous one.
    let best = -1;
    for (let at = scan(text, start, windowEnd); at >= 0; at = scan(text, at, windowEnd)) {
      if (at - start >= lowest) best = at - start;
    }
    if (best >= 0) return best;
  }
  return target;
}

/**
 * How many code units of a run go into the next chunk: after the last sentence end, clause mark,
 * comma or space that lies near the target, else exactly the target (inside a word).
 */
export function findChunkCut(run: string, target: number): number {
  return chunkCutAt(run, 0, run.length, target);
}

// Cuts the text between two skipped boxes (one run: its pieces joined by spaces, every run of
// whitespace as one space) into chunks as the pieces come. A chunk is cut only once enough of the
// run follows it to decide its end as the whole run would, so feeding a run in parts gives exactly
// the chunks of feeding it at once.
class Chunker {
  readonly out: ReadingItem[] = [];
  private textChunks = 0;
  // What of the current run is not cut into chunks yet: collapsed, starting at a word.
  private run = '';

  constructor(private readonly targets: ChunkTargets) {}

  /** Adds text items (paragraphs or pieces) to the current run. */
  addText(items: readonly ReadingItem[]) {
    const pieces: string[] = [];
    for (const item of items) pieces.push(ensureEndPunctuation(stripBullet(item.spokenText)));
    if (pieces.length === 0) return;
    // Pieces are trimmed and never empty, so collapsing each and joining them with one space is
    // collapsing their join.
    const added = collapseWhitespace(pieces.join(' '));
    this.run = this.run === '' ? added : `${this.run} ${added}`;
    this.cut(false);
  }

  /** Ends the current run before a skipped box, or at the end of the text. */
  endRun(box?: ReadingItem) {
    this.cut(true);
    if (box) this.push(box);
  }

  private push(item: ReadingItem) {
    if (!isBlank(item.spokenText)) this.out.push(item);
  }

  private cut(final: boolean) {
    const run = this.run;
    const n = run.length;
    let start = 0;
    while (start < n) {
      const target = this.targets[Math.min(this.textChunks, 2)];
      // A chunk reads at most one unit past its target, then the one space after its end; the
      // run's last unit is never a space.
      if (!final && n - start <= Math.max(1.4 * target, target + 1) + 1) break;
      const whole = n - start <= 1.4 * target;
      // At least one unit, so that a nonsensical target cannot stop the walk.
      const cut = whole ? n - start : Math.max(1, chunkCutAt(run, start, n, target));
      this.push({ kind: 'text', spokenText: trimRange(run, start, start + cut) });
      this.textChunks++;
      start = skipWhitespace(run, start + cut, n);
    }
    this.run = start === 0 ? run : run.slice(start);
  }
}

/**
 * Cuts prepared items into the chunks the queue speaks. All text between two skipped boxes is
 * one run; the first text chunk is short so that reading starts soon, later ones longer.
 */
export function chunkForSpeech(items: readonly ReadingItem[], targets: ChunkTargets = CHUNK_TARGETS): ReadingItem[] {
  const chunker = new Chunker(targets);
  let text: ReadingItem[] = [];
  for (const item of items) {
    if (item.kind === 'text') {
      text.push(item);
    } else {
      chunker.addText(text);
      text = [];
      chunker.endRun(item);
    }
  }
  chunker.addText(text);
  chunker.endRun();
  return chunker.out;
}

/**
 * Where a stretch of text[from, end) of about `size` units may end so that its paragraphs are
 * the whole's: just after a run of whitespace holding a blank line. A paragraph longer than that
 * stays whole.
 */
function stretchEnd(text: string, from: number, end: number, size: number): number {
  if (end - from <= size) return end;
  let at = from + size;
  for (;;) {
    const lineFeed = text.indexOf('\n', at);
    if (lineFeed < 0 || lineFeed >= end) return end;
    let runStart = lineFeed;
    while (runStart > from && isWhitespace(text.charCodeAt(runStart - 1))) runStart--;
    let lineFeeds = 0;
    let i = runStart;
    for (; i < end && isWhitespace(text.charCodeAt(i)); i++) if (text.charCodeAt(i) === LF) lineFeeds++;
    if (lineFeeds >= 2) return i;
    at = i;
  }
}

/**
 * Code units of the text prepared in one slice of a sliced preparation (a little more, up to the
 * next blank line): some tens of milliseconds in the web view, so the page keeps answering, and
 * few enough slices that the wait a browser puts between chained timeouts stays small.
 */
export const SLICE_WORK = 1 << 19;

/** Steps of a preparation: each `next()` prepares about one slice of the text. */
export type Steps<T> = Generator<void, T, void>;

/** Runs steps to the end. */
export function runSteps<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/**
 * The whole preparation of a text for reading aloud, a stretch of about `budget` code units at a
 * time; the last step gives the items. The text's boxes and paragraphs are found as the whole
 * text's would be, and the chunker cuts the runs as they come.
 */
export function* prepareInSlices(text: string, skipContentBoxes: boolean, budget = SLICE_WORK): Steps<ReadingItem[]> {
  const chunker = new Chunker(CHUNK_TARGETS);
  const size = Math.max(1, budget);
  let from = 0;
  // Units prepared since the last step ended: many boxes count as much as one long stretch.
  let work = 0;
  for (;;) {
    const box = skipContentBoxes ? nextBox(text, from) : null;
    const end = box === null ? text.length : box.open;
    while (from < end) {
      const stop = stretchEnd(text, from, end, size);
      chunker.addText(splitForReading(text.slice(from, stop), false));
      work += stop - from;
      from = stop;
      if (work >= size && from < text.length) {
        work = 0;
        yield;
      }
    }
    if (box === null) break;
    chunker.endRun({ kind: 'skipped', spokenText: SKIPPED_BOX_TEXT });
    work += box.end - box.open;
    from = box.end;
  }
  chunker.endRun();
  return chunker.out;
}

/** The whole preparation of a text for reading aloud. */
export function prepareForReading(text: string, skipContentBoxes: boolean): ReadingItem[] {
  return chunkForSpeech(splitForReading(text, skipContentBoxes));
}

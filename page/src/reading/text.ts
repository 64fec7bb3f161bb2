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

// A preparation can stop after a bounded amount of work and go on later, so that a text of many
// megabytes leaves the page free to answer between slices. The budget counts work, not time: code
// units scanned (each scan stops to yield, however long a run of letters or spaces is) and items
// made. Work is the same on every machine and under a test's fake clock. The engine's own calls
// (indexOf, slice, join) stay whole: they search fast, and join copies no more than one paragraph.

/** Steps of a preparation: each `next()` does at most about one budget's worth of work. */
export type Steps<T> = Generator<void, T, void>;

class Work {
  left: number;
  constructor(readonly budget: number) {
    this.left = budget;
  }
  refill() {
    this.left = this.budget;
  }
}

// Large enough never to run out, and still a small integer to the engine.
const unlimited = () => new Work(0x3fffffff);

/** Runs steps to the end. */
export function runSteps<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// The long scans run in plain loops, which engines make fast; a slice stops between them.
function wordEnd(text: string, from: number, end: number): number {
  let i = from;
  while (i < end && !isWhitespace(text.charCodeAt(i))) i++;
  return i;
}

function sentenceEnd(text: string, from: number, end: number): number {
  let i = from;
  while (i < end && !isSentenceMark(text.charCodeAt(i))) i++;
  return i;
}

/** How far a scan from `from` may go on what is left of the budget. */
const reach = (work: Work, from: number, end: number) => Math.min(end, from + Math.max(1, work.left));

function* skipSpace(text: string, from: number, end: number, work: Work): Steps<number> {
  let i = from;
  while (i < end && isWhitespace(text.charCodeAt(i))) {
    i++;
    if (--work.left < 0) yield work.refill();
  }
  return i;
}

// Checked before a step is made for the few texts that need it: making steps costs more than the
// check on some engines.
const isTrimmed = (text: string) =>
  text === '' || (!isWhitespace(text.charCodeAt(0)) && !isWhitespace(text.charCodeAt(text.length - 1)));

function* trimmed(text: string, work: Work): Steps<string> {
  const n = text.length;
  const s = yield* skipSpace(text, 0, n, work);
  let e = text.length;
  while (e > s && isWhitespace(text.charCodeAt(e - 1))) {
    e--;
    if (--work.left < 0) yield work.refill();
  }
  return text.slice(s, e);
}

/**
 * A piece's text from `from` on, about `size` units of it, with every run of whitespace inside as
 * one space; a run is never cut. The piece is trimmed. Gives the text and where it stopped.
 */
function* collapsedPortion(piece: string, from: number, size: number, work: Work): Steps<[string, number]> {
  const end = Math.min(piece.length, from + size);
  // Text already in shape (words and single spaces) is copied in whole stretches.
  const parts: string[] = [];
  let stretch = from;
  let i = from;
  while (i < end) {
    const word = wordEnd(piece, i, reach(work, i, end));
    work.left -= word - i + 1;
    i = word;
    if (work.left < 0) yield work.refill();
    if (i === end || !isWhitespace(piece.charCodeAt(i))) continue;
    const run = i;
    while (i < piece.length && isWhitespace(piece.charCodeAt(i))) {
      i++;
      if (--work.left < 0) yield work.refill();
    }
    if (i - run > 1 || piece.charCodeAt(run) !== 0x20) {
      parts.push(piece.slice(stretch, run), ' ');
      stretch = i;
    }
  }
  if (parts.length === 0) return [piece.slice(from, i), i];
  parts.push(piece.slice(stretch, i));
  return [parts.join(''), i];
}

function* paragraphSteps(s: string, work: Work, paragraphs: string[]): Steps<void> {
  // Only CR LF pairs are line ends; a lone CR is plain whitespace. Both units of a pair lie in the
  // same run of whitespace, which the line feed turns into a space or a paragraph end, so the CR
  // needs no rewriting.
  const n = s.length;
  let parts: string[] = [];
  const take = () => {
    const paragraph = parts.join('');
    parts = [];
    return paragraph;
  };
  function* finish(joined: string) {
    const paragraph = isTrimmed(joined) ? joined : yield* trimmed(joined, work);
    if (paragraph !== '') paragraphs.push(paragraph);
  }
  // Start of the text not yet added to the paragraph.
  let stretch = 0;
  let i = 0;
  while (i < n) {
    const word = wordEnd(s, i, reach(work, i, n));
    work.left -= word - i + 1;
    i = word;
    if (work.left < 0) yield work.refill();
    if (i === n || !isWhitespace(s.charCodeAt(i))) continue;
    // A whole run of whitespace: two line feeds in it make a blank line, one makes a space.
    const run = i;
    let lineFeeds = 0;
    while (i < n && isWhitespace(s.charCodeAt(i))) {
      if (s.charCodeAt(i) === LF) lineFeeds++;
      i++;
      if (--work.left < 0) yield work.refill();
    }
    if (lineFeeds === 0) continue;
    parts.push(s.slice(stretch, run));
    if (lineFeeds >= 2) yield* finish(take());
    else parts.push(' ');
    stretch = i;
  }
  parts.push(s.slice(stretch, n));
  yield* finish(take());
}

/**
 * The paragraphs of a text, split at blank lines. Line breaks inside a paragraph become single
 * spaces; other whitespace inside stays as it is. Empty paragraphs are dropped.
 */
export function splitParagraphs(text: string): string[] {
  const paragraphs: string[] = [];
  runSteps(paragraphSteps(text, unlimited(), paragraphs));
  return paragraphs;
}

// Appended one by one: spread into push(), a text of many paragraphs overflows the call stack.
function* addTextItems(items: ReadingItem[], text: string, work: Work): Steps<void> {
  const paragraphs: string[] = [];
  yield* paragraphSteps(text, work, paragraphs);
  for (const spokenText of paragraphs) items.push({ kind: 'text', spokenText });
}

function* contentBoxSteps(text: string, skipContentBoxes: boolean, work: Work): Steps<ReadingItem[]> {
  const items: ReadingItem[] = [];
  if (!skipContentBoxes) {
    yield* addTextItems(items, text, work);
    return items;
  }
  let from = 0;
  for (;;) {
    const open = text.indexOf(FENCE, from);
    if (open < 0) break;
    // The opening line's rest is the language tag (and the CR of a CR LF line end).
    const lineEnd = text.indexOf('\n', open + FENCE.length);
    if (lineEnd < 0) break;
    const close = text.indexOf(FENCE, lineEnd + 1);
    // Without a closing fence after this opening line no later fence can close either.
    if (close < 0) break;
    yield* addTextItems(items, text.slice(from, open), work);
    items.push({ kind: 'skipped', spokenText: SKIPPED_BOX_TEXT });
    from = close + FENCE.length;
    if (--work.left < 0) yield work.refill();
  }
  yield* addTextItems(items, text.slice(from), work);
  return items;
}

/**
 * Paragraph items of a text; with `skipContentBoxes`, every fenced code block is left out and
 * stands as one "skipped" item between the paragraphs around it.
 */
export function splitContentBoxes(text: string, skipContentBoxes: boolean): ReadingItem[] {
  return runSteps(contentBoxSteps(text, skipContentBoxes, unlimited()));
}

function* sentencePieces(paragraph: string, limit: number, work: Work): Steps<string[]> {
  if (paragraph.length <= limit) return [paragraph];
  const n = paragraph.length;
  const sentences: string[] = [];
  let i = 0;
  while (i < n) {
    if (--work.left < 0) yield work.refill();
    // A mark where a sentence would have to start belongs to no sentence.
    if (isSentenceMark(paragraph.charCodeAt(i))) {
      i++;
      continue;
    }
    const start = i;
    for (;;) {
      const end = sentenceEnd(paragraph, i, reach(work, i, n));
      work.left -= end - i + 1;
      i = end;
      if (work.left < 0) yield work.refill();
      if (i === n || isSentenceMark(paragraph.charCodeAt(i))) break;
    }
    while (i < n && isSentenceMark(paragraph.charCodeAt(i))) {
      i++;
      if (--work.left < 0) yield work.refill();
    }
    while (i < n && isClosing(paragraph.charCodeAt(i))) {
      i++;
      if (--work.left < 0) yield work.refill();
    }
    if (i < n && isWhitespace(paragraph.charCodeAt(i))) i = yield* skipSpace(paragraph, i, n, work);
    sentences.push(paragraph.slice(start, i));
  }
  if (sentences.length === 0) sentences.push(paragraph);

  const pieces: string[] = [];
  let piece: string[] = [];
  let pieceLength = 0;
  for (const sentence of sentences) {
    if (pieceLength > 0 && pieceLength + sentence.length > limit) {
      const joined = piece.join('');
      pieces.push(isTrimmed(joined) ? joined : yield* trimmed(joined, work));
      piece = [];
      pieceLength = 0;
    }
    piece.push(sentence);
    pieceLength += sentence.length;
    if (--work.left < 0) yield work.refill();
  }
  const joined = piece.join('');
  const last = isTrimmed(joined) ? joined : yield* trimmed(joined, work);
  if (last !== '') pieces.push(last);
  return pieces;
}

/**
 * Divides a long paragraph at sentence ends into pieces of at most `limit` code units, so that
 * no single queue entry holds a whole wall of text. A sentence longer than the limit stays whole.
 */
export function packSentences(paragraph: string, limit: number = PIECE_LIMIT): string[] {
  return runSteps(sentencePieces(paragraph, limit, unlimited()));
}

function* splitSteps(text: string, skipContentBoxes: boolean, work: Work): Steps<ReadingItem[]> {
  const items: ReadingItem[] = [];
  for (const item of yield* contentBoxSteps(text, skipContentBoxes, work)) {
    if (item.kind === 'text') {
      const text = item.spokenText;
      for (const spokenText of text.length <= PIECE_LIMIT ? [text] : yield* sentencePieces(text, PIECE_LIMIT, work)) {
        items.push({ kind: 'text', spokenText });
      }
    } else items.push(item);
    if (--work.left < 0) yield work.refill();
  }
  return items;
}

/** The items of a text before chunking: paragraphs divided into pieces, and skipped boxes. */
export function splitForReading(text: string, skipContentBoxes: boolean): ReadingItem[] {
  return runSteps(splitSteps(text, skipContentBoxes, unlimited()));
}

const mayHaveBullet = (piece: string) =>
  piece !== '' && (isWhitespace(piece.charCodeAt(0)) || isBullet(piece.charCodeAt(0)));

function* withoutBullet(piece: string, work: Work): Steps<string> {
  const n = piece.length;
  const bullet = yield* skipSpace(piece, 0, n, work);
  if (bullet + 1 >= n || !isBullet(piece.charCodeAt(bullet)) || !isWhitespace(piece.charCodeAt(bullet + 1))) {
    return piece;
  }
  return piece.slice(yield* skipSpace(piece, bullet + 1, n, work));
}

/** Removes one list bullet (with the whitespace around it) from the start of a piece. */
export function stripBullet(piece: string): string {
  return runSteps(withoutBullet(piece, unlimited()));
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

/** How much of a collapsed piece is taken into the chunk window at a time. */
const PORTION = 512;

function* chunkSteps(items: readonly ReadingItem[], targets: ChunkTargets, work: Work): Steps<ReadingItem[]> {
  const out: ReadingItem[] = [];
  let textChunks = 0;
  let pending: string[] = [];
  // The text between two boxes is the pending pieces joined by spaces, with every run of whitespace
  // as one space. It is never made as one string (on a long text the copy alone would hold the
  // page): `window` holds it from the next chunk's start, as far as that chunk needs.
  function* flush() {
    let window = '';
    let piece = 0;
    let at = 0;
    for (;;) {
      const target = targets[Math.min(textChunks, 2)];
      // Enough to tell a whole last chunk (up to 1.4 targets) from a cut one, and for a cut: one
      // unit past the target and the space after it.
      const needed = Math.max(Math.floor(1.4 * target), target + 1, 1) + 2;
      while (window.length < needed && piece < pending.length) {
        // Pieces are trimmed and never empty: one space stands between two, unless a chunk ended there.
        if (at === 0 && window !== '') window += ' ';
        const [portion, stop] = yield* collapsedPortion(pending[piece], at, PORTION, work);
        window += portion;
        at = stop;
        if (at === pending[piece].length) {
          piece++;
          at = 0;
        }
      }
      const n = window.length;
      if (n === 0) break;
      const whole = n <= 1.4 * target;
      // At least one unit, so that a nonsensical target cannot stop the walk.
      const cut = whole ? n : Math.max(1, chunkCutAt(window, 0, n, target));
      const spokenText = trimRange(window, 0, cut);
      if (!isBlank(spokenText)) out.push({ kind: 'text', spokenText });
      textChunks++;
      window = window.slice(skipWhitespace(window, cut, n));
      // The search for a cut reads the window once for each kind of break.
      work.left -= whole ? cut : BREAK_KINDS.length * (target + 1);
      if (work.left < 0) yield work.refill();
    }
    pending = [];
  }
  for (const item of items) {
    if (item.kind === 'text') {
      const text = item.spokenText;
      pending.push(ensureEndPunctuation(mayHaveBullet(text) ? yield* withoutBullet(text, work) : text));
    } else {
      yield* flush();
      if (!isBlank(item.spokenText)) out.push(item);
    }
    if (--work.left < 0) yield work.refill();
  }
  yield* flush();
  return out;
}

/**
 * Cuts prepared items into the chunks the queue speaks. All text between two skipped boxes is
 * one run; the first text chunk is short so that reading starts soon, later ones longer.
 */
export function chunkForSpeech(items: readonly ReadingItem[], targets: ChunkTargets = CHUNK_TARGETS): ReadingItem[] {
  return runSteps(chunkSteps(items, targets, unlimited()));
}

/**
 * Code units scanned or items made in one slice of a sliced preparation: a few milliseconds, and
 * in the window well under the 100 ms in which the page must answer. Not less: a browser waits at
 * least 4 ms between timeouts that follow one another, and each slice costs that wait on top.
 */
export const SLICE_WORK = 1 << 21;

/**
 * The whole preparation of a text for reading aloud, in steps of about `budget` units of work
 * each; the last step gives the items.
 */
export function* prepareInSlices(text: string, skipContentBoxes: boolean, budget = SLICE_WORK): Steps<ReadingItem[]> {
  const work = new Work(budget);
  return yield* chunkSteps(yield* splitSteps(text, skipContentBoxes, work), CHUNK_TARGETS, work);
}

/** The whole preparation of a text for reading aloud, in one go. */
export function prepareForReading(text: string, skipContentBoxes: boolean): ReadingItem[] {
  return runSteps(prepareInSlices(text, skipContentBoxes, unlimited().budget));
}

// The bar's reading aloud: a queue of chunks spoken one after another through the speech player,
// with ▶ / Ⅱ, the end of a reading, and the two ways a reading starts (a text, a chat reply).
// It shares the bar's generation: once that moves on, nothing of an older reading speaks again.

import { locateChunk, sourceExcerpt, SOURCE_BOX_LIMIT, type SourceSpan } from '../reading/source';
import { isBlank, prepareForReading, prepareInSlices, SLICE_WORK, trimText, type ReadingItem } from '../reading/text';
import type { SpeechPlayer, Timers } from './seams';
import type { BarSnapshot, BarState, CompanionSettings } from './types';

export const READING_PAUSED_TEXT = 'Reading paused';
export const READING_CONTINUED_TEXT = 'Reading continued';
export const SPEECH_STOPPED_TEXT = 'Speech stopped. Press ▶ to continue, or Talk.';
export const FINISHED_LISTENING_TEXT = 'Finished reading — listening again…';
export const FINISHED_TEXT = 'Finished reading — press Talk when ready';
export const EMPTY_REPLY_TEXT = "Claude's reply was empty.";
export const REPLY_READY_TEXT = 'Reply ready — press ▶ to hear it';
export const readingPartText = (part: number, parts: number) => `Reading part ${part} of ${parts}`;

/** From a read request to the first chunk: lets the copy or drop settle before sound starts. */
export const READ_START_DELAY_MS = 150;
export const REPLY_START_DELAY_MS = 30;
export const LISTEN_AGAIN_DELAY_MS = 650;

/** What the reading needs of the bar. */
export interface ReadingQueueHost {
  readonly generation: number;
  /** Starts a new generation and answers it. */
  nextGeneration(): number;
  readonly state: BarState;
  readonly settings: CompanionSettings;
  readonly isReading: boolean;
  update(patch: Partial<Pick<BarSnapshot, 'state' | 'statusText' | 'isReading' | 'readingSource'>>): void;
  /** Ends dictation at once without typing what was heard. */
  endDictation(): void;
  startDictation(): void;
}

export interface ReadingQueue {
  playChunk(index: number, generation?: number): void;
  /** ▶ / Ⅱ. */
  toggleReading(): void;
  /** A selection or dropped text; `label` is the status shown until the first chunk plays. */
  readTextAloud(text: string, label: string): void;
  /** A new chat reply, read at once or on ▶ as the settings say. */
  readClaudeReply(text: string): void;
  /** More chunks for the reading in progress (further replies while a reply is read). */
  appendToReading(items: readonly ReadingItem[]): void;
  readonly readingClaudeReply: boolean;
  /** Talk took over: silence, and forget the reading. */
  endForDictation(): void;
  /** ■ and teardown: silence; the caller moves the generation on and sets the state. */
  stop(): void;
}

const withoutNul = (text: string) => (text.includes('\u0000') ? text.split('\u0000').join('') : text);

export function createReadingQueue(host: ReadingQueueHost, player: SpeechPlayer, timers: Timers): ReadingQueue {
  let queue: readonly ReadingItem[] = [];
  let readingIndex = 0;
  let readingClaudeReply = false;
  // The whole text read; the box shows only a stretch of it when it is long.
  let source = '';
  // Where each chunk played so far stands in `source`, to show it again when it is played again.
  let spans: (SourceSpan | null)[] = [];
  let searchFrom = 0;
  // A long text being prepared a slice at a time; anything that replaces or silences the reading
  // drops it, and its remaining slices then do nothing.
  let preparing: object | null = null;

  const settings = () => host.settings;

  function startSource(text: string) {
    source = text;
    spans = [];
    searchFrom = 0;
    return sourceExcerpt(source, 0);
  }

  // The box follows the chunk being read. A chunk not found in the text (one appended from a
  // later reply) leaves the box as it was.
  function chunkSource(index: number): { readingSource?: string } {
    if (source.length <= SOURCE_BOX_LIMIT) return {};
    let span = spans[index];
    if (span === undefined) {
      span = locateChunk(source, searchFrom, queue[index]);
      spans[index] = span;
      if (span !== null) searchFrom = span.end;
    }
    return span === null ? {} : { readingSource: sourceExcerpt(source, span.start) };
  }

  function finish(generation: number) {
    const listenAgain = settings().listenAfterReading;
    host.update({
      isReading: false,
      state: 'idle',
      statusText: listenAgain ? FINISHED_LISTENING_TEXT : FINISHED_TEXT,
    });
    if (!listenAgain) return;
    timers.setTimeout(() => {
      if (host.generation === generation) host.startDictation();
    }, LISTEN_AGAIN_DELAY_MS);
  }

  function playChunk(index: number, generation = host.generation) {
    if (host.generation !== generation) return;
    if (index >= queue.length) {
      finish(generation);
      return;
    }
    readingIndex = index;
    host.update({ ...chunkSource(index), isReading: true, statusText: readingPartText(index + 1, queue.length) });
    const { speechRate, paragraphPauseMs } = settings();
    const pause = index + 1 < queue.length ? Math.max(0, paragraphPauseMs) : 0;
    player.speak(
      queue[index].spokenText,
      speechRate,
      () => playChunk(index + 1, generation),
      () => {
        if (host.generation !== generation) return;
        host.update({ isReading: false, statusText: SPEECH_STOPPED_TEXT });
      },
      pause,
    );
    // After the chunk's own request, so the engine makes them in reading order.
    for (const ahead of [index + 1, index + 2]) {
      if (ahead < queue.length) player.prefetch(queue[ahead].spokenText, speechRate);
    }
  }

  function toggleReading() {
    // Until a long text is prepared there is nothing to play yet.
    if (host.state !== 'response' || preparing !== null) return;
    if (host.isReading && !player.paused) {
      player.pause();
      host.update({ isReading: false, statusText: READING_PAUSED_TEXT });
    } else if (player.paused) {
      player.resume();
      host.update({ isReading: true, statusText: READING_CONTINUED_TEXT });
    } else {
      playChunk(readingIndex, host.generation);
    }
  }

  function readTextAloud(text: string, label: string) {
    readingClaudeReply = false;
    const cleaned = trimText(withoutNul(text));
    if (isBlank(cleaned)) return;
    // The first slice at once: a short text is ready in it and starts as it always did. A text
    // longer than a slice shows its label first.
    const steps = prepareInSlices(cleaned, settings().skipContentBoxes);
    const first: IteratorResult<void, ReadingItem[]> =
      cleaned.length > SLICE_WORK ? { done: false, value: undefined } : steps.next();
    if (first.done && first.value.length === 0) return;
    // A long text takes the bar over at once too: whatever played stops when the text arrives.
    const generation = host.nextGeneration();
    host.endDictation();
    player.stop();
    preparing = null;
    queue = first.done ? first.value : [];
    readingIndex = 0;
    host.update({ isReading: false, readingSource: startSource(cleaned), state: 'response', statusText: label });
    if (first.done) {
      timers.setTimeout(() => playChunk(0, generation), READ_START_DELAY_MS);
      return;
    }
    // The rest between timeouts, so the page answers meanwhile. Reading starts once the text is
    // prepared (the part count is then known) and the start delay from the request has passed.
    const token = {};
    preparing = token;
    let prepared = false;
    let due = false;
    const live = () => preparing === token && host.generation === generation;
    const begin = () => {
      if (!prepared || !due) return;
      preparing = null;
      playChunk(0, generation);
    };
    const slice = () => {
      if (!live()) return;
      const step = steps.next();
      if (!step.done) {
        timers.setTimeout(slice, 0);
        return;
      }
      if (step.value.length === 0) {
        // A text with words always gives a chunk; were it ever not so, the bar goes quiet, not stuck.
        preparing = null;
        host.update({ isReading: false, readingSource: '', state: 'idle', statusText: FINISHED_TEXT });
        return;
      }
      queue = step.value;
      prepared = true;
      begin();
    };
    timers.setTimeout(() => {
      if (!live()) return;
      due = true;
      begin();
    }, READ_START_DELAY_MS);
    timers.setTimeout(slice, 0);
  }

  // Replies are short: prepared in one go.
  function readClaudeReply(text: string) {
    readingClaudeReply = true;
    preparing = null;
    const chunks = prepareForReading(text, settings().skipContentBoxes);
    if (chunks.length === 0) {
      host.update({ state: 'idle', statusText: EMPTY_REPLY_TEXT });
      return;
    }
    queue = chunks;
    readingIndex = 0;
    // The box shows the reply itself, never the text of an earlier reading.
    host.update({ isReading: false, readingSource: startSource(trimText(text)), state: 'response' });
    if (!settings().readRepliesAutomatically) {
      host.update({ statusText: REPLY_READY_TEXT });
      return;
    }
    const generation = host.nextGeneration();
    timers.setTimeout(() => playChunk(0, generation), REPLY_START_DELAY_MS);
  }

  function appendToReading(items: readonly ReadingItem[]) {
    if (items.length > 0) queue = [...queue, ...items];
  }

  function silence() {
    preparing = null;
    player.stop();
    readingClaudeReply = false;
    source = '';
    spans = [];
    host.update({ isReading: false, readingSource: '' });
  }

  return {
    playChunk,
    toggleReading,
    readTextAloud,
    readClaudeReply,
    appendToReading,
    get readingClaudeReply() {
      return readingClaudeReply;
    },
    endForDictation() {
      silence();
      queue = [];
      readingIndex = 0;
    },
    stop: silence,
  };
}

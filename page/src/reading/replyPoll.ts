// Auto-read: asks the desktop app for its latest replies once a second and hands every finished
// new one to the reader. Polls only while the bar is idle or reading, so dictation and typing
// never share the shell's command pool with it, and never more than one request at a time.

import { systemTimers, type Timers } from '../bar/seams';
import { isOwnText, ReplyTracker, type ReplySnapshot } from './replies';
import { chunkForSpeech, type ReadingItem, splitForReading } from './text';

export interface ReplyPollHost {
  state(): 'idle' | 'starting' | 'recording' | 'typing' | 'response';
  /** The reading under way is a Claude reply, so more of the conversation may join it. */
  readingClaudeReply(): boolean;
  lastTypedText(): string;
  settings(): { speechRate: number; skipContentBoxes: boolean };
  /** The claude_reply_state command. */
  fetchReplies(): Promise<ReplySnapshot>;
  /** Starts reading a reply. */
  readClaudeReply(text: string): void;
  /** Adds chunks to the end of the reading under way. */
  appendToReading(items: ReadingItem[]): void;
  prefetch(text: string, rate: number): void;
  setStatus(text: string): void;
}

export interface ReplyPoll {
  start(): void;
  stop(): void;
  readonly running: boolean;
}

export const AUTO_READ_UNAVAILABLE_TEXT = "Auto-read: the Claude desktop app isn't open (or can't be read).";

export const POLL_INTERVAL_MS = 1000;
/** An answer later than this counts as a failure; the app's accessibility tree can hang. */
export const POLL_TIME_LIMIT_MS = 8000;
/** Failures in a row before the bar says so; single ones happen while the app redraws. */
export const FAILURES_BEFORE_NOTICE = 5;

/** Replies are joined into one reading with a blank line between them. */
const REPLY_SEPARATOR = '\n\n';
/** Chunks synthesized ahead, so the first words come without a wait. */
const PREFETCH_CHUNKS = 2;

/** One start-to-stop stretch of polling, with its own tracker and failure count. */
interface Run {
  tracker: ReplyTracker;
  failures: number;
  /** Token of the request awaiting its answer; a late answer with an old token is ignored. */
  inFlight: object | null;
}

const quiet = (state: ReturnType<ReplyPollHost['state']>) => state === 'idle' || state === 'response';

export function createReplyPoll(host: ReplyPollHost, timers: Timers = systemTimers): ReplyPoll {
  let interval: unknown = null;

  const prepare = (replies: readonly string[]) => {
    const { skipContentBoxes } = host.settings();
    return chunkForSpeech(splitForReading(replies.join(REPLY_SEPARATOR), skipContentBoxes));
  };

  const prefetch = (chunks: readonly ReadingItem[]) => {
    const rate = host.settings().speechRate;
    for (const chunk of chunks.slice(0, PREFETCH_CHUNKS)) host.prefetch(chunk.spokenText, rate);
  };

  const fail = (run: Run) => {
    run.failures += 1;
    if (run.failures === FAILURES_BEFORE_NOTICE) host.setStatus(AUTO_READ_UNAVAILABLE_TEXT);
  };

  const handle = (run: Run, snapshot: ReplySnapshot) => {
    run.failures = 0;
    // A dictation that began while the request ran: its typing may change the replies shown.
    const state = host.state();
    if (!quiet(state)) return;
    const typed = host.lastTypedText();
    const fresh = run.tracker.next(snapshot).filter((reply) => !isOwnText(reply, typed));
    if (fresh.length === 0) {
      const pending = run.tracker.pending();
      if (pending.length > 0) prefetch(prepare(pending));
    } else if (state === 'idle') {
      host.readClaudeReply(fresh.join(REPLY_SEPARATOR));
    } else if (host.readingClaudeReply()) {
      const chunks = prepare(fresh);
      host.appendToReading(chunks);
      prefetch(chunks);
    } else {
      // Something else is being read; a later poll finds these again once it is done.
      for (const reply of fresh) run.tracker.unread(reply);
    }
  };

  const tick = (run: Run) => {
    if (run.inFlight || !quiet(host.state())) return;
    const token = {};
    run.inFlight = token;
    const settle = () => {
      if (run.inFlight !== token) return false;
      run.inFlight = null;
      timers.clearTimeout(limit);
      return true;
    };
    const limit = timers.setTimeout(() => {
      if (settle()) fail(run);
    }, POLL_TIME_LIMIT_MS);
    let answer: Promise<ReplySnapshot>;
    try {
      answer = Promise.resolve(host.fetchReplies());
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(
      (snapshot) => {
        if (!settle()) return;
        try {
          handle(run, snapshot);
        } catch {
          fail(run);
        }
      },
      () => {
        if (settle()) fail(run);
      },
    );
  };

  const stop = () => {
    if (interval === null) return;
    timers.clearInterval(interval);
    interval = null;
  };

  return {
    start() {
      stop();
      const run: Run = { tracker: new ReplyTracker(), failures: 0, inFlight: null };
      interval = timers.setInterval(() => tick(run), POLL_INTERVAL_MS);
    },
    stop,
    get running() {
      return interval !== null;
    },
  };
}

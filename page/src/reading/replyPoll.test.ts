import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../bar/barTesting';
import { createMockShell } from '../testing/mockBridge';
import type { ReplySnapshot } from './replies';
import {
  AUTO_READ_UNAVAILABLE_TEXT,
  createReplyPoll,
  POLL_INTERVAL_MS,
  POLL_TIME_LIMIT_MS,
  type ReplyPollHost,
} from './replyPoll';
import { prepareForReading, type ReadingItem, SKIPPED_BOX_TEXT } from './text';

type State = ReturnType<ReplyPollHost['state']>;
// One answer of the fake app: replies shown (resolves), an Error (rejects), or a snapshot.
type Answer = readonly string[] | Error | ReplySnapshot | Promise<ReplySnapshot>;

const A = 'First answer.';
const B = 'Second answer.';
const FOX = 'The quick brown fox jumps over the lazy dog.';
const LONG = Array(12).fill(FOX).join(' ');

/** A host whose answers the test queues; what the poll did to it is logged in order. */
function fakeHost() {
  const answers: Answer[] = [];
  const log: string[] = [];
  const world = {
    now: 'idle' as State,
    claudeReading: false,
    typed: '',
    speechRate: 1.25,
    skipContentBoxes: true,
  };
  const host = {
    answers,
    log,
    world,
    state: () => world.now,
    readingClaudeReply: () => world.claudeReading,
    lastTypedText: (): string => world.typed,
    settings: () => ({ speechRate: world.speechRate, skipContentBoxes: world.skipContentBoxes }),
    fetchReplies: vi.fn((): Promise<ReplySnapshot> => {
      // With nothing more queued the app keeps showing what it showed last.
      const answer = answers.length > 1 ? answers.shift()! : (answers[0] ?? []);
      if (answer instanceof Error) return Promise.reject(answer);
      if (answer instanceof Promise) return answer;
      return Promise.resolve(Array.isArray(answer) ? { busy: false, recent: answer } : (answer as ReplySnapshot));
    }),
    readClaudeReply: vi.fn((text: string) => void log.push(`read ${text}`)),
    appendToReading: vi.fn((items: ReadingItem[]) => void log.push(`append ${items.length}`)),
    prefetch: vi.fn((text: string, rate: number) => void log.push(`prefetch ${rate} ${text}`)),
    setStatus: vi.fn((text: string) => void log.push(`status ${text}`)),
  };
  return host satisfies ReplyPollHost;
}

/** Runs `count` ticks of the poll, letting each answer arrive before the next. */
const ticks = (count = 1) => vi.advanceTimersByTimeAsync(count * POLL_INTERVAL_MS);

/** A started poll over a fake host, with the given answers queued. */
function started(...answers: Answer[]) {
  const host = fakeHost();
  host.answers.push(...answers);
  const poll = createReplyPoll(host);
  poll.start();
  return { host, poll };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('reading new replies while idle', () => {
  it.each<[string, Answer[], number, string[]]>([
    ['replies visible when turned on are not read', [[A], [A]], 3, []],
    ['the next new reply is read once stable', [[A], [A, B], [A, B]], 4, [`read ${B}`]],
    [
      'replies finishing together are one text with a blank line between',
      [[A], [A, B, 'Third.'], [A, B, 'Third.']],
      3,
      [`read ${B}\n\nThird.`],
    ],
    ['another conversation opened with several replies reads none', [[A], ['One.', 'Two.']], 4, []],
    ['the paragraphs of a reply survive', [[A], [A, 'One.\nTwo.'], [A, 'One.\n\nTwo.']], 3, ['read One.\n\nTwo.']],
  ])('%s', async (_name, answers, count, log) => {
    const { host } = started(...answers);
    host.world.skipContentBoxes = false;
    await ticks(count);
    expect(host.log.filter((entry) => !entry.startsWith('prefetch'))).toEqual(log);
  });

  it.each([
    ['the typed text echoed', 'Tell me a joke', 'Tell me a joke.'],
    ['the typed text and fewer than four characters', 'Tell me a joke', 'Tell me a joke ok'],
    ['a reply of punctuation only', 'Tell me a joke', '…'],
  ])('drops %s, and does not find it again', async (_name, typed, reply) => {
    const { host } = started([A], [A, reply]);
    host.world.typed = typed;
    await ticks(6);
    expect(host.readClaudeReply).not.toHaveBeenCalled();
  });

  it('prefetches the first two chunks of a reply while it settles', async () => {
    const { host } = started([A], { busy: true, recent: [A, `${LONG}\n\n\`\`\`js\nx\n\`\`\``] });
    host.world.skipContentBoxes = false;
    await ticks(2);
    const chunks = prepareForReading(LONG + '\n\n```js\nx\n```', false);
    expect(chunks.length).toBeGreaterThan(2);
    expect(host.log).toEqual([`prefetch 1.25 ${chunks[0].spokenText}`, `prefetch 1.25 ${chunks[1].spokenText}`]);
    // Each poll while it settles asks again; the speech cache answers repeats.
    await ticks(1);
    expect(host.prefetch).toHaveBeenCalledTimes(4);
  });
});

describe('replies during a reading', () => {
  it('joins the reading of a Claude reply: appended, and its first two chunks prefetched', async () => {
    const { host } = started([A], [A, LONG, `${B}\n\n\`\`\`\ncode\n\`\`\``]);
    await ticks(1);
    host.world.now = 'response';
    host.world.claudeReading = true;
    host.prefetch.mockClear();
    host.log.length = 0;
    await ticks(2);
    const chunks = prepareForReading(`${LONG}\n\n${B}\n\n\`\`\`\ncode\n\`\`\``, true);
    expect(chunks.at(-1)).toEqual({ kind: 'skipped', spokenText: SKIPPED_BOX_TEXT });
    expect(host.appendToReading).toHaveBeenCalledExactlyOnceWith(chunks);
    // The settling poll prefetched too; the append's own prefetch follows it.
    expect(host.log.slice(-3)).toEqual([
      `append ${chunks.length}`,
      `prefetch 1.25 ${chunks[0].spokenText}`,
      `prefetch 1.25 ${chunks[1].spokenText}`,
    ]);
    expect(host.readClaudeReply).not.toHaveBeenCalled();
  });

  it('leaves a reply that arrives while something else is read for a later poll', async () => {
    const { host } = started([A], [A, B]);
    await ticks(1);
    host.world.now = 'response';
    // Found settled twice, and given back each time.
    await ticks(4);
    expect(host.readClaudeReply).not.toHaveBeenCalled();
    expect(host.appendToReading).not.toHaveBeenCalled();
    host.world.now = 'idle';
    await ticks(1);
    expect(host.readClaudeReply).not.toHaveBeenCalled();
    await ticks(1);
    expect(host.readClaudeReply).toHaveBeenCalledExactlyOnceWith(B);
  });
});

describe('requests', () => {
  it.each<State>(['starting', 'recording', 'typing'])('asks nothing while the bar is %s', async (state) => {
    const { host } = started([A]);
    host.world.now = state;
    await ticks(3);
    expect(host.fetchReplies).not.toHaveBeenCalled();
  });

  it('keeps one request at a time', async () => {
    const held = deferred<ReplySnapshot>();
    const { host } = started(held.promise, [A]);
    await ticks(5);
    expect(host.fetchReplies).toHaveBeenCalledTimes(1);
    held.resolve({ busy: false, recent: [A] });
    await ticks(1);
    expect(host.fetchReplies).toHaveBeenCalledTimes(2);
  });

  it('drops an answer when a dictation began while it was asked for', async () => {
    const held = deferred<ReplySnapshot>();
    const { host } = started([A], held.promise, [A, B]);
    await ticks(2);
    host.world.now = 'recording';
    held.resolve({ busy: false, recent: [A, B] });
    await ticks(3);
    host.world.now = 'idle';
    // Had the dropped answer counted, the first of these polls would read.
    await ticks(1);
    expect(host.readClaudeReply).not.toHaveBeenCalled();
    await ticks(1);
    expect(host.readClaudeReply).toHaveBeenCalledExactlyOnceWith(B);
  });

  it('gives up on an answer after the time limit and ignores it when it comes late', async () => {
    const late = deferred<ReplySnapshot>();
    const { host } = started([A], late.promise, [A]);
    await ticks(2);
    expect(host.fetchReplies).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(POLL_TIME_LIMIT_MS - 1);
    expect(host.fetchReplies).toHaveBeenCalledTimes(2);
    // The tick due at the limit runs just before it (its timer is older), so the next one asks.
    await ticks(2);
    expect(host.fetchReplies).toHaveBeenCalledTimes(3);
    late.resolve({ busy: false, recent: [A, B] });
    await ticks(3);
    expect(host.readClaudeReply).not.toHaveBeenCalled();
    expect(host.prefetch).not.toHaveBeenCalled();
  });

  it('stops ticking at stop, still handles the answer under way, and starts afresh', async () => {
    const held = deferred<ReplySnapshot>();
    const { host, poll } = started([A], [A, B], held.promise, [A, B, 'Later.']);
    await ticks(3);
    poll.stop();
    expect(poll.running).toBe(false);
    held.resolve({ busy: false, recent: [A, B] });
    await ticks(5);
    expect(host.fetchReplies).toHaveBeenCalledTimes(3);
    expect(host.readClaudeReply).toHaveBeenCalledExactlyOnceWith(B);

    poll.start();
    expect(poll.running).toBe(true);
    await ticks(3);
    // The new run first takes note of what is shown.
    expect(host.readClaudeReply).toHaveBeenCalledTimes(1);
  });
});

describe('failures', () => {
  const rejected = new Error('no app');
  const cases: [string, (host: ReturnType<typeof fakeHost>) => void][] = [
    ['rejected', (host) => host.answers.push(rejected)],
    [
      'thrown at once',
      (host) =>
        host.fetchReplies.mockImplementation(() => {
          throw rejected;
        }),
    ],
    ['never answered', (host) => host.answers.push(new Promise<ReplySnapshot>(() => {}))],
  ];

  it.each(cases)('says so once at the fifth poll %s in a row', async (_name, fail) => {
    const host = fakeHost();
    fail(host);
    const poll = createReplyPoll(host);
    poll.start();
    // Guarded: a poll that never gave up would stop here rather than hang.
    for (let i = 0; i < 100 && host.setStatus.mock.calls.length === 0; i++) await ticks(1);
    expect(host.setStatus).toHaveBeenCalledExactlyOnceWith(AUTO_READ_UNAVAILABLE_TEXT);
    await ticks(2 * POLL_TIME_LIMIT_MS / POLL_INTERVAL_MS);
    expect(host.setStatus).toHaveBeenCalledTimes(1);
    poll.stop();
  });

  it('counts an answer whose handling fails as one failure after the reset', async () => {
    const { host } = started(...Array<Answer>(4).fill(rejected), [A], rejected);
    host.lastTypedText = () => {
      if (host.fetchReplies.mock.calls.length === 5) throw rejected;
      return '';
    };
    await ticks(8);
    expect(host.setStatus).not.toHaveBeenCalled();
    await ticks(1);
    expect(host.setStatus).toHaveBeenCalledExactlyOnceWith(AUTO_READ_UNAVAILABLE_TEXT);
  });

  it('counts failures in a row: an answer starts the count again', async () => {
    const { host } = started(...Array<Answer>(4).fill(rejected), [A], ...Array<Answer>(4).fill(rejected), [A]);
    await ticks(10);
    expect(host.setStatus).not.toHaveBeenCalled();
    host.answers.push(...Array<Answer>(6).fill(rejected));
    await ticks(6);
    expect(host.setStatus).toHaveBeenCalledExactlyOnceWith(AUTO_READ_UNAVAILABLE_TEXT);
  });

  it('tells the user when the shell has no reply command, polling once a second', async () => {
    const { shell } = createMockShell();
    const host = fakeHost();
    const fetchReplies = vi.fn(() => shell.invoke('claude_reply_state'));
    const poll = createReplyPoll({ ...host, fetchReplies });
    poll.start();
    await ticks(4);
    expect(host.setStatus).not.toHaveBeenCalled();
    await ticks(1);
    await expect(fetchReplies.mock.results[0].value).rejects.toBe('Command claude_reply_state not found');
    expect(host.setStatus).toHaveBeenCalledExactlyOnceWith(AUTO_READ_UNAVAILABLE_TEXT);
    await ticks(20);
    expect(fetchReplies).toHaveBeenCalledTimes(25);
    expect(host.setStatus).toHaveBeenCalledTimes(1);
    poll.stop();
  });
});

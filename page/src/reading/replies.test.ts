import { describe, expect, it } from 'vitest';
import { collapseReply, isOwnText, ReplyTracker, type ReplySnapshot } from './replies';

// A poll as the tables write it: the replies shown, or a snapshot when "busy" matters.
type Poll = readonly string[] | ReplySnapshot;

const snapshot = (poll: Poll): ReplySnapshot =>
  Array.isArray(poll) ? { busy: false, recent: poll } : (poll as ReplySnapshot);
const busy = (recent: string[]): ReplySnapshot => ({ busy: true, recent });

/** What each poll of the sequence returned. */
function feed(tracker: ReplyTracker, polls: readonly Poll[]): string[][] {
  return polls.map((poll) => tracker.next(snapshot(poll)));
}

const A = 'First answer.';
const B = 'Second answer.';
const C = 'Third answer.';

describe('collapseReply', () => {
  it.each([
    ['', ''],
    [' \n\t ', ''],
    ['word', 'word'],
    ['  one\n\n two\u00a0 three\t', 'one two three'],
    ['a\u3000\u2028b', 'a b'],
  ])('%j collapses to %j', (text, collapsed) => {
    expect(collapseReply(text)).toBe(collapsed);
  });
});

describe('ReplyTracker', () => {
  it.each<[string, Poll[], string[][]]>([
    [
      'turning on with replies visible reads none of them, then the next one',
      [[A, B, C], [A, B, C], [A, B, C, 'New.'], [A, B, C, 'New.'], [A, B, C, 'New.']],
      [[], [], [], ['New.'], []],
    ],
    [
      'a growing reply is returned once, in its final form, at the second poll showing it',
      [[A], [A, 'Hel'], [A, 'Hello wo'], [A, 'Hello world.'], [A, 'Hello world.'], [A, 'Hello world.']],
      [[], [], [], [], ['Hello world.'], []],
    ],
    [
      'while the app says busy it takes a third poll',
      [[A], busy([A, 'Hel']), ...Array(4).fill(busy([A, 'Hello world.']))],
      [[], [], [], [], ['Hello world.'], []],
    ],
    ['two replies finishing together come out together', [[A], [A, B, C], [A, B, C]], [[], [], [B, C]]],
    [
      'another conversation opened with several replies reads none, but its next reply',
      [[A], ['One.', 'Two.'], ['One.', 'Two.'], ['One.', 'Two.', 'Three.'], ['One.', 'Two.', 'Three.']],
      [[], [], [], [], ['Three.']],
    ],
    [
      'a new conversation first seen half written is read once its reply is stable',
      [[A], ['Par'], ['Partial an'], ['Partial answer.'], ['Partial answer.'], ['Partial answer.']],
      [[], [], [], [], ['Partial answer.'], []],
    ],
    [
      'a lone complete reply in a new conversation is taken as read',
      [[A], ['Done.'], ['Done.'], ['Done.']],
      [[], [], [], []],
    ],
    ['empty or missing replies keep the candidate', [[A], [A, B], [], { busy: false }, [A, B]], [[], [], [], [], [B]]],
    ['blank replies are no replies', [[A, ' \n '], [A, '\t', B], [A, B, '']], [[], [], [B]]],
    ['a reply that vanishes starts over', [[A], [A, B], [A], [A, B], [A, B]], [[], [], [], [], [B]]],
    ['a change of spacing is no change', [[A], [A, 'one\n\ntwo'], [A, ' one two ']], [[], [], [' one two ']]],
    ['candidates match by their text run together', [[A], [A, 'ab', 'c'], [A, 'abc']], [[], [], ['abc']]],
    ['only replies after the last one seen are new', [[B], [A, B, C], [A, B, C]], [[], [], [C]]],
    ['after an empty first poll a lone reply counts as another conversation', [[], [A], [A]], [[], [], []]],
  ])('%s', (_name, polls, returned) => {
    expect(feed(new ReplyTracker(), polls)).toEqual(returned);
  });

  it('returns the originals of the poll that confirmed them, paragraph breaks and all', () => {
    const tracker = new ReplyTracker();
    feed(tracker, [[A], [A, 'Para one.\nPara two.']]);
    expect(tracker.pending()).toEqual(['Para one.\nPara two.']);
    expect(tracker.candidate).toEqual(['Para one. Para two.']);
    expect(tracker.next({ busy: false, recent: [A, 'Para one.\n\nPara two.'] })).toEqual(['Para one.\n\nPara two.']);
    expect(tracker.pending()).toEqual([]);

    // A confirming poll that does not yet return still renews the originals.
    feed(tracker, [busy([A, 'x\ny'])]);
    feed(tracker, [busy([A, 'x\n\ny'])]);
    expect([tracker.pending(), tracker.stable]).toEqual([['x\n\ny'], 2]);
  });

  it('pending holds the candidate until it is returned or dropped', () => {
    const tracker = new ReplyTracker();
    feed(tracker, [[A]]);
    expect(tracker.pending()).toEqual([]);
    feed(tracker, [busy([A, B, 'Thi'])]);
    expect(tracker.pending()).toEqual([B, 'Thi']);
    expect(tracker.stable).toBe(1);
    feed(tracker, [busy([A, B, 'Thi'])]);
    expect(tracker.stable).toBe(2);
    feed(tracker, [[A]]);
    expect([tracker.pending(), tracker.stable]).toEqual([[], 0]);
  });

  it('unread lets a later poll find a reply again; markRead passes one over', () => {
    const tracker = new ReplyTracker();
    expect(feed(tracker, [[A], [A, B], [A, B]])).toEqual([[], [], [B]]);
    tracker.unread(' Second\nanswer. ');
    expect(feed(tracker, [[A, B], [A, B]])).toEqual([[], [B]]);

    tracker.markRead(C);
    tracker.markRead(' \n');
    expect(tracker.seen.has('')).toBe(false);
    expect(feed(tracker, [[A, B, C], [A, B, C]])).toEqual([[], []]);
  });

  it('reset forgets everything and primes again', () => {
    const tracker = new ReplyTracker();
    feed(tracker, [[A], [A, B]]);
    tracker.reset();
    expect([tracker.seen.size, tracker.primed, tracker.candidate, tracker.stable]).toEqual([0, false, [], 0]);
    expect(feed(tracker, [[A, B, C], [A, B, C]])).toEqual([[], []]);
    expect(tracker.primed).toBe(true);
  });
});

describe('isOwnText', () => {
  it.each([
    ['the typed text echoed', 'Hello, world!', 'hello world', true],
    ['only punctuation and case differ', 'HELLO   world?!', 'Hello world', true],
    ['typed text and four characters more', 'Hello world abc', 'hello world', false],
    ['typed text and three characters more', 'Hello world ab', 'hello world', true],
    ['typed text and one more word', 'Hello world. Sure!', 'hello world', false],
    ['an answer that merely starts alike', 'Hello world is a classic first program.', 'hello world', false],
    ['nothing typed', 'Hi there', '', false],
    ['typed text of punctuation only', 'Hi there', '?!', false],
    ['a punctuation-only reply', '… — !', 'anything', true],
    ['an emoji-only reply', '👍 🎉', '', true],
    ['an empty reply', '', '', true],
    ['other scripts', 'Привет, мир!', 'привет мир', true],
    ['digits are kept', 'Call 555 1234', 'call 5551234', false],
    ['accents are letters', 'Ça va ?', 'ça va', true],
    ['a reply shorter than the typed text', 'Hello', 'hello world', false],
  ])('%s', (_name, reply, typed, own) => {
    expect(isOwnText(reply, typed)).toBe(own);
  });

  it('counts in code units after folding', () => {
    // "東京" and three more characters: " 12" is three units, " 123" four.
    expect(isOwnText('東京 12', '東京')).toBe(true);
    expect(isOwnText('東京 123', '東京')).toBe(false);
  });
});

// A long text is prepared a slice at a time between timeouts. A tiny slice budget makes each
// paragraph a slice of its own: a text of a few hundred kilobytes takes thousands of slices, one
// fake millisecond each.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DroppedData } from '../reading/documents';
import { prepareForReading, prepareInSlices } from '../reading/text';
import { DEFAULT_SETTINGS } from '../settings/settings';
import { advance, barHarness, fakePlayer, settle } from './barTesting';
import { createReadingQueue } from './readingQueue';
import { systemTimers } from './seams';
import type { BarState, CompanionSettings } from './types';

vi.mock('../reading/text', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../reading/text')>();
  return { ...actual, prepareInSlices: (text: string, skip: boolean) => actual.prepareInSlices(text, skip, 64) };
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T12:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
});

const textDrop = (plain: string): DroppedData => ({
  files: [],
  getData: (format) => (format === 'text/plain' ? plain : ''),
});

const LONG = Array.from({ length: 1200 }, (_, i) => `Paragraph ${i} ${'word '.repeat(30).trim()}.`).join('\n\n');
const LABEL = 'Reading the text you dropped in';

function slicesOf(text: string) {
  const steps = prepareInSlices(text, true);
  let count = 1;
  while (!steps.next().done) count++;
  return count;
}
const SLICES = slicesOf(LONG);
const CHUNKS = prepareForReading(LONG, true);

/** A bar preparing LONG, dropped while an earlier reading played. */
async function preparingBar(settings: Partial<CompanionSettings> = {}) {
  const harness = barHarness({ settings });
  harness.bar.start();
  await settle();
  harness.bar.handleDrop(textDrop('An earlier text.'));
  await advance(150);
  expect(harness.player.texts()).toEqual(['An earlier text.']);
  harness.bar.handleDrop(textDrop(LONG));
  await settle();
  return harness;
}

describe('a long text prepared in slices', () => {
  it('takes many slices here', () => {
    expect(SLICES).toBeGreaterThan(1000);
  });

  it('stops what played and shows the text at once, then reads it once prepared, with the right part count', async () => {
    const { player, snap } = await preparingBar();
    expect(player.stop).toHaveBeenCalled();
    expect(snap()).toMatchObject({ state: 'response', isReading: false, statusText: LABEL });
    expect(snap().readingSource.startsWith('Paragraph 0 word')).toBe(true);
    // The start delay passes long before the text is prepared: nothing plays meanwhile.
    await advance(SLICES / 2);
    expect(player.texts()).toEqual(['An earlier text.']);
    expect(snap().statusText).toBe(LABEL);
    await advance(SLICES);
    expect(player.texts()).toEqual(['An earlier text.', CHUNKS[0].spokenText]);
    expect(snap()).toMatchObject({ isReading: true, statusText: `Reading part 1 of ${CHUNKS.length}` });
    player.last().done();
    expect(player.last().text).toBe(CHUNKS[1].spokenText);
    expect(snap().statusText).toBe(`Reading part 2 of ${CHUNKS.length}`);
  });

  it('waits for the start delay when prepared sooner', async () => {
    const text = LONG.slice(0, 3000);
    expect(slicesOf(text)).toBeGreaterThan(10);
    expect(slicesOf(text)).toBeLessThan(120);
    const { bar, player, snap } = barHarness();
    bar.start();
    bar.handleDrop(textDrop(text));
    await settle();
    await advance(149);
    expect(player.spoken).toHaveLength(0);
    expect(snap().statusText).toBe(LABEL);
    await advance(1);
    expect(player.texts()).toEqual([prepareForReading(text, true)[0].spokenText]);
  });

  type Bar = ReturnType<typeof barHarness>['bar'];
  it.each([
    ['another drop', (bar: Bar) => bar.handleDrop(textDrop('Read this instead.')), 'response', ['Read this instead.']],
    ['■', (bar: Bar) => bar.stopEverything(), 'idle', []],
    ['Talk', (bar: Bar) => bar.startDictation(), 'recording', []],
    ['teardown', (bar: Bar) => bar.dispose(), 'idle', []],
  ])('%s abandons the preparation: nothing of it ever plays', async (_, act, state, after) => {
    const { bar, player, snap } = await preparingBar();
    await advance(200);
    act(bar);
    await settle();
    await advance(SLICES * 2);
    expect(player.texts()).toEqual(['An earlier text.', ...after]);
    expect(snap().state).toBe(state);
    expect(snap().statusText).not.toMatch(new RegExp(`of ${CHUNKS.length}$|^Finished reading`));
  });

  it('is not cut short by a chat reply, which waits for the text to be read', async () => {
    const app = { recent: ['An old reply.'] };
    const { bar, player, snap } = barHarness({
      settings: { readClaudeReplies: true },
      bridge: {
        commands: {
          claude_reply_state: () => ({
            busy: false,
            replyCount: app.recent.length,
            latest: app.recent[app.recent.length - 1],
            recent: [...app.recent],
          }),
        },
      },
    });
    // Prepared for longer than a reply takes to settle.
    const text = [LONG, LONG, LONG].join('\n\n');
    const slices = slicesOf(text);
    expect(slices).toBeGreaterThan(3000);
    bar.start();
    await advance(1000);
    bar.handleDrop(textDrop(text));
    await settle();
    app.recent.push('The new reply.');
    await advance(3000);
    expect(snap()).toMatchObject({ state: 'response', statusText: LABEL });
    await advance(slices);
    expect(player.texts()).toEqual([CHUNKS[0].spokenText]);
    expect(snap().statusText).toBe(`Reading part 1 of ${prepareForReading(text, true).length}`);
  });

  it('ignores ▶ / Ⅱ until it is prepared, then reads from the first part', async () => {
    const { bar, player, snap, names } = await preparingBar({ listenAfterReading: true });
    for (const wait of [10, 300]) {
      await advance(wait);
      bar.toggleReading();
      expect(player.texts()).toEqual(['An earlier text.']);
      expect(player.pause).not.toHaveBeenCalled();
      expect(snap()).toMatchObject({ state: 'response', isReading: false, statusText: LABEL });
    }
    await advance(SLICES);
    expect(player.last().text).toBe(CHUNKS[0].spokenText);
    expect(snap().statusText).toBe(`Reading part 1 of ${CHUNKS.length}`);
    // Never taken for the end of a reading, which would have listened again.
    expect(names('capture_typing_target')).toHaveLength(0);
  });
});

describe('the reading queue while it prepares', () => {
  function queueOf(settings: Partial<CompanionSettings> = {}) {
    const player = fakePlayer();
    const snapshot = { state: 'idle' as BarState, isReading: false, statusText: '', readingSource: '' };
    const host = {
      generation: 0,
      nextGeneration: () => ++host.generation,
      get state() {
        return snapshot.state;
      },
      settings: { ...DEFAULT_SETTINGS, ...settings },
      get isReading() {
        return snapshot.isReading;
      },
      update: (patch: Partial<typeof snapshot>) => void Object.assign(snapshot, patch),
      endDictation: vi.fn(),
      startDictation: vi.fn(),
    };
    return { queue: createReadingQueue(host, player, systemTimers), player, snapshot, host };
  }

  it.each([
    ['read at once', true],
    ['held for ▶', false],
  ])('gives way to a reply %s', async (_, readRepliesAutomatically) => {
    const { queue, player, snapshot } = queueOf({ readRepliesAutomatically });
    queue.readTextAloud(LONG, LABEL);
    expect(snapshot).toMatchObject({ state: 'response', statusText: LABEL });
    await advance(200);
    queue.readClaudeReply('The reply.');
    await advance(SLICES * 2);
    if (!readRepliesAutomatically) {
      expect(player.spoken).toHaveLength(0);
      queue.toggleReading();
    }
    expect(player.texts()).toEqual(['The reply.']);
    expect(snapshot.statusText).toBe('Reading part 1 of 1');
  });
});

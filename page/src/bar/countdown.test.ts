// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, barHarness, listeningWithBackup, settle, type BarSetup } from './barTesting';

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-12-17T09:00:00Z') });
});
afterEach(() => {
  vi.useRealTimers();
});

/** A bar listening since `t0`, with the times at which each text was typed. */
async function listening(setup: BarSetup = {}) {
  const harness = barHarness(setup);
  const typedAt: number[] = [];
  harness.bridge.answer('type_into_typing_target', () => {
    typedAt.push(Date.now());
    return null;
  });
  harness.bar.start();
  await advance(3000); // past the automatic update check
  harness.bar.startDictation();
  await settle();
  expect(harness.snap().state).toBe('recording');
  const t0 = Date.now();
  const say = (text: string) => harness.bridge.emit('native-speech', { text, isFinal: false });
  return { ...harness, t0, typedAt, say };
}

describe('the silence countdown', () => {
  it('holds a full pause while words keep coming and types 2.3 to 2.4 s after the last word', async () => {
    const { snap, say, typedAt, typed, bar } = await listening();
    const shown: number[] = [];
    bar.subscribe(() => shown.push(snap().countdownSeconds));
    await advance(50); // words fall between ticks
    let words = '';
    for (let n = 0; n < 10; n++) {
      words += ` word${n}`;
      say(words);
      await advance(300);
    }
    expect(new Set(shown)).toEqual(new Set([2]));
    const lastWord = Date.now() - 300;
    await advance(2500);
    expect(typed()).toEqual(['Word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 ']);
    expect(typedAt[0] - lastWord).toBeGreaterThanOrEqual(2300);
    expect(typedAt[0] - lastWord).toBeLessThanOrEqual(2400);
    expect(snap()).toMatchObject({ state: 'recording', countdownSeconds: 2 });
  });

  it('counts down in tenths once words stop', async () => {
    const { snap, say } = await listening();
    await advance(50);
    say('hello');
    await advance(400); // the last tick within 400 ms of the word puts the deadline at +2350
    expect(snap().countdownSeconds).toBe(2);
    await advance(600);
    expect(snap().countdownSeconds).toBe(1.4);
  });

  it('＋ while no words shows the added time for one tick and keeps the later deadline', async () => {
    const { bar, snap, say, t0, typedAt } = await listening();
    await advance(500);
    bar.addTime();
    expect(snap().countdownSeconds).toBe(7);
    await advance(100);
    expect(snap().countdownSeconds).toBe(2);
    await advance(450);
    say('late words'); // at t0 + 1050: a full pause would end at 3050, the added time at 7000
    await advance(2500);
    expect(typedAt).toEqual([]);
    await advance(4000);
    expect(typedAt).toEqual([t0 + 7000]);
  });

  it('＋ adds its time to a running countdown, rounded to a tenth', async () => {
    const { bar, snap, say } = await listening({ settings: { addSeconds: 2.25 } });
    await advance(50);
    say('hello');
    await advance(1000);
    expect(snap().countdownSeconds).toBe(1.4);
    bar.addTime();
    expect(snap().countdownSeconds).toBe(3.7);
  });

  it('auto-stops at the first tick past the limit, counted from Talk', async () => {
    const harness = barHarness({ settings: { autoStopSeconds: 10 } });
    harness.bar.start();
    await advance(3000);
    harness.bar.startDictation(); // the limit counts from here, before the engine listens
    await advance(400);
    expect(harness.snap().state).toBe('recording');
    await advance(9600);
    expect(harness.snap().state).toBe('recording');
    await advance(100);
    expect(harness.snap()).toMatchObject({
      state: 'idle',
      statusText: 'Stopped after a long silence. Press Talk when ready.',
    });
  });

  it('never auto-stops while words are pending, and counts again from the insertion', async () => {
    const { bar, snap, say, t0, typedAt } = await listening({ settings: { autoStopSeconds: 10 } });
    await advance(1000);
    say('hello');
    for (let n = 0; n < 4; n++) bar.addTime(); // the words go in at t0 + 3000 + 20000
    await advance(19_000);
    expect(snap().state).toBe('recording');
    await advance(3100);
    expect(typedAt).toEqual([t0 + 23_000]);
    await advance(9900);
    expect(snap().state).toBe('recording');
    await advance(200);
    expect(snap().state).toBe('idle');
  });

  it('➤ with no words in continuous listening types nothing and restarts the silence', async () => {
    const { bar, snap, typed } = await listening({ settings: { autoStopSeconds: 10 } });
    await advance(6000);
    bar.insertNow();
    await advance(6000);
    expect(snap().state).toBe('recording');
    expect(typed()).toEqual([]);
    await advance(4100);
    expect(snap().state).toBe('idle');
  });

  it('runs no timer while the bar is not recording', async () => {
    const { bar } = await listening();
    expect(vi.getTimerCount()).toBe(2); // the tick and the microphone check
    await advance(3000);
    expect(vi.getTimerCount()).toBe(1);
    bar.stopEverything();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('the no-microphone warning', () => {
  const NO_SOUND = 'No microphone sound is reaching the app. Windows may be using a different microphone.';
  const LISTENING = 'Listening — pause to insert into "Notes"; keeps going until ■ Stop';

  it.each([
    ['no level at all', [], NO_SOUND],
    ['levels of 3 and below', [1, 3], NO_SOUND],
    ['a level above 3', [2, 4], LISTENING],
  ])('3 s after listening starts, with %s', async (_case, levels, text) => {
    const { bridge, snap } = await listening();
    for (const level of levels) bridge.emit('native-speech-level', level);
    await advance(2900);
    expect(snap().statusText).toBe(LISTENING);
    await advance(100);
    expect(snap().statusText).toBe(text);
  });

  it.each([
    ['no level at all', [], NO_SOUND],
    ['a level above 3', [4], LISTENING],
  ])('starts again with the countdown when the pause changes while listening, with %s', async (_case, levels, text) => {
    const { bar, bridge, snap } = await listening();
    for (const level of levels) bridge.emit('native-speech-level', level);
    await advance(2000);
    bar.saveSettings({ ...snap().settings, silenceSeconds: 3 });
    await advance(1000); // 3 s after the first start: that check was dropped
    expect(snap().statusText).toBe(LISTENING);
    await advance(1900);
    expect(snap().statusText).toBe(LISTENING);
    await advance(100); // 3 s after the restart
    expect(snap().statusText).toBe(text);
    await advance(10_000); // once per start
    expect(vi.getTimerCount()).toBe(1);
  });

  it('on Linux names the system, not Windows', async () => {
    const { snap } = await listening({ platform: 'linux' });
    await advance(3000);
    expect(snap().statusText).toBe(
      'No microphone sound is reaching the app. Your system may be using a different microphone.',
    );
  });

  it('stays quiet while the backup engine hears sound', async () => {
    const harness = await listeningWithBackup();
    harness.backup.activity();
    await advance(3000);
    expect(harness.snap().statusText).toBe(LISTENING);
  });

  it('the backup engine without sound still gets the warning', async () => {
    const harness = await listeningWithBackup();
    await advance(3000);
    expect(harness.snap().statusText).toBe(NO_SOUND);
  });

  it('backup activity while words are pending keeps the deadline a full pause ahead', async () => {
    const harness = barHarness({
      bridge: {
        commands: {
          start_native_dictation: () => {
            throw 'no helper';
          },
        },
      },
    });
    harness.bar.start();
    await advance(3000);
    harness.bar.startDictation();
    await settle();
    await advance(50);
    harness.backup.result('one');
    for (let n = 0; n < 10; n++) {
      await advance(300);
      harness.backup.activity();
    }
    expect(harness.snap().countdownSeconds).toBe(2);
    expect(harness.typed()).toEqual([]);
    await advance(2400);
    expect(harness.typed()).toEqual(['One ']);
  });
});

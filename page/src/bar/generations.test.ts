// @vitest-environment node
// Work that a newer action replaced must neither start, type nor write the bar's state.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TypingTarget } from '../shell/contract';
import { advance, barHarness, deferred, listeningWithBackup, settle, type BarSetup, type Deferred } from './barTesting';

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-12-17T09:00:00Z') });
});
afterEach(() => {
  vi.useRealTimers();
});

const STOPPED = 'Stopped. Press Talk when you are ready.';

/** A started bar whose capture and native start answer only when the test says. */
async function heldBar(setup: BarSetup = {}) {
  const captures: Deferred<TypingTarget>[] = [];
  const starts: Deferred<null>[] = [];
  const harness = barHarness({
    ...setup,
    bridge: {
      commands: {
        capture_typing_target: () => {
          captures.push(deferred<TypingTarget>());
          return captures.at(-1)!.promise;
        },
        start_native_dictation: () => {
          starts.push(deferred());
          return starts.at(-1)!.promise;
        },
      },
    },
  });
  harness.bar.start();
  await advance(3000);
  const notes = { title: 'Notes', isClaude: false };
  return { ...harness, captures, starts, notes };
}

describe('one start at a time', () => {
  it('a second Talk while the capture is pending starts nothing', async () => {
    const { bar, captures, starts, notes, snap, names } = await heldBar();
    bar.startDictation();
    bar.startDictation();
    await settle();
    expect(captures).toHaveLength(1);
    captures[0].resolve(notes);
    await settle();
    bar.startDictation(); // now "starting"
    await settle();
    expect(starts).toHaveLength(1);
    starts[0].resolve(null);
    await settle();
    expect(snap().state).toBe('recording');
    expect(names('capture_typing_target')).toHaveLength(1);
    expect(names('stop_native_dictation')).toHaveLength(0);
  });

  it('■ during the capture lets a new Talk start, and the old capture is dropped', async () => {
    const { bar, captures, starts, notes, snap } = await heldBar();
    bar.startDictation();
    await settle();
    bar.stopEverything();
    bar.startDictation();
    await settle();
    expect(captures).toHaveLength(2);
    captures[0].resolve({ title: 'Old', isClaude: false });
    await settle();
    expect(starts).toHaveLength(0);
    expect(snap()).toMatchObject({ state: 'idle', statusText: STOPPED });
    captures[1].resolve(notes);
    await settle();
    expect(snap()).toMatchObject({ state: 'starting', statusText: 'Starting the microphone for "Notes"…' });
  });

  it('■ while starting returns to idle at once; the late start is stopped again', async () => {
    const { bar, captures, starts, notes, snap, names, bridge } = await heldBar();
    bar.startDictation();
    await settle();
    captures[0].resolve(notes);
    await settle();
    expect(snap().state).toBe('starting');
    bar.stopEverything();
    expect(snap()).toMatchObject({ state: 'idle', statusText: STOPPED });
    await settle();
    expect(names('stop_native_dictation')).toHaveLength(1);
    starts[0].resolve(null);
    await settle();
    expect(names('stop_native_dictation')).toHaveLength(2);
    expect(snap()).toMatchObject({ state: 'idle', statusText: STOPPED });
    expect(vi.getTimerCount()).toBe(0);
    bridge.emit('native-speech', { text: 'ghost', isFinal: true });
    expect(snap().liveWords).toBe('');
    // Nothing is left stuck: the next Talk starts.
    bar.startDictation();
    await settle();
    expect(captures).toHaveLength(2);
  });

  it('a late start of an older dictation leaves the newer one its engine', async () => {
    const { bar, captures, starts, notes, snap, names, bridge } = await heldBar();
    bar.startDictation();
    await settle();
    captures[0].resolve(notes);
    await settle();
    bar.stopEverything();
    bar.startDictation();
    await settle();
    captures[1].resolve(notes);
    await settle();
    starts[0].resolve(null);
    await settle();
    expect(names('stop_native_dictation')).toHaveLength(1); // only the one ■ sent
    starts[1].resolve(null);
    await settle();
    expect(snap().state).toBe('recording');
    bridge.emit('native-speech', { text: 'heard', isFinal: true });
    expect(snap().liveWords).toBe('heard');
  });

  it('■ while the backup engine opens the microphone: once open it is closed again', async () => {
    const { bar, captures, starts, notes, snap, backup } = await heldBar();
    const opening = deferred<void>();
    backup.start.mockImplementationOnce(() => opening.promise);
    bar.startDictation();
    await settle();
    captures[0].resolve(notes);
    await settle();
    starts[0].reject('no helper');
    await settle();
    expect(backup.start).toHaveBeenCalledTimes(1);
    bar.stopEverything();
    expect(backup.cancel).toHaveBeenCalledTimes(2); // Talk's and ■'s
    opening.resolve();
    await settle();
    expect(backup.cancel).toHaveBeenCalledTimes(3);
    expect(snap()).toMatchObject({ state: 'idle', statusText: STOPPED });
  });

  it('a backup engine failure after ■ shows nothing', async () => {
    const { bar, captures, starts, notes, snap, backup } = await heldBar();
    const opening = deferred<void>();
    backup.start.mockImplementationOnce(() => opening.promise);
    bar.startDictation();
    await settle();
    captures[0].resolve(notes);
    await settle();
    starts[0].reject('no helper');
    await settle();
    bar.stopEverything();
    opening.reject(new Error('Permission denied'));
    await settle();
    expect(snap()).toMatchObject({ state: 'idle', statusText: STOPPED });
  });

  it('backup results of an older dictation are dropped', async () => {
    const harness = await listeningWithBackup();
    harness.bar.stopEverything();
    harness.backup.result('stale words');
    harness.backup.activity();
    expect(harness.snap().liveWords).toBe('');
  });
});

describe('stop and type after a newer action', () => {
  async function typingBar() {
    const stopping = deferred();
    const typing = deferred();
    const harness = barHarness({
      settings: { continuousListening: false },
      bridge: {
        commands: {
          stop_native_dictation: () => stopping.promise,
          type_into_typing_target: () => typing.promise,
        },
      },
    });
    harness.bar.start();
    harness.bar.startDictation();
    await settle();
    harness.bridge.emit('native-speech', { text: 'words', isFinal: true });
    harness.bar.insertNow();
    expect(harness.snap().state).toBe('typing');
    return { ...harness, stopping, typing };
  }

  it('■ while the engine stops: nothing is typed', async () => {
    const { bar, snap, stopping, typed } = await typingBar();
    bar.stopEverything();
    stopping.resolve(null);
    await advance(300);
    expect(typed()).toEqual([]);
    expect(snap()).toMatchObject({ state: 'idle', statusText: STOPPED });
  });

  it('■ while the text is typed: the result does not replace the stop', async () => {
    const { bar, snap, stopping, typing, typed } = await typingBar();
    stopping.resolve(null);
    await advance(300);
    expect(typed()).toEqual(['Words ']);
    bar.stopEverything();
    typing.resolve(null);
    await settle();
    expect(snap()).toMatchObject({ state: 'idle', statusText: STOPPED });
    expect(bar.lastTypedText).toBe('Words ');
  });

  it('a new dictation started while the engine stops keeps its engine on', async () => {
    const { bar, snap, stopping, typed, bridge } = await typingBar();
    bar.stopEverything();
    bridge.answer('stop_native_dictation', () => null);
    bar.startDictation();
    await settle();
    expect(snap().state).toBe('recording');
    stopping.resolve(null);
    await advance(300);
    bridge.emit('native-speech', { text: 'new words', isFinal: true });
    expect(snap().liveWords).toBe('new words');
    expect(typed()).toEqual([]);
  });
});

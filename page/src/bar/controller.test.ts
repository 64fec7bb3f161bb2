// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createShell } from '../shell/shell';
import { createMockShell } from '../testing/mockBridge';
import { advance, barHarness, deferred, fakePlayer, listeningWithBackup, memoryStorage, settle, SETTINGS_KEY } from './barTesting';
import { createBackupSpeechEngine } from './backupEngine';
import { createBarController } from './controller';
import { fakeMediaPlatform } from './fakeMediaPlatform';
import type { BackupSpeechEngine } from './seams';
import type { CompanionSettings } from './types';

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-12-17T09:00:00Z') });
});
afterEach(() => {
  vi.useRealTimers();
});

/** A started bar that listens to "Notes" with the native engine. */
async function recordingBar(setup: Parameters<typeof barHarness>[0] = {}) {
  const harness = barHarness(setup);
  harness.bar.start();
  await settle();
  harness.bar.startDictation();
  await settle();
  expect(harness.snap().state).toBe('recording');
  return harness;
}

describe('readying the engine', () => {
  it('starts with the engine text and becomes ready', async () => {
    const { bar, snap, names } = barHarness();
    expect(snap()).toMatchObject({ state: 'idle', statusText: 'Starting the speech engine…', engineReady: false });
    bar.start();
    await settle();
    expect(snap()).toMatchObject({ engineReady: true, statusText: 'Ready — click into a text box, then press Talk' });
    expect(names('prepare_native_dictation')).toHaveLength(1);
  });

  it('names a failed preparation, and the hotkeys can still start dictation', async () => {
    const { bar, snap, keys } = barHarness({
      bridge: {
        commands: {
          prepare_native_dictation: () => {
            throw 'The dictation helper is missing.';
          },
        },
      },
    });
    bar.start();
    await settle();
    expect(snap()).toMatchObject({
      engineReady: false,
      statusText: 'Speech engine failed to start: The dictation helper is missing.',
    });
    keys.press('F23');
    await settle();
    expect(snap().state).toBe('recording');
  });

  it.each([
    ['windows', 'Dictation needs the installed Windows application.'],
    ['linux', 'Dictation needs the installed Parlowick program.'],
  ] as const)('without the shell says so on %s and does nothing native', async (platform, text) => {
    const storage = memoryStorage();
    const bar = createBarController({ shell: createShell(undefined), storage, player: fakePlayer(), platform });
    bar.start();
    bar.startDictation();
    await settle();
    expect(bar.getSnapshot()).toMatchObject({ state: 'idle', engineReady: false, statusText: text });
    bar.stopEverything();
    await advance(5000);
    expect(bar.getSnapshot().state).toBe('idle');
    bar.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('Talk', () => {
  it.each([
    [true, 'Listening — pause to insert into "Notes"; keeps going until ■ Stop'],
    [false, 'Listening — pause to insert into "Notes", then I stop (one-shot)'],
  ])('captures the target, starts the native engine and listens (continuous %s)', async (continuousListening, text) => {
    const start = deferred();
    const { bar, snap, names, bridge } = barHarness({
      settings: { continuousListening },
      bridge: { commands: { start_native_dictation: () => start.promise } },
    });
    bar.start();
    await settle();
    bar.startDictation();
    await settle();
    expect(snap()).toMatchObject({ state: 'starting', statusText: 'Starting the microphone for "Notes"…' });
    expect(names('return_to_typing_target')).toHaveLength(1);
    start.resolve(null);
    await settle();
    expect(snap()).toMatchObject({ state: 'recording', statusText: text, countdownSeconds: 2 });
    const order = bridge.calls.map((call) => call.name).filter((name) => !name.startsWith('plugin:'));
    expect(order.slice(order.indexOf('capture_typing_target'))).toEqual([
      'capture_typing_target',
      'return_to_typing_target',
      'start_native_dictation',
    ]);
  });

  it('returns to idle with the capture failure', async () => {
    const { bar, snap, names } = barHarness({
      bridge: {
        commands: {
          capture_typing_target: () => {
            throw 'Click into the text box you want to type in, then press Talk.';
          },
        },
      },
    });
    bar.start();
    bar.startDictation();
    await settle();
    expect(snap()).toMatchObject({
      state: 'idle',
      statusText: 'Click into the text box you want to type in, then press Talk.',
    });
    expect(names('start_native_dictation')).toHaveLength(0);
    bar.startDictation();
    await settle();
    expect(names('capture_typing_target')).toHaveLength(2);
  });

  it('falls back to the backup engine when the native one cannot start', async () => {
    const opening = deferred<void>();
    const harness = barHarness({
      bridge: {
        commands: {
          start_native_dictation: () => {
            throw 'The dictation helper stopped.';
          },
        },
      },
    });
    harness.backup.start.mockImplementationOnce(() => opening.promise);
    harness.bar.start();
    harness.bar.startDictation();
    await settle();
    expect(harness.snap()).toMatchObject({
      state: 'starting',
      statusText: 'The dictation helper stopped. Using the backup speech engine.',
    });
    opening.resolve();
    await settle();
    expect(harness.snap()).toMatchObject({
      state: 'recording',
      statusText: 'Listening — pause to insert into "Notes"; keeps going until ■ Stop',
    });
  });

  it('needs the microphone when the backup engine cannot start either', async () => {
    const harness = barHarness({
      bridge: {
        commands: {
          start_native_dictation: () => {
            throw 'The dictation helper stopped.';
          },
        },
      },
    });
    harness.backup.start.mockRejectedValueOnce(new Error('Permission denied'));
    harness.bar.start();
    harness.bar.startDictation();
    await settle();
    expect(harness.snap()).toMatchObject({
      state: 'idle',
      statusText: 'Permission denied Microphone access is required.',
    });
    expect(harness.names('stop_native_dictation')).toHaveLength(1);
  });

  it('silences any reading and clears the phrase', async () => {
    const { bar, backup, player } = barHarness();
    bar.start();
    bar.startDictation();
    expect(player.stop).toHaveBeenCalledTimes(1);
    expect(backup.cancel).toHaveBeenCalledTimes(1);
  });
});

describe('native speech events', () => {
  it('build the transcript while the native engine serves, and nothing after ■', async () => {
    const { bar, snap, bridge } = await recordingBar();
    bridge.emit('native-speech', { text: 'hello', isFinal: false });
    expect(snap().liveWords).toBe('hello');
    bridge.emit('native-speech', { text: 'hello there', isFinal: true });
    bridge.emit('native-speech', { text: 'friend', isFinal: false });
    expect(snap().liveWords).toBe('hello there friend');
    bridge.emit('native-speech-level', 7);
    expect(snap().micLevel).toBe(7);
    bridge.emit('native-speech-notice', 'Loading the model…');
    expect(snap().statusText).toBe('Loading the model…');

    bar.stopEverything();
    expect(snap()).toMatchObject({ state: 'idle', liveWords: '', micLevel: 0, statusText: 'Stopped. Press Talk when you are ready.' });
    bridge.emit('native-speech', { text: 'late', isFinal: true });
    bridge.emit('native-speech-level', 9);
    bridge.emit('native-speech-notice', 'late notice');
    bridge.emit('native-speech-error', 'late error');
    expect(snap()).toMatchObject({ liveWords: '', micLevel: 0, statusText: 'Stopped. Press Talk when you are ready.' });
  });

  it('an error ends the dictation without trying the backup engine', async () => {
    const { snap, bridge, backup, names } = await recordingBar();
    bridge.emit('native-speech-error', 'The microphone was unplugged.');
    expect(snap()).toMatchObject({ state: 'idle', statusText: 'The microphone was unplugged. Press Talk to try again.' });
    expect(backup.start).not.toHaveBeenCalled();
    expect(names('stop_native_dictation')).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(1); // only the automatic update check
  });

  it.each(['event first', 'rejection first'])(
    'an error while the engine starts ends with the backup engine, %s',
    async (order) => {
      const start = deferred();
      const harness = barHarness({ bridge: { commands: { start_native_dictation: () => start.promise } } });
      harness.bar.start();
      harness.bar.startDictation();
      await settle();
      if (order === 'event first') harness.bridge.emit('native-speech-error', 'No model.');
      start.reject('No model.');
      if (order !== 'event first') harness.bridge.emit('native-speech-error', 'No model.');
      await settle();
      expect(harness.backup.start).toHaveBeenCalledTimes(1);
      expect(harness.snap().state).toBe('recording');
    },
  );
});

describe('Stop everything', () => {
  it('always tells the native engine to stop and keeps settings', async () => {
    const { bar, snap, names } = barHarness();
    bar.start();
    bar.stopEverything('Custom');
    expect(snap()).toMatchObject({ state: 'idle', statusText: 'Custom' });
    await settle();
    expect(names('stop_native_dictation')).toHaveLength(1);
  });
});

describe('typing', () => {
  it('one-shot: stops the engine, waits for its last words, types and returns to idle', async () => {
    const { bar, snap, bridge, typed, names } = await recordingBar({
      settings: { continuousListening: false, pressEnterAfterTyping: true },
    });
    bridge.emit('native-speech', { text: 'send   the\nreport', isFinal: true });
    bar.insertNow();
    expect(snap()).toMatchObject({ state: 'typing', statusText: 'Typing…', liveWords: '' });
    await settle();
    expect(names('stop_native_dictation')).toHaveLength(1);
    // Words the engine sends while it stops still count.
    bridge.emit('native-speech', { text: 'today', isFinal: true });
    await advance(250);
    expect(snap()).toMatchObject({ state: 'idle', statusText: 'Typed into "Notes". Press Talk for more.' });
    expect(names('type_into_typing_target').map((call) => call.args)).toEqual([
      { text: 'Send the report today ', pressEnter: true },
    ]);
    expect(bar.lastTypedText).toBe('Send the report today ');
    expect(typed()).toHaveLength(1);
  });

  it.each([
    [true, true, "Typed - I'll read Claude's reply when it comes."],
    [true, false, 'Typed into "Claude". Press Talk for more.'],
    [false, true, 'Typed into "Claude". Press Talk for more.'],
  ])('readClaudeReplies %s into a Claude window %s says %o', async (readClaudeReplies, isClaude, text) => {
    const { bar, snap, bridge } = await recordingBar({
      settings: { continuousListening: false, readClaudeReplies },
      bridge: { commands: { capture_typing_target: () => ({ title: 'Claude', isClaude }) } },
    });
    bridge.emit('native-speech', { text: 'hi', isFinal: true });
    bar.insertNow();
    await advance(300);
    expect(snap().statusText).toBe(text);
  });

  it('one-shot with nothing heard types nothing', async () => {
    const { bar, snap, typed } = await recordingBar({ settings: { continuousListening: false } });
    bar.insertNow();
    await advance(300);
    expect(snap()).toMatchObject({ state: 'idle', statusText: 'No words heard — nothing was typed. Press Talk to try again.' });
    expect(typed()).toEqual([]);
  });

  it('one-shot shows a failed type and returns to idle', async () => {
    const { bar, snap, bridge } = await recordingBar({
      settings: { continuousListening: false },
      bridge: {
        commands: {
          type_into_typing_target: () => {
            throw 'The window you were typing in has closed. Nothing was typed.';
          },
        },
      },
    });
    bridge.emit('native-speech', { text: 'hi', isFinal: true });
    bar.insertNow();
    await advance(300);
    expect(snap()).toMatchObject({
      state: 'idle',
      statusText: 'The window you were typing in has closed. Nothing was typed.',
    });
    expect(bar.lastTypedText).toBe('');
  });

  it('continuous: types the phrase and keeps listening; a failure keeps listening too', async () => {
    const { bar, snap, bridge, typed } = await recordingBar();
    bridge.emit('native-speech', { text: 'first part', isFinal: true });
    bar.insertNow();
    expect(snap()).toMatchObject({ liveWords: '', countdownSeconds: 2 });
    await settle();
    expect(snap()).toMatchObject({ state: 'recording', statusText: 'Inserted — keep talking, or press ■ to stop.' });
    // The next phrase starts empty.
    bridge.emit('native-speech', { text: 'second', isFinal: false });
    expect(snap().liveWords).toBe('second');
    bridge.answer('type_into_typing_target', () => {
      throw 'Typing was blocked.';
    });
    bar.insertNow();
    await settle();
    expect(snap()).toMatchObject({ state: 'recording', statusText: 'Typing was blocked.' });
    expect(typed()).toEqual(['First part ', 'Second ']);
    expect(bar.lastTypedText).toBe('First part ');
  });

  it('continuous with the backup engine types only what was said since the last insertion', async () => {
    const harness = await listeningWithBackup();
    harness.backup.result('one two');
    harness.bar.insertNow();
    await settle();
    expect(harness.backup.clearTranscript).toHaveBeenCalledTimes(1);
    harness.backup.result('three');
    harness.bar.insertNow();
    await settle();
    expect(harness.typed()).toEqual(['One two ', 'Three ']);
  });

  it('the backup engine transcription wins over the phrase when stopping', async () => {
    const harness = barHarness({
      settings: { continuousListening: false },
      bridge: {
        commands: {
          start_native_dictation: () => {
            throw 'no helper';
          },
        },
      },
    });
    harness.bar.start();
    harness.bar.startDictation();
    await settle();
    harness.backup.result('partial');
    harness.backup.heard.transcription = 'the whole thing';
    harness.bar.insertNow();
    await settle();
    expect(harness.names('stop_native_dictation')).toHaveLength(0);
    expect(harness.typed()).toEqual(['The whole thing ']);
  });

  it('a second insertion while one is typing is ignored, and ➤ does nothing outside recording', async () => {
    const typing = deferred();
    const { bar, bridge, typed, snap } = await recordingBar({
      bridge: { commands: { type_into_typing_target: () => typing.promise } },
    });
    bridge.emit('native-speech', { text: 'one', isFinal: true });
    bar.insertNow();
    await settle();
    bridge.emit('native-speech', { text: 'two', isFinal: true });
    bar.insertNow();
    await settle();
    expect(typed()).toEqual(['One ']);
    typing.resolve(null);
    await settle();
    bar.stopEverything();
    bar.insertNow();
    bar.addTime();
    await settle();
    expect(typed()).toEqual(['One ']);
    expect(snap().state).toBe('idle');
  });
});

describe('the ∞/1 control', () => {
  it('flips continuous listening, saves it and says so', async () => {
    const { bar, snap, storage } = barHarness();
    bar.start();
    bar.toggleContinuous();
    expect(snap()).toMatchObject({
      statusText: 'Continuous listening OFF — one go: the words go in, then I stop listening.',
      settings: { continuousListening: false },
    });
    expect(JSON.parse(storage.items.get(SETTINGS_KEY)!).continuousListening).toBe(false);
    bar.toggleContinuous();
    expect(snap().statusText).toBe(
      'Continuous listening ON — after each pause the words go in and I keep listening until ■.',
    );
  });
});

describe('the backup engine in the bar', () => {
  /** A started bar whose native engine cannot start, over `backup` (the bar's own engine if none). */
  function fallbackBar(backup?: BackupSpeechEngine, settings: Partial<CompanionSettings> = {}) {
    const { shell, bridge } = createMockShell({
      commands: {
        prepare_native_dictation: () => null,
        capture_typing_target: () => ({ title: 'Notes', isClaude: false }),
        return_to_typing_target: () => null,
        start_native_dictation: () => {
          throw 'no helper';
        },
        stop_native_dictation: () => null,
        type_into_typing_target: () => null,
      },
    });
    const storage = memoryStorage({ [SETTINGS_KEY]: JSON.stringify(settings) });
    const bar = createBarController({ shell, storage, backup, player: fakePlayer() });
    bar.start();
    const typed = () =>
      bridge.calls.filter((call) => call.name === 'type_into_typing_target').map((call) => call.args?.text);
    return { bar, typed, snap: () => bar.getSnapshot() };
  }

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('ends a failed native start in the microphone text, with nothing left open', async () => {
    const media = fakeMediaPlatform({ refuse: new Error('Permission denied') });
    const { bar, snap } = fallbackBar(createBackupSpeechEngine(media.platform));
    bar.startDictation();
    await settle();
    expect(snap()).toMatchObject({ state: 'idle', statusText: 'Permission denied Microphone access is required.' });
    expect(media.open()).toEqual([]);
    bar.dispose();
  });

  it("by default listens with the page's microphone, which a window without media devices lacks", async () => {
    vi.stubGlobal('navigator', {});
    const { bar, snap } = fallbackBar();
    bar.startDictation();
    await settle();
    expect(snap()).toMatchObject({
      state: 'idle',
      statusText: 'This window has no microphone access. Microphone access is required.',
    });
    bar.dispose();
  });

  it('one-shot: types what the page heard once the recording has ended, then closes the microphone', async () => {
    const media = fakeMediaPlatform();
    const { bar, snap, typed } = fallbackBar(createBackupSpeechEngine(media.platform), { continuousListening: false });
    bar.startDictation();
    await settle();
    expect(snap().state).toBe('recording');
    media.recogniser().emit(0, [
      ['hello', true],
      ['there', false],
    ]);
    expect(snap().liveWords).toBe('hello there');
    bar.insertNow();
    await settle();
    expect(snap().state).toBe('typing');
    media.recogniser().emit(1, [['there friend', true]]);
    media.recorder().finish();
    await settle();
    expect(typed()).toEqual(['Hello there friend ']);
    expect(snap()).toMatchObject({ state: 'idle', statusText: 'Typed into "Notes". Press Talk for more.' });
    expect(media.open()).toEqual([]);
    bar.dispose();
  });

  it('continuous: each insertion types the words after the last one, and ■ closes the microphone', async () => {
    const media = fakeMediaPlatform();
    const { bar, snap, typed } = fallbackBar(createBackupSpeechEngine(media.platform));
    bar.startDictation();
    await settle();
    media.recogniser().emit(0, [['one two', true]]);
    bar.insertNow();
    await settle();
    media.recogniser().emit(1, [['three', true]]);
    bar.insertNow();
    await settle();
    expect(typed()).toEqual(['One two ', 'Three ']);
    bar.stopEverything();
    expect(snap().state).toBe('idle');
    expect(media.open()).toEqual([]);
    bar.dispose();
  });
});

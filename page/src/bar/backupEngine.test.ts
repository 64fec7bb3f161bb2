// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { browserMediaPlatform, createBackupSpeechEngine, type BackupEngineOptions } from './backupEngine';
import { fakeMediaPlatform, type FakeMediaSetup, type ThrowingStep } from './fakeMediaPlatform';
import { NO_MEDIA_DEVICES_TEXT, type BackupStopResult } from './seams';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const PENDING = 'pending';
/** The promise's value if it has settled by now, else PENDING. */
const settledValue = <T>(promise: Promise<T>) => Promise.race([promise, Promise.resolve(PENDING)]);

const emptyStop = { mimeType: '', transcription: '' };
const audioOf = (result: BackupStopResult | string) => {
  if (typeof result === 'string') throw new Error(`stop is still ${result}`);
  return { size: result.audio.size, type: result.audio.type };
};

/** An engine over a fake platform, started, with what it reported. */
async function started(setup: FakeMediaSetup = {}, options: BackupEngineOptions = {}, withRecognition?: boolean) {
  const fake = fakeMediaPlatform(setup);
  const engine = createBackupSpeechEngine(fake.platform, options);
  const activity = vi.fn();
  const transcripts: string[] = [];
  await engine.start(activity, (text) => transcripts.push(text), withRecognition);
  return { ...fake, engine, activity, transcripts };
}

describe('the backup speech engine', () => {
  it('records, meters and recognises until stop, then closes everything', async () => {
    const { engine, log, tracks, recorder, recogniser, contexts, open, activity, transcripts } = await started();
    expect(log).toEqual(['getUserMedia {"audio":true}']);
    expect(recorder().stream.getTracks()).toEqual(tracks);
    expect(recorder()).toMatchObject({ state: 'recording', timeslices: [1000] });
    expect(recogniser()).toMatchObject({ continuous: true, interimResults: true, lang: 'en-US', state: 'listening' });
    const [context] = contexts;
    const [analyser] = context.analysers;
    expect(analyser.fftSize).toBe(1024);
    expect(context.sources).toEqual([{ stream: recorder().stream, target: analyser }]);
    expect(analyser.connections).toBe(0); // never to the speakers
    expect(open()).toEqual(['track', 'recorder', 'recogniser', 'audio context', 'timer']);

    recogniser().emit(0, [['hello', true]]);
    const stopping = engine.stop();
    expect(log.slice(1)).toEqual(['recogniser stop', 'recorder stop']);
    // The recogniser's last words may come before the recorder reports its end.
    recogniser().emit(1, [['world', true]]);
    expect(await settledValue(stopping)).toBe(PENDING);
    recorder().finish();
    const result = await stopping;
    expect(result).toMatchObject({ mimeType: 'audio/webm;codecs=opus', transcription: 'hello world' });
    expect(audioOf(result)).toEqual({ size: 0, type: 'audio/webm;codecs=opus' });
    expect(transcripts).toEqual(['hello', 'hello world']);
    expect(open()).toEqual([]);

    // Words after the answer belong to no dictation.
    recogniser().emit(2, [['late', true]]);
    expect(transcripts).toEqual(['hello', 'hello world']);
    expect(activity).toHaveBeenCalledTimes(2);
  });

  it('starts the next dictation from an empty transcript', async () => {
    const { engine, recorder, recogniser, transcripts, open } = await started();
    recogniser().emit(0, [['first', true]]);
    const first = engine.stop();
    recorder().finish();
    await first;
    await engine.start(vi.fn(), (text) => transcripts.push(text));
    recogniser().emit(0, [['second', true]]);
    expect(transcripts).toEqual(['first', 'second']);
    const second = engine.stop();
    recorder().finish();
    expect(await second).toMatchObject({ transcription: 'second' });
    expect(open()).toEqual([]);
  });

  it.each([
    {
      name: 'finals then an interim',
      events: [[0, [['A', true], ['B', true], ['C', false]]]],
      heard: ['A B C'],
      sounds: 3,
    },
    {
      name: 'an interim made final keeps the same words',
      events: [
        [0, [['A', true], ['B', true], ['C', false]]],
        [2, [['C', true]]],
        [3, [['D', false]]],
      ],
      heard: ['A B C', 'A B C', 'A B C D'],
      sounds: 5,
    },
    {
      name: 'a growing interim replaces itself',
      events: [
        [0, [['good', false]]],
        [0, [['good morning', false]]],
      ],
      heard: ['good', 'good morning'],
      sounds: 2,
    },
    {
      name: 'blank and missing alternatives add no words',
      events: [[0, [[' A ', true], ['', true], null, ['  ', false]]]],
      heard: ['A'],
      sounds: 1,
    },
  ] as { name: string; events: [number, ([string, boolean] | null)[]][]; heard: string[]; sounds: number }[])(
    'transcripts: $name',
    async ({ events, heard, sounds }) => {
      const { recogniser, transcripts, activity } = await started();
      for (const [resultIndex, results] of events) recogniser().emit(resultIndex, results);
      expect(transcripts).toEqual(heard);
      expect(activity).toHaveBeenCalledTimes(sounds);
    },
  );

  it('after clearTranscript the transcript starts with the next words', async () => {
    const { engine, recogniser, recorder, transcripts } = await started();
    recogniser().emit(0, [['one', true]]);
    engine.clearTranscript();
    recogniser().emit(1, [['two', true]]);
    expect(transcripts).toEqual(['one', 'two']);
    const stopping = engine.stop();
    recorder().finish();
    expect(await stopping).toMatchObject({ transcription: 'two' });
  });

  it.each([
    {
      supportedTypes: ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'],
      options: { mimeType: 'audio/webm;codecs=opus' },
    },
    { supportedTypes: ['audio/mp4', 'audio/webm'], options: { mimeType: 'audio/webm' } },
    { supportedTypes: ['audio/mp4'], options: { mimeType: 'audio/mp4' } },
    { supportedTypes: ['audio/ogg'], options: undefined },
    { supportedTypes: [], options: undefined },
  ])('records $supportedTypes as $options', async ({ supportedTypes, options }) => {
    const { recorder } = await started({ supportedTypes });
    expect(recorder().options).toEqual(options);
  });

  const blob = (text: string, type: string) => new Blob([text], { type });
  describe.each([false, true])('with keepAudio %s', (keepAudio) => {
    it.each([
      {
        name: "the recorder's type",
        supportedTypes: ['audio/mp4'],
        slices: [blob('ab', 'audio/ogg')],
        type: 'audio/mp4',
      },
      {
        name: "the first slice's type",
        supportedTypes: [],
        slices: [blob('', 'audio/wav'), blob('ab', 'audio/ogg'), blob('cd', 'audio/wav')],
        type: 'audio/ogg',
      },
      { name: 'audio/webm without slices', supportedTypes: [], slices: [], type: 'audio/webm' },
      { name: 'audio/webm for untyped slices', supportedTypes: [], slices: [blob('ab', '')], type: 'audio/webm' },
    ])('stop answers with $name', async ({ supportedTypes, slices, type }) => {
      const { engine, recorder } = await started({ supportedTypes }, { keepAudio });
      for (const slice of slices.slice(0, -1)) recorder().slice(slice);
      const stopping = engine.stop();
      recorder().finish(slices.at(-1));
      const result = await stopping;
      const kept = slices.reduce((size, slice) => size + slice.size, 0);
      expect(result.mimeType).toBe(type);
      expect(audioOf(result)).toEqual({ size: keepAudio ? kept : 0, type });
    });
  });

  it('keeps the recording in order when asked to', async () => {
    const { engine, recorder } = await started({}, { keepAudio: true });
    for (const text of ['ab', '', 'cd']) recorder().slice(blob(text, 'audio/webm'));
    const stopping = engine.stop();
    recorder().finish(blob('ef', 'audio/webm'));
    expect(await (await stopping).audio.text()).toBe('abcdef');
  });

  it('holds no audio over an hour of slices by default', async () => {
    const { engine, recorder } = await started({ supportedTypes: [] });
    const slice = blob('x'.repeat(4000), 'audio/ogg');
    for (let second = 0; second < 3600; second++) recorder().slice(slice);
    const stopping = engine.stop();
    recorder().finish(slice);
    expect(audioOf(await stopping)).toEqual({ size: 0, type: 'audio/ogg' });
  });

  it.each([
    { name: 'silence', amplitude: 0, calls: 0 },
    { name: 'a level just below the threshold', amplitude: 3, calls: 0 },
    { name: 'a level just above the threshold', amplitude: 4, calls: 10 },
    { name: 'steady loud noise', amplitude: 60, calls: 10 },
  ])('$name reports sound $calls times in 1.5 s', async ({ amplitude, calls }) => {
    const { sound, activity, contexts } = await started({ recognition: false });
    sound.amplitude = amplitude;
    vi.advanceTimersByTime(149);
    expect(activity).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1351);
    expect(activity).toHaveBeenCalledTimes(calls);
    const [buffer, ...others] = contexts[0].analysers[0].buffers;
    expect(buffer).toHaveLength(1024);
    expect(others).toEqual([]); // one buffer for the whole dictation
  });

  it.each([
    { name: 'without speech recognition', setup: { recognition: false }, withRecognition: undefined },
    { name: 'with recognition turned off', setup: {}, withRecognition: false },
  ])('$name it records and meters but hears no words', async ({ setup, withRecognition }) => {
    const { engine, recorder, recognisers, sound, activity, open } = await started(setup, {}, withRecognition);
    expect(recognisers).toEqual([]);
    expect(open()).toEqual(['track', 'recorder', 'audio context', 'timer']);
    sound.amplitude = 20;
    vi.advanceTimersByTime(150);
    expect(activity).toHaveBeenCalledTimes(1);
    const stopping = engine.stop();
    recorder().finish();
    expect(await stopping).toMatchObject({ mimeType: 'audio/webm;codecs=opus', transcription: '' });
    expect(open()).toEqual([]);
  });

  it('stop answers empty at once when nothing runs, and a second stop does not wait for the first', async () => {
    const fake = fakeMediaPlatform();
    const engine = createBackupSpeechEngine(fake.platform);
    expect(await settledValue(engine.stop())).toMatchObject(emptyStop);

    await engine.start(vi.fn(), vi.fn());
    fake.recogniser().emit(0, [['words', true]]);
    const first = engine.stop();
    const second = engine.stop();
    expect(await settledValue(second)).toMatchObject(emptyStop);
    expect(await settledValue(first)).toBe(PENDING);
    fake.recorder().finish();
    expect(await first).toMatchObject({ transcription: 'words' });
    expect(await settledValue(engine.stop())).toMatchObject(emptyStop);
  });

  it('a refused microphone rejects start and opens nothing', async () => {
    const refused = new Error('Permission denied');
    const fake = fakeMediaPlatform({ refuse: refused });
    const engine = createBackupSpeechEngine(fake.platform);
    await expect(engine.start(vi.fn(), vi.fn())).rejects.toBe(refused);
    expect(fake.log).toEqual(['getUserMedia {"audio":true}']);
    expect([fake.recorders, fake.contexts, fake.recognisers]).toEqual([[], [], []]);
    expect(await settledValue(engine.stop())).toMatchObject(emptyStop);
  });

  it.each<[string, FakeMediaSetup]>([
    ['has no recorder', { recorder: false }],
    ['cannot make a recorder', { throwAt: 'recorder constructor' }],
    ['cannot start its recorder', { throwAt: 'recorder start' }],
  ])('listens without recording where the web view %s', async (_, setup) => {
    const { engine, recogniser, transcripts, activity, open, tracks, sound } = await started(setup);
    sound.amplitude = 60;
    await vi.advanceTimersByTimeAsync(150);
    expect(activity).toHaveBeenCalledTimes(1);
    recogniser().emit(0, [['still heard', true]]);
    expect(transcripts).toEqual(['still heard']);
    const result = await settledValue(engine.stop());
    expect(result).toMatchObject({ mimeType: '', transcription: 'still heard' });
    expect(audioOf(result)).toEqual({ size: 0, type: '' });
    expect(tracks.map((track) => track.live)).toEqual([false]);
    expect(open()).toEqual([]);
    expect(await settledValue(engine.stop())).toMatchObject(emptyStop);
  });

  it.each<[ThrowingStep, string]>([
    ['audio context', 'audio context failed'],
    ['analyser', 'analyser failed'],
    ['recogniser constructor', 'recogniser failed'],
    ['recogniser start', 'recogniser start failed'],
  ])('when the %s throws, start rejects and the microphone is closed again', async (throwAt, message) => {
    const fake = fakeMediaPlatform({ throwAt });
    const engine = createBackupSpeechEngine(fake.platform);
    await expect(engine.start(vi.fn(), vi.fn())).rejects.toThrow(message);
    expect(fake.tracks.map((track) => track.live)).toEqual([false]);
    expect(fake.open()).toEqual([]);
    expect(await settledValue(engine.stop())).toMatchObject(emptyStop);
  });

  it('cancel closes everything, drops the words and ends a waiting stop empty', async () => {
    const { engine, recorder, recogniser, transcripts, activity, open, log } = await started({}, { keepAudio: true });
    recogniser().emit(0, [['hello', false]]);
    recorder().slice(blob('ab', 'audio/webm'));
    engine.cancel();
    expect(log.slice(1)).toEqual(['recorder stop', 'recogniser abort']);
    expect(open()).toEqual([]);
    recogniser().emit(0, [['hello there', true]]);
    recorder().finish(blob('cd', 'audio/webm'));
    expect(transcripts).toEqual(['hello']);
    expect(activity).toHaveBeenCalledTimes(1);

    await engine.start(vi.fn(), (text) => transcripts.push(text));
    const stopping = engine.stop();
    engine.cancel();
    const result = await settledValue(stopping);
    expect(result).toMatchObject(emptyStop);
    expect(audioOf(result)).toEqual({ size: 0, type: '' });
    recorder().finish(); // the cancelled recorder's late end answers nothing
    expect(open()).toEqual([]);
  });

  it('cancel before any start, and a context that fails to close, are harmless', async () => {
    const fake = fakeMediaPlatform({ closeRejects: true });
    const engine = createBackupSpeechEngine(fake.platform);
    engine.cancel();
    engine.clearTranscript();
    await engine.start(vi.fn(), vi.fn());
    engine.cancel();
    await vi.advanceTimersByTimeAsync(0); // an unhandled rejection would fail the run
    expect(fake.contexts.map((context) => context.closed)).toEqual([true]);
    expect(fake.open()).toEqual([]);
  });
});

describe("the page's media platform", () => {
  it('without media devices start says the window has no microphone access', async () => {
    vi.stubGlobal('navigator', {});
    await expect(createBackupSpeechEngine().start(vi.fn(), vi.fn())).rejects.toThrow(NO_MEDIA_DEVICES_TEXT);
  });

  it('asks the media devices of the moment for the microphone', async () => {
    const platform = browserMediaPlatform();
    const stream = { getTracks: () => [] };
    const getUserMedia = vi.fn(async () => stream);
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia } });
    await expect(platform.getUserMedia({ audio: true })).resolves.toBe(stream);
    expect(getUserMedia).toHaveBeenCalledWith({ audio: true });
  });

  it.each([
    { name: 'the standard recogniser first', standard: true, prefixed: true, found: 'standard' },
    { name: 'the prefixed one otherwise', standard: false, prefixed: true, found: 'prefixed' },
    { name: 'none where neither exists', standard: false, prefixed: false, found: undefined },
  ])('finds $name', ({ standard, prefixed, found }) => {
    const platform = browserMediaPlatform();
    vi.stubGlobal('SpeechRecognition', standard ? 'standard' : undefined);
    vi.stubGlobal('webkitSpeechRecognition', prefixed ? 'prefixed' : undefined);
    expect(platform.SpeechRecognition).toBe(found);
  });
});

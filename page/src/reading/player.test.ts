import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createShell } from '../shell/shell';
import { createMockShell } from '../testing/mockBridge';
import {
  browserPlayerPlatform,
  createSpeechPlayer,
  DEFAULT_VOICE,
  GIVE_UP_MS,
  KEEP_ALIVE_MS,
  VOICE_STORAGE_KEY,
  WATCHDOG_MS,
  type PlayerAudio,
  type PlayerPlatform,
  type PlayerSynthesis,
  type PlayerUtterance,
} from './player';
import { PRONUNCIATIONS_KEY } from './pronunciations';
import { trimWavSilence } from './wav';

// --- fakes ---

class FakeAudio implements PlayerAudio {
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  paused = true;
  currentTime = 0;
  ended = false;
  plays = 0;
  refuse = false;
  constructor(readonly url: string) {}
  play(): Promise<void> {
    this.plays++;
    if (this.refuse) return Promise.reject(new Error('NotAllowedError'));
    this.paused = false;
    return Promise.resolve();
  }
  pause(): void {
    this.paused = true;
  }
  /** Plays to the end, as the element reports it. */
  finish(): void {
    this.currentTime = 2;
    this.paused = true;
    this.ended = true;
    this.onended?.();
  }
}

class FakeSynthesis implements PlayerSynthesis {
  speaking = false;
  paused = false;
  pending = false;
  readonly utterances: PlayerUtterance[] = [];
  readonly log: string[] = [];
  refuse = false;
  speak(utterance: PlayerUtterance): void {
    if (this.refuse) throw new Error('speech is not available');
    this.utterances.push(utterance);
    this.pending = true;
  }
  pause(): void {
    this.log.push('pause');
    this.paused = true;
  }
  resume(): void {
    this.log.push('resume');
    this.paused = false;
  }
  cancel(): void {
    this.log.push('cancel');
    this.speaking = this.pending = false;
  }
  get last(): PlayerUtterance {
    return this.utterances[this.utterances.length - 1];
  }
  start(): void {
    this.pending = false;
    this.speaking = true;
    this.last.onstart?.();
  }
  /** The engine falls idle; `tell` says whether it reports the end. */
  end(tell = true): void {
    this.speaking = false;
    if (tell) this.last.onend?.();
  }
}

function fakePlatform(synthesis: FakeSynthesis | undefined) {
  const audios: FakeAudio[] = [];
  const blobs: Array<{ bytes: Uint8Array; type: string }> = [];
  const liveUrls = new Set<string>();
  let made = 0;
  const platform: PlayerPlatform = {
    createAudio(url) {
      const audio = new FakeAudio(url);
      audios.push(audio);
      return audio;
    },
    createBlob(bytes, type) {
      blobs.push({ bytes, type });
      return new Blob([bytes as Uint8Array<ArrayBuffer>], { type });
    },
    createObjectURL() {
      const url = `blob:wav-${++made}`;
      liveUrls.add(url);
      return url;
    },
    revokeObjectURL: (url) => void liveUrls.delete(url),
    speechSynthesis: synthesis,
    createUtterance: (text, rate) => ({ text, rate, onstart: null, onend: null, onerror: null }),
  };
  return { platform, audios, blobs, liveUrls };
}

interface Pending {
  args: { text: string; rate: number; voice?: string | null };
  answer(bytes?: Uint8Array): void;
  fail(reason?: unknown): void;
}

/** A real shell over a mock bridge whose voice answers only when the test says so. */
function fakeVoice() {
  const requests: Pending[] = [];
  const { shell } = createMockShell({
    commands: {
      synthesize_piper_speech: (args) =>
        new Promise<ArrayBuffer>((resolve, reject) => {
          requests.push({
            args,
            answer: (bytes = new Uint8Array([1, 2, 3])) => resolve(bytes.slice().buffer),
            fail: (reason = 'Piper is not installed') => reject(reason),
          });
        }),
    },
  });
  return { shell, requests };
}

function memoryStorage(entries: Record<string, string> = {}) {
  const values = new Map(Object.entries(entries));
  return {
    getItem: (key: string) => values.get(key) ?? null,
    set: (key: string, value: string) => void values.set(key, value),
  };
}

/** Lets every settled promise run its callbacks; bounded so a fault cannot spin. */
async function settle(): Promise<void> {
  for (let i = 0; i < 25; i++) await Promise.resolve();
}

interface SetupOptions {
  /** null: the web view has no speech synthesis. */
  synthesis?: FakeSynthesis | null;
  present?: boolean;
  storage?: ReturnType<typeof memoryStorage>;
}

type Setup = ReturnType<typeof setup>;

function setup(options: SetupOptions = {}) {
  const synthesis = options.synthesis === null ? undefined : (options.synthesis ?? new FakeSynthesis());
  const fake = fakePlatform(synthesis);
  const voice = fakeVoice();
  const storage = options.storage ?? memoryStorage();
  const shell = options.present === false ? createShell(undefined) : voice.shell;
  const player = createSpeechPlayer({ shell, storage, platform: fake.platform });
  const done = vi.fn();
  const failed = vi.fn();
  return { player, synthesis, storage, done, failed, ...fake, requests: voice.requests };
}

// A small 16-bit mono WAV at 1000 Hz: the trim keeps 30 frames of silence on each side.
function wav(silent: number, loud: number): Uint8Array {
  const frames = [...Array(silent).fill(0), ...Array(loud).fill(9000), ...Array(silent).fill(0)];
  const out = new Uint8Array(44 + frames.length * 2);
  const view = new DataView(out.buffer);
  const ascii = (offset: number, text: string) =>
    [...text].forEach((c, i) => view.setUint8(offset + i, c.charCodeAt(0)));
  ascii(0, 'RIFF');
  view.setUint32(4, out.length - 8, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, 1000, true);
  view.setUint32(28, 2000, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, frames.length * 2, true);
  frames.forEach((sample, i) => view.setInt16(44 + 2 * i, sample, true));
  return out;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('keys and the cache', () => {
  it.each([
    ['no voice stored', {}, 1, `${DEFAULT_VOICE}|1|Hello`],
    ['an empty voice', { [VOICE_STORAGE_KEY]: '' }, 1.2, `${DEFAULT_VOICE}|1.2|Hello`],
    ['a stored voice', { [VOICE_STORAGE_KEY]: 'en_US-amy.onnx' }, 0.6, 'en_US-amy.onnx|0.6|Hello'],
  ])('%s', (_, entries, rate, key) => {
    const { player } = setup({ storage: memoryStorage(entries) });
    expect(player.key('Hello', rate)).toBe(key);
  });

  it('falls back to the default voice when storage throws, and keys the pronounced text', () => {
    const player = createSpeechPlayer({
      shell: fakeVoice().shell,
      storage: {
        getItem(key) {
          if (key === VOICE_STORAGE_KEY) throw new Error('denied');
          return JSON.stringify([{ say: 'SQL', as: 'sequel' }]);
        },
      },
      platform: fakePlatform(undefined).platform,
    });
    expect(player.key('SQL rocks', 1)).toBe(`${DEFAULT_VOICE}|1|sequel rocks`);
  });

  it('asks again when the voice or the rate changes, and sends the pronounced text with the voice', async () => {
    const storage = memoryStorage({ [PRONUNCIATIONS_KEY]: JSON.stringify([{ say: 'GUI', as: 'gooey' }]) });
    const { player, requests } = setup({ storage });
    void player.synth('A GUI', 1);
    void player.synth('A GUI', 1);
    void player.synth('A GUI', 1.5);
    storage.set(VOICE_STORAGE_KEY, 'other.onnx');
    void player.synth('A GUI', 1.5);
    for (let i = 0; i < 3 && i < requests.length; i++) {
      requests[i].answer();
      await settle();
    }
    expect(requests.map((r) => r.args)).toEqual([
      { text: 'A gooey', rate: 1, voice: DEFAULT_VOICE },
      { text: 'A gooey', rate: 1.5, voice: DEFAULT_VOICE },
      { text: 'A gooey', rate: 1.5, voice: 'other.onnx' },
    ]);
  });

  it('keeps twelve entries, dropping the oldest; a hit neither asks nor refreshes', async () => {
    const { player, requests } = setup();
    const ask = async (text: string) => {
      void player.synth(text, 1);
      await settle();
      requests[requests.length - 1].answer();
      await settle();
    };
    for (let i = 0; i < 12; i++) await ask(`text ${i}`);
    await ask('text 0');
    expect(requests).toHaveLength(12);
    await ask('text 12');
    await ask('text 1');
    expect(requests).toHaveLength(13);
    await ask('text 0');
    expect(requests.map((r) => r.args.text).slice(12)).toEqual(['text 12', 'text 0']);
  });

  it('prefetches one request at a time, in order, and speaks as soon as its own chunk is there', async () => {
    const { player, requests, audios, done, failed } = setup();
    player.prefetch('one', 1);
    player.prefetch('two', 1);
    player.prefetch('three', 1);
    player.speak('one', 1, done, failed);
    await settle();
    expect(requests.map((r) => r.args.text)).toEqual(['one']);

    requests[0].answer();
    await settle();
    expect(requests.map((r) => r.args.text)).toEqual(['one', 'two']);
    expect(audios).toHaveLength(1);
    expect(audios[0].plays).toBe(1);

    requests[1].answer();
    await settle();
    expect(requests.map((r) => r.args.text)).toEqual(['one', 'two', 'three']);
  });

  it.each([
    ['without the shell', false, 'text'],
    ['for blank text', true, ' \n '],
  ])('prefetch does nothing %s', async (_, present, text) => {
    const { player, requests } = setup({ present });
    player.prefetch(text, 1);
    await settle();
    expect(requests).toHaveLength(0);
  });

  it('passes the voice through the silence trim', async () => {
    const { player, requests, blobs } = setup();
    player.speak('Hi', 1, vi.fn(), vi.fn());
    const raw = wav(100, 10);
    requests[0].answer(raw);
    await settle();
    expect(blobs).toHaveLength(1);
    expect(blobs[0].type).toBe('audio/wav');
    expect(blobs[0].bytes.length).toBe(44 + 2 * (30 + 10 + 30));
    expect([...blobs[0].bytes]).toEqual([...trimWavSilence(raw)]);
  });
});

describe('speaking with the voice', () => {
  it('plays the chunk, calls done at its end and releases the element', async () => {
    const { player, requests, audios, liveUrls, done, failed } = setup();
    player.speak('Hi', 1, done, failed);
    requests[0].answer();
    await settle();
    expect(liveUrls.size).toBe(1);
    audios[0].finish();
    expect(done).toHaveBeenCalledTimes(1);
    expect(failed).not.toHaveBeenCalled();
    expect(liveUrls.size).toBe(0);
    expect(audios[0].onended).toBeNull();
  });

  it('waits out the gap before the next step', async () => {
    const { player, requests, audios, done } = setup();
    player.speak('Hi', 1, done, vi.fn(), 250);
    requests[0].answer();
    await settle();
    audios[0].finish();
    vi.advanceTimersByTime(249);
    expect(done).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('holds a chunk that arrives while paused until resume, which starts it', async () => {
    const { player, requests, audios, done } = setup();
    player.speak('Hi', 1, done, vi.fn());
    player.pause();
    expect(player.paused).toBe(true);
    requests[0].answer();
    await settle();
    expect(audios).toHaveLength(1);
    expect(audios[0].plays).toBe(0);
    player.resume();
    expect(audios[0].plays).toBe(1);
    expect(player.paused).toBe(false);
    audios[0].finish();
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('keeps a backup utterance that begins while paused waiting for resume', async () => {
    const { player, requests, synthesis, done } = setup();
    player.speak('Hi', 1, done, vi.fn());
    player.pause();
    requests[0].fail();
    await settle();
    expect(synthesis?.utterances).toHaveLength(1);
    expect(synthesis?.paused).toBe(true);
    player.resume();
    expect(synthesis?.paused).toBe(false);
  });

  it.each([
    ['resume plays the held chunk', (player: Setup['player']) => player.resume()],
    ['stop', (player: Setup['player']) => player.stop()],
  ])('leaves no pause on the synthesis once %s', async (_, end) => {
    const { player, requests, synthesis } = setup();
    player.speak('Hi', 1, vi.fn(), vi.fn());
    player.pause();
    requests[0].answer();
    await settle();
    end(player);
    expect(synthesis?.paused).toBe(false);
    expect(player.paused).toBe(false);
  });

  it('falls back when resume cannot start the held chunk', async () => {
    const { player, requests, audios, synthesis, liveUrls } = setup();
    player.speak('Hi', 1, vi.fn(), vi.fn());
    player.pause();
    requests[0].answer();
    await settle();
    audios[0].refuse = true;
    player.resume();
    await settle();
    expect(synthesis?.utterances.map((u) => u.text)).toEqual(['Hi']);
    expect(liveUrls.size).toBe(0);
  });

  it('lets a gap run out while paused and takes the next step on resume', async () => {
    const { player, requests, audios, done } = setup();
    player.speak('Hi', 1, done, vi.fn(), 300);
    requests[0].answer();
    await settle();
    audios[0].finish();
    player.pause();
    vi.advanceTimersByTime(10_000);
    expect(done).not.toHaveBeenCalled();
    expect(player.paused).toBe(true);
    player.resume();
    expect(done).toHaveBeenCalledTimes(1);
    expect(player.paused).toBe(false);
  });

  it('pauses and resumes the element itself', async () => {
    const { player, requests, audios } = setup();
    player.speak('Hi', 1, vi.fn(), vi.fn());
    requests[0].answer();
    await settle();
    audios[0].currentTime = 0.5;
    player.pause();
    expect(audios[0].paused).toBe(true);
    player.resume();
    expect(audios[0].plays).toBe(2);
    expect(player.paused).toBe(false);
  });

  async function answerThen(s: Setup, act: (audio: FakeAudio) => void) {
    s.requests[0].answer();
    await settle();
    act(s.audios[0]);
  }

  it.each([
    ['the voice fails', false, (s: Setup) => s.requests[0].fail()],
    ['play() is refused', true, (s: Setup) => s.requests[0].answer()],
    ['the element reports an error', false, (s: Setup) => answerThen(s, (audio) => audio.onerror?.())],
  ])('falls back to speech synthesis when %s', async (_, refuse, provoke) => {
    const s = setup();
    if (refuse) {
      const create = s.platform.createAudio;
      s.platform.createAudio = (url) => Object.assign(create(url), { refuse: true });
    }
    s.player.speak('Hi there', 1.25, s.done, s.failed);
    await provoke(s);
    await settle();
    expect(s.synthesis?.utterances.map((u) => [u.text, u.rate])).toEqual([['Hi there', 1.25]]);
    expect(s.liveUrls.size).toBe(0);
    expect(s.done).not.toHaveBeenCalled();
    expect(s.failed).not.toHaveBeenCalled();
  });

  it.each([
    ['done when it ends', (synthesis: FakeSynthesis) => synthesis.end(), 'done'],
    ['failed when it fails', (synthesis: FakeSynthesis) => synthesis.last.onerror?.(), 'failed'],
  ])('after a voice failure the backup reports %s, and the failure is not kept', async (_, finish, outcome) => {
    const { player, requests, synthesis, done, failed } = setup();
    player.speak('Hi', 1, done, failed);
    requests[0].fail();
    await settle();
    synthesis!.start();
    finish(synthesis!);
    expect(done).toHaveBeenCalledTimes(outcome === 'done' ? 1 : 0);
    expect(failed).toHaveBeenCalledTimes(outcome === 'failed' ? 1 : 0);
    void player.synth('Hi', 1);
    expect(requests).toHaveLength(2);
  });

  it('speaks with the backup at once without the shell', () => {
    const { player, synthesis, done } = setup({ present: false });
    player.speak('Hi', 1, done, vi.fn(), 500);
    expect(synthesis?.utterances).toHaveLength(1);
    synthesis!.start();
    synthesis!.end();
    expect(done).toHaveBeenCalledTimes(1);
  });
});

describe('the backup speech', () => {
  function speaking() {
    const s = setup({ present: false });
    s.player.speak('Hi', 1, s.done, s.failed);
    return { ...s, synthesis: s.synthesis! };
  }

  it('pauses and resumes the synthesis; the keep-alive nudges only a running one', () => {
    const { player, synthesis } = speaking();
    synthesis.start();
    synthesis.log.length = 0;
    vi.advanceTimersByTime(KEEP_ALIVE_MS);
    expect(synthesis.log).toEqual(['pause', 'resume']);

    synthesis.log.length = 0;
    player.pause();
    expect(player.paused).toBe(true);
    vi.advanceTimersByTime(3 * KEEP_ALIVE_MS);
    expect(synthesis.log).toEqual(['pause']);
    player.resume();
    expect(synthesis.log).toEqual(['pause', 'resume']);
    expect(player.paused).toBe(false);
  });

  it('counts an engine that falls idle after starting as done, once', () => {
    const { synthesis, done } = speaking();
    // Some engines report neither speaking nor pending before the utterance starts.
    synthesis.pending = false;
    vi.advanceTimersByTime(10 * WATCHDOG_MS);
    expect(done).not.toHaveBeenCalled();
    synthesis.start();
    vi.advanceTimersByTime(WATCHDOG_MS);
    expect(done).not.toHaveBeenCalled();
    synthesis.end(false);
    vi.advanceTimersByTime(WATCHDOG_MS);
    expect(done).toHaveBeenCalledTimes(1);
    synthesis.last.onend?.();
    vi.advanceTimersByTime(10 * WATCHDOG_MS);
    expect(done).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['never starts', () => undefined],
    ['never ends', (synthesis: FakeSynthesis) => synthesis.start()],
  ])('gives up on an utterance that %s', (_, begin) => {
    const { synthesis, done, failed } = speaking();
    begin(synthesis);
    vi.advanceTimersByTime(GIVE_UP_MS - 1);
    expect(failed).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(failed).toHaveBeenCalledTimes(1);
    expect(done).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('does not give up while the user has paused', () => {
    const { player, synthesis, failed, done } = speaking();
    synthesis.start();
    player.pause();
    vi.advanceTimersByTime(3 * GIVE_UP_MS);
    expect(failed).not.toHaveBeenCalled();
    player.resume();
    synthesis.end();
    expect(done).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['there is no speech synthesis', null],
    ['speaking throws', Object.assign(new FakeSynthesis(), { refuse: true })],
  ])('counts the chunk as failed, later, when %s', async (_, synthesis) => {
    const { player, done, failed } = setup({ present: false, synthesis });
    player.speak('Hi', 1, done, failed);
    expect(failed).not.toHaveBeenCalled();
    await settle();
    expect(failed).toHaveBeenCalledTimes(1);
    expect(done).not.toHaveBeenCalled();

    player.speak('Hi', 1, done, failed);
    player.stop();
    await settle();
    expect(failed).toHaveBeenCalledTimes(1);
  });
});

describe('stopping and newer chunks', () => {
  it('plays nothing for a request answered after stop, yet keeps its answer', async () => {
    const { player, requests, audios, done, failed } = setup();
    player.speak('Hi', 1, done, failed);
    player.stop();
    requests[0].answer();
    await settle();
    expect(audios).toHaveLength(0);
    void player.synth('Hi', 1);
    expect(requests).toHaveLength(1);
    expect(done).not.toHaveBeenCalled();
  });

  it('revokes the URL and ignores late events of a chunk stopped mid-play', async () => {
    const { player, requests, audios, liveUrls, synthesis, done, failed } = setup();
    player.speak('Hi', 1, done, failed);
    requests[0].answer();
    await settle();
    const { onended, onerror } = audios[0];
    player.stop();
    expect(liveUrls.size).toBe(0);
    expect(audios[0].paused).toBe(true);
    expect(synthesis?.log).toContain('cancel');
    onended?.();
    onerror?.();
    vi.advanceTimersByTime(GIVE_UP_MS);
    expect(done).not.toHaveBeenCalled();
    expect(failed).not.toHaveBeenCalled();
    expect(synthesis?.utterances).toHaveLength(0);
  });

  it('ignores the older chunk once a newer one is spoken', async () => {
    const { player, requests, audios } = setup();
    const first = { done: vi.fn(), failed: vi.fn() };
    const second = { done: vi.fn(), failed: vi.fn() };
    player.speak('one', 1, first.done, first.failed, 100);
    player.speak('two', 1, second.done, second.failed, 100);
    requests[0].answer();
    await settle();
    expect(audios).toHaveLength(0);
    requests[1].answer();
    await settle();
    expect(audios).toHaveLength(1);
    audios[0].finish();
    vi.advanceTimersByTime(100);
    expect(second.done).toHaveBeenCalledTimes(1);
    expect(first.done).not.toHaveBeenCalled();
  });

  it('ignores a backup utterance ending after a newer chunk began', async () => {
    const { player, synthesis } = setup({ present: false });
    const first = vi.fn();
    player.speak('one', 1, first, first);
    const old = synthesis!.last;
    player.speak('two', 1, vi.fn(), vi.fn());
    old.onend?.();
    old.onerror?.();
    expect(first).not.toHaveBeenCalled();
  });

  it('stops waiting for a voice that never answers, freeing the queue and dropping its late answer', async () => {
    const { player, requests, audios, synthesis, done } = setup();
    player.prefetch('ahead', 1);
    player.speak('Hi', 1, done, vi.fn());
    await settle();
    expect(requests).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(GIVE_UP_MS);
    await settle();
    expect(requests.map((r) => r.args.text)).toEqual(['ahead', 'Hi']);
    requests[0].answer();
    requests[1].fail();
    await settle();
    expect(synthesis?.utterances.map((u) => u.text)).toEqual(['Hi']);
    expect(audios).toHaveLength(0);

    void player.synth('ahead', 1);
    await settle();
    expect(requests).toHaveLength(3);
  });
});

describe('browserPlayerPlatform', () => {
  it('finds the speech synthesis when used, not when made', () => {
    const platform = browserPlayerPlatform();
    vi.stubGlobal('speechSynthesis', undefined);
    expect(platform.speechSynthesis).toBeUndefined();

    const spoken: unknown[] = [];
    const synthesis = { speak: (u: unknown) => spoken.push(u), speaking: true, paused: false, pending: false };
    vi.stubGlobal('speechSynthesis', synthesis);
    vi.stubGlobal(
      'SpeechSynthesisUtterance',
      class {
        rate = 1;
        onend: (() => void) | null = null;
        constructor(readonly text: string) {}
      },
    );
    const utterance = platform.createUtterance('Hi', 1.5);
    const ended = vi.fn();
    utterance.onend = ended;
    platform.speechSynthesis?.speak(utterance);
    expect(spoken).toHaveLength(1);
    expect(spoken[0]).toMatchObject({ text: 'Hi', rate: 1.5 });
    (spoken[0] as { onend: () => void }).onend();
    expect(ended).toHaveBeenCalledTimes(1);
    expect(platform.speechSynthesis?.speaking).toBe(true);
  });
});

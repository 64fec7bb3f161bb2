// Turns one chunk of text at a time into sound: the local neural voice through the shell when it
// answers, the web view's own speech synthesis when it does not. The reading queue above decides
// what to speak next; this module only speaks, pauses and stops one chunk.

import { systemTimers, type Timers } from '../bar/seams';
import type { Shell } from '../shell/shell';
import { applyPronunciations } from './pronunciations';
import { trimWavSilence } from './wav';

export const VOICE_STORAGE_KEY = 'vzk-voice-model';
export const DEFAULT_VOICE = 'en_GB-cori-high.onnx';

/** Synthesised chunks kept, so replays and prefetched chunks cost no new request. */
export const CACHE_LIMIT = 12;
/** Some engines go quiet on long utterances unless nudged now and then. */
export const KEEP_ALIVE_MS = 9000;
/** How often a started utterance is checked for having ended without telling us. */
export const WATCHDOG_MS = 400;
/** A request or a backup utterance that has not finished by then never will. */
export const GIVE_UP_MS = 45_000;

/** An audio element, as far as the player uses one. */
export interface PlayerAudio {
  play(): Promise<void>;
  pause(): void;
  onended: (() => void) | null;
  onerror: (() => void) | null;
  readonly paused: boolean;
  readonly currentTime: number;
  readonly ended: boolean;
}

export interface PlayerUtterance {
  readonly text: string;
  readonly rate: number;
  onstart: (() => void) | null;
  onend: (() => void) | null;
  onerror: (() => void) | null;
}

export interface PlayerSynthesis {
  speak(utterance: PlayerUtterance): void;
  pause(): void;
  resume(): void;
  cancel(): void;
  readonly speaking: boolean;
  readonly paused: boolean;
  readonly pending: boolean;
}

/** What the player needs of the web view. */
export interface PlayerPlatform {
  createAudio(url: string): PlayerAudio;
  createBlob(bytes: Uint8Array, type: string): Blob;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  /** The web view's speech synthesis; undefined where it has none. */
  readonly speechSynthesis: PlayerSynthesis | undefined;
  createUtterance(text: string, rate: number): PlayerUtterance;
}

function adaptAudio(element: HTMLAudioElement): PlayerAudio {
  let onEnded: (() => void) | null = null;
  let onError: (() => void) | null = null;
  return {
    play: () => element.play(),
    pause: () => element.pause(),
    get onended() {
      return onEnded;
    },
    set onended(handler) {
      onEnded = handler;
      element.onended = handler && (() => handler());
    },
    get onerror() {
      return onError;
    },
    set onerror(handler) {
      onError = handler;
      element.onerror = handler && (() => handler());
    },
    get paused() {
      return element.paused;
    },
    get currentTime() {
      return element.currentTime;
    },
    get ended() {
      return element.ended;
    },
  };
}

// The web view's own utterance behind each one handed out, for speak().
const nativeUtterances = new WeakMap<PlayerUtterance, SpeechSynthesisUtterance>();

function adaptUtterance(text: string, rate: number): PlayerUtterance {
  const utterance = new globalThis.SpeechSynthesisUtterance(text);
  utterance.rate = rate;
  let onStart: (() => void) | null = null;
  let onEnd: (() => void) | null = null;
  let onError: (() => void) | null = null;
  const adapted: PlayerUtterance = {
    text,
    rate,
    get onstart() {
      return onStart;
    },
    set onstart(handler) {
      onStart = handler;
      utterance.onstart = handler && (() => handler());
    },
    get onend() {
      return onEnd;
    },
    set onend(handler) {
      onEnd = handler;
      utterance.onend = handler && (() => handler());
    },
    get onerror() {
      return onError;
    },
    set onerror(handler) {
      onError = handler;
      utterance.onerror = handler && (() => handler());
    },
  };
  nativeUtterances.set(adapted, utterance);
  return adapted;
}

function adaptSynthesis(synthesis: SpeechSynthesis): PlayerSynthesis {
  return {
    speak(utterance) {
      const native = nativeUtterances.get(utterance);
      if (!native) throw new TypeError('The utterance was not made by this platform.');
      synthesis.speak(native);
    },
    pause: () => synthesis.pause(),
    resume: () => synthesis.resume(),
    cancel: () => synthesis.cancel(),
    get speaking() {
      return synthesis.speaking;
    },
    get paused() {
      return synthesis.paused;
    },
    get pending() {
      return synthesis.pending;
    },
  };
}

/** The web view's audio and speech, looked up at each use so that later changes apply. */
export function browserPlayerPlatform(): PlayerPlatform {
  return {
    createAudio: (url) => adaptAudio(new globalThis.Audio(url)),
    // The bytes always come from an ArrayBuffer answer, never a shared buffer.
    createBlob: (bytes, type) => new globalThis.Blob([bytes as Uint8Array<ArrayBuffer>], { type }),
    createObjectURL: (blob) => globalThis.URL.createObjectURL(blob),
    revokeObjectURL: (url) => globalThis.URL.revokeObjectURL(url),
    get speechSynthesis() {
      const synthesis = (globalThis as { speechSynthesis?: SpeechSynthesis }).speechSynthesis;
      return synthesis ? adaptSynthesis(synthesis) : undefined;
    },
    createUtterance: adaptUtterance,
  };
}

export interface SpeechPlayer {
  speak(text: string, rate: number, done: () => void, failed: () => void, gapMs?: number): void;
  prefetch(text: string, rate: number): void;
  pause(): void;
  resume(): void;
  stop(): void;
  readonly paused: boolean;
}

export interface SpeechPlayerDeps {
  shell: Shell;
  /** Where the voice and the pronunciations are read; the page's local storage when left out. */
  storage?: Pick<Storage, 'getItem'> | null;
  timers?: Timers;
  platform?: PlayerPlatform;
}

function pageStorage(): Pick<Storage, 'getItem'> | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function createSpeechPlayer(deps: SpeechPlayerDeps): SpeechPlayer & {
  synth(text: string, rate: number): Promise<Uint8Array>;
  key(text: string, rate: number): string;
} {
  const { shell } = deps;
  const timers = deps.timers ?? systemTimers;
  const platform = deps.platform ?? browserPlayerPlatform();
  const storage = () => (deps.storage === undefined ? pageStorage() : deps.storage);

  let audio: PlayerAudio | null = null;
  let audioUrl: string | null = null;
  // What a refused play() falls back to; belongs to the current audio element.
  let audioFallback: (() => void) | null = null;
  let keepAlive: unknown = 0;
  let watchdog: unknown = 0;
  let giveUp: unknown = 0;
  let gapTimer: unknown = 0;
  let afterResume: (() => void) | null = null;
  let generation = 0;
  let pauseRequested = false;
  const cache = new Map<string, Promise<Uint8Array>>();
  let running = 0;
  const waiting: Array<() => void> = [];

  const pronounce = (text: string) => applyPronunciations(text, storage());

  function voice(): string {
    try {
      return storage()?.getItem(VOICE_STORAGE_KEY) || DEFAULT_VOICE;
    } catch {
      return DEFAULT_VOICE;
    }
  }

  const keyOf = (voiceName: string, rate: number, spoken: string) => `${voiceName}|${String(rate)}|${spoken}`;

  // One request at a time: Piper runs on the same cores the page needs, and a queue keeps
  // the chunk about to be spoken from competing with the ones fetched ahead.
  function withSlot(start: () => void): void {
    if (running === 0) {
      running = 1;
      start();
    } else {
      waiting.push(start);
    }
  }

  function freeSlot(): void {
    running = 0;
    const next = waiting.shift();
    if (next) {
      running = 1;
      next();
    }
  }

  function request(text: string, rate: number, voiceName: string): Promise<Uint8Array> {
    return new Promise((resolve, reject) => {
      withSlot(() => {
        let finished = false;
        // A request that never answers must not hold the slot; its late answer is dropped.
        const limit = timers.setTimeout(() => {
          if (finish()) reject(new Error('No answer from the voice.'));
        }, GIVE_UP_MS);
        function finish(): boolean {
          if (finished) return false;
          finished = true;
          timers.clearTimeout(limit);
          freeSlot();
          return true;
        }
        let answer: Promise<ArrayBuffer>;
        try {
          answer = shell.invokeBytes('synthesize_piper_speech', { text, rate, voice: voiceName });
        } catch (error) {
          answer = Promise.reject(error);
        }
        answer.then(
          (bytes) => {
            if (finish()) resolve(trimWavSilence(new Uint8Array(bytes)));
          },
          (error: unknown) => {
            if (finish()) reject(error);
          },
        );
      });
    });
  }

  function synth(text: string, rate: number): Promise<Uint8Array> {
    const spoken = pronounce(text);
    const voiceName = voice();
    const key = keyOf(voiceName, rate, spoken);
    const held = cache.get(key);
    if (held) return held;
    const result = request(spoken, rate, voiceName);
    cache.set(key, result);
    result.catch(() => {
      if (cache.get(key) === result) cache.delete(key);
    });
    while (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
    return result;
  }

  function clearTimers(): void {
    timers.clearInterval(keepAlive);
    timers.clearInterval(watchdog);
    timers.clearTimeout(giveUp);
    timers.clearTimeout(gapTimer);
    keepAlive = watchdog = giveUp = gapTimer = 0;
  }

  function releaseAudio(): void {
    const element = audio;
    const url = audioUrl;
    audio = null;
    audioUrl = null;
    audioFallback = null;
    if (element) {
      element.onended = null;
      element.onerror = null;
      element.pause();
    }
    if (url !== null) platform.revokeObjectURL(url);
  }

  function speakWithWindows(text: string, rate: number, g: number, done: () => void, failed: () => void): void {
    let settled = false;
    let started = false;
    const settle = (callback: () => void) => {
      if (settled || generation !== g) return;
      settled = true;
      clearTimers();
      callback();
    };
    // Without speech the chunk was not spoken; say so after the caller's own call has returned.
    const failSoon = () => void Promise.resolve().then(() => settle(failed));

    const synthesis = platform.speechSynthesis;
    if (!synthesis) return failSoon();
    try {
      const utterance = platform.createUtterance(text, rate);
      utterance.onstart = () => {
        started = true;
      };
      utterance.onend = () => settle(done);
      utterance.onerror = () => settle(failed);
      synthesis.speak(utterance);
    } catch {
      return failSoon();
    }

    keepAlive = timers.setInterval(() => {
      if (synthesis.speaking && !synthesis.paused) {
        synthesis.pause();
        synthesis.resume();
      }
    }, KEEP_ALIVE_MS);
    // Some engines drop the end event; an engine that is idle after starting has finished.
    watchdog = timers.setInterval(() => {
      if (started && !synthesis.speaking && !synthesis.pending) settle(done);
    }, WATCHDOG_MS);
    // An utterance that never starts or never ends would hold the reading forever. The user's
    // own pause is not the engine's fault, so the count starts again while paused.
    const giveUpLater = () => {
      giveUp = timers.setTimeout(() => {
        if (pauseRequested) giveUpLater();
        else settle(failed);
      }, GIVE_UP_MS);
    };
    giveUpLater();
  }

  function play(element: PlayerAudio): void {
    let started: Promise<void>;
    try {
      started = Promise.resolve(element.play());
    } catch (error) {
      started = Promise.reject(error);
    }
    started.catch(() => {
      if (audio === element) audioFallback?.();
    });
  }

  function speak(text: string, rate: number, done: () => void, failed: () => void, gapMs = 0): void {
    stop();
    pauseRequested = false;
    const spoken = pronounce(text);
    const g = generation;
    const fallBack = () => {
      if (generation === g) speakWithWindows(spoken, rate, g, done, failed);
    };
    if (!shell.present) return fallBack();

    synth(text, rate).then((bytes) => {
      if (generation !== g) return;
      const url = platform.createObjectURL(platform.createBlob(bytes, 'audio/wav'));
      const element = platform.createAudio(url);
      audio = element;
      audioUrl = url;
      audioFallback = () => {
        releaseAudio();
        fallBack();
      };
      element.onended = () => {
        if (generation !== g || audio !== element) return;
        releaseAudio();
        const next = () => {
          if (generation !== g) return;
          if (pauseRequested) afterResume = done;
          else done();
        };
        if (gapMs > 0) {
          gapTimer = timers.setTimeout(() => {
            gapTimer = 0;
            next();
          }, gapMs);
        } else {
          next();
        }
      };
      element.onerror = () => {
        if (generation !== g || audio !== element) return;
        releaseAudio();
        fallBack();
      };
      // While paused the element waits, ready, for resume to start it.
      if (!pauseRequested) play(element);
    }, fallBack);
  }

  function prefetch(text: string, rate: number): void {
    if (!shell.present || text.trim() === '') return;
    synth(text, rate).catch(() => undefined);
  }

  function pause(): void {
    pauseRequested = true;
    if (audio) audio.pause();
    else platform.speechSynthesis?.pause();
  }

  // A pause with no sound of its own (during a request or a gap) pauses the synthesis, so a
  // backup utterance started meanwhile waits too. Nothing else would lift that pause, and a
  // paused engine holds every later utterance, so resume and stop always lift it.
  function unpauseSynthesis(): void {
    const synthesis = platform.speechSynthesis;
    if (synthesis?.paused) synthesis.resume();
  }

  function resume(): void {
    pauseRequested = false;
    if (afterResume) {
      const step = afterResume;
      afterResume = null;
      unpauseSynthesis();
      step();
    } else if (audio) {
      unpauseSynthesis();
      play(audio);
    } else {
      platform.speechSynthesis?.resume();
    }
  }

  function stop(): void {
    generation += 1;
    pauseRequested = false;
    afterResume = null;
    releaseAudio();
    clearTimers();
    platform.speechSynthesis?.cancel();
    unpauseSynthesis();
  }

  return {
    speak,
    prefetch,
    pause,
    resume,
    stop,
    get paused() {
      if (pauseRequested || afterResume) return true;
      if (audio) return audio.paused && audio.currentTime > 0 && !audio.ended;
      return platform.speechSynthesis?.paused ?? false;
    },
    synth,
    key: (text, rate) => keyOf(voice(), rate, pronounce(text)),
  };
}

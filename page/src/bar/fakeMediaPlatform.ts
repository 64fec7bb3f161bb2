// A web platform for the backup engine that tests steer: a microphone, recorders, a level meter
// and a speech recogniser that act only when told, and a record of what is still open.

import type {
  AnalyserLike,
  AudioContextLike,
  BackupMediaPlatform,
  MediaStreamLike,
  RecognitionResult,
  RecognitionResultEvent,
  RecognizerLike,
  RecorderLike,
} from './backupEngine';

/** The steps of opening the engine that a test can make throw. */
export type ThrowingStep =
  | 'recorder constructor'
  | 'recorder start'
  | 'audio context'
  | 'analyser'
  | 'recogniser constructor'
  | 'recogniser start';

export interface FakeMediaSetup {
  /** The types isTypeSupported accepts; all of them by default. */
  supportedTypes?: string[];
  /** What a recorder reports as its type when built without one. */
  recorderDefaultType?: string;
  /** Whether the platform has speech recognition (default true). */
  recognition?: boolean;
  /** getUserMedia rejects with this. */
  refuse?: unknown;
  throwAt?: ThrowingStep;
  /** false: the web view has no MediaRecorder at all. */
  recorder?: false;
  /** The audio context's close rejects. */
  closeRejects?: boolean;
}

export interface FakeTrack {
  live: boolean;
  stop(): void;
}

export class FakeRecorder implements RecorderLike {
  state: RecorderLike['state'] = 'inactive';
  readonly mimeType: string;
  ondataavailable: RecorderLike['ondataavailable'] = null;
  onstop: RecorderLike['onstop'] = null;
  readonly timeslices: (number | undefined)[] = [];

  constructor(
    readonly stream: MediaStreamLike,
    readonly options: { mimeType?: string } | undefined,
    defaultType: string,
    private readonly log: string[],
    private readonly throwOnStart: boolean,
  ) {
    this.mimeType = options?.mimeType ?? defaultType;
  }

  start(timeslice?: number) {
    if (this.state !== 'inactive') throw new Error('InvalidStateError: the recorder runs');
    if (this.throwOnStart) throw new Error('recorder start failed');
    this.timeslices.push(timeslice);
    this.state = 'recording';
  }

  /** Like the browser's: inactive at once, the last slice and the stop event come later. */
  stop() {
    if (this.state === 'inactive') throw new Error('InvalidStateError: the recorder is inactive');
    this.log.push('recorder stop');
    this.state = 'inactive';
  }

  slice(data: Blob) {
    this.ondataavailable?.({ data });
  }

  /** Delivers what a stopped recorder still reports: its last slice, if any, and its end. */
  finish(lastSlice?: Blob) {
    if (lastSlice) this.slice(lastSlice);
    this.onstop?.(new Event('stop'));
  }
}

export class FakeRecogniser implements RecognizerLike {
  continuous = false;
  interimResults = false;
  lang = '';
  onresult: RecognizerLike['onresult'] = null;
  state: 'new' | 'listening' | 'stopped' | 'aborted' = 'new';

  constructor(
    private readonly log: string[],
    private readonly throwOnStart: boolean,
  ) {}

  start() {
    if (this.throwOnStart) throw new Error('recogniser start failed');
    this.state = 'listening';
  }

  stop() {
    this.log.push('recogniser stop');
    this.state = 'stopped';
  }

  abort() {
    this.log.push('recogniser abort');
    this.state = 'aborted';
  }

  /**
   * Hands over the results from `resultIndex` on: `[text, isFinal]` pairs, `null` for a result
   * without an alternative. Earlier results are filled in as finals the engine must skip.
   */
  emit(resultIndex: number, fresh: ([string, boolean] | null)[]) {
    const result = (entry: [string, boolean] | null): RecognitionResult =>
      entry === null
        ? { isFinal: false, length: 0 }
        : { isFinal: entry[1], length: 1, 0: { transcript: entry[0] } };
    const earlier = Array.from({ length: resultIndex }, () => result(['skipped', true]));
    const event: RecognitionResultEvent = { resultIndex, results: [...earlier, ...fresh.map(result)] };
    this.onresult?.(event);
  }
}

export class FakeAnalyser implements AnalyserLike {
  fftSize = 2048;
  readonly buffers = new Set<Uint8Array>();
  connections = 0;

  constructor(private readonly amplitude: () => number) {}

  /** A square wave of the platform's current amplitude around the silent 128. */
  getByteTimeDomainData(buffer: Uint8Array) {
    this.buffers.add(buffer);
    const amplitude = this.amplitude();
    for (let i = 0; i < buffer.length; i++) buffer[i] = 128 + (i % 2 === 0 ? amplitude : -amplitude);
  }

  connect() {
    this.connections++;
  }
}

export class FakeAudioContext implements AudioContextLike {
  closed = false;
  readonly analysers: FakeAnalyser[] = [];
  readonly sources: { stream: MediaStreamLike; target?: AnalyserLike }[] = [];

  constructor(
    private readonly amplitude: () => number,
    private readonly throwAtAnalyser: boolean,
    private readonly closeRejects: boolean,
  ) {}

  createMediaStreamSource(stream: MediaStreamLike) {
    const source: { stream: MediaStreamLike; target?: AnalyserLike } = { stream };
    this.sources.push(source);
    return {
      connect(analyser: AnalyserLike) {
        source.target = analyser;
      },
    };
  }

  createAnalyser() {
    if (this.throwAtAnalyser) throw new Error('analyser failed');
    const analyser = new FakeAnalyser(this.amplitude);
    this.analysers.push(analyser);
    return analyser;
  }

  close() {
    this.closed = true;
    return this.closeRejects ? Promise.reject(new Error('already closed')) : Promise.resolve();
  }
}

export function fakeMediaPlatform(setup: FakeMediaSetup = {}) {
  const log: string[] = [];
  const tracks: FakeTrack[] = [];
  const recorders: FakeRecorder[] = [];
  const recognisers: FakeRecogniser[] = [];
  const contexts: FakeAudioContext[] = [];
  const intervals = new Set<unknown>();
  const supported = setup.supportedTypes ?? ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'];
  const sound = { amplitude: 0 };
  const amplitude = () => sound.amplitude;
  const throwAt = setup.throwAt;

  class Recorder extends FakeRecorder {
    constructor(stream: MediaStreamLike, options?: { mimeType?: string }) {
      if (throwAt === 'recorder constructor') throw new Error('recorder failed');
      super(stream, options, setup.recorderDefaultType ?? '', log, throwAt === 'recorder start');
      recorders.push(this);
    }
    static isTypeSupported(type: string) {
      return supported.includes(type);
    }
  }

  class Recogniser extends FakeRecogniser {
    constructor() {
      if (throwAt === 'recogniser constructor') throw new Error('recogniser failed');
      super(log, throwAt === 'recogniser start');
      recognisers.push(this);
    }
  }

  const platform: BackupMediaPlatform = {
    async getUserMedia(constraints) {
      log.push(`getUserMedia ${JSON.stringify(constraints)}`);
      if (setup.refuse !== undefined) throw setup.refuse;
      const track: FakeTrack = {
        live: true,
        stop() {
          track.live = false;
        },
      };
      tracks.push(track);
      return { getTracks: () => [track] };
    },
    MediaRecorder: setup.recorder === false ? undefined : Recorder,
    SpeechRecognition: setup.recognition === false ? undefined : Recogniser,
    createAudioContext() {
      if (throwAt === 'audio context') throw new Error('audio context failed');
      const context = new FakeAudioContext(amplitude, throwAt === 'analyser', setup.closeRejects === true);
      contexts.push(context);
      return context;
    },
    setInterval(callback, ms) {
      const handle = globalThis.setInterval(callback, ms);
      intervals.add(handle);
      return handle;
    },
    clearInterval(handle) {
      intervals.delete(handle);
      globalThis.clearInterval(handle as ReturnType<typeof setInterval>);
    },
  };

  /** What is still open: live tracks, running recorders, listening recognisers, contexts, timers. */
  function open(): string[] {
    return [
      ...tracks.filter((track) => track.live).map(() => 'track'),
      ...recorders.filter((recorder) => recorder.state !== 'inactive').map(() => 'recorder'),
      ...recognisers.filter((recogniser) => recogniser.state === 'listening').map(() => 'recogniser'),
      ...contexts.filter((context) => !context.closed).map(() => 'audio context'),
      ...[...intervals].map(() => 'timer'),
    ];
  }

  return {
    platform,
    log,
    tracks,
    recorders,
    recognisers,
    contexts,
    sound,
    open,
    recorder: () => recorders[recorders.length - 1],
    recogniser: () => recognisers[recognisers.length - 1],
  };
}

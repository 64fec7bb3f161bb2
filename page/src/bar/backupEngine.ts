// The speech engine dictation falls back to when the native helper cannot start: the page's own
// microphone, a recorder, a level meter for the silence countdown, and the web view's speech
// recognition where it has one (WebKitGTK has none: there the engine hears sound but no words).

import { NO_MEDIA_DEVICES_TEXT, type BackupSpeechEngine, type BackupStopResult } from './seams';

/** The few parts of a media stream the engine touches. */
export interface MediaStreamLike {
  getTracks(): { stop(): void }[];
}

export interface RecorderLike {
  readonly state: 'inactive' | 'recording' | 'paused';
  readonly mimeType: string;
  ondataavailable: ((event: { readonly data: Blob }) => void) | null;
  onstop: ((event: Event) => void) | null;
  start(timeslice?: number): void;
  stop(): void;
}

export interface RecorderConstructor {
  new (stream: MediaStreamLike, options?: { mimeType?: string }): RecorderLike;
  isTypeSupported(type: string): boolean;
}

export interface RecognitionAlternative {
  readonly transcript: string;
}

export interface RecognitionResult {
  readonly isFinal: boolean;
  readonly length: number;
  readonly [index: number]: RecognitionAlternative | undefined;
}

export interface RecognitionResultEvent {
  readonly resultIndex: number;
  readonly results: ArrayLike<RecognitionResult>;
}

export interface RecognizerLike {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  onresult: ((event: RecognitionResultEvent) => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}

export type RecognizerConstructor = new () => RecognizerLike;

export interface AnalyserLike {
  fftSize: number;
  getByteTimeDomainData(buffer: Uint8Array<ArrayBuffer>): void;
}

export interface AudioContextLike {
  createMediaStreamSource(stream: MediaStreamLike): { connect(analyser: AnalyserLike): unknown };
  createAnalyser(): AnalyserLike;
  close(): Promise<void>;
}

/** The web platform as the engine uses it, passed in so tests drive it with fakes. */
export interface BackupMediaPlatform {
  getUserMedia(constraints: { audio: true }): Promise<MediaStreamLike>;
  /** Undefined where the web view cannot record (WebKitGTK without its media encoders). */
  readonly MediaRecorder: RecorderConstructor | undefined;
  /** Undefined where the web view has no speech recognition. */
  readonly SpeechRecognition: RecognizerConstructor | undefined;
  createAudioContext(): AudioContextLike;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

interface SpeechGlobals {
  SpeechRecognition?: RecognizerConstructor;
  webkitSpeechRecognition?: RecognizerConstructor;
}

/**
 * The page's own platform, looked up at each use so that a test's globals installed later apply.
 * The DOM's types take wider handlers than ours; the engine only assigns them, so the casts hold.
 */
export function browserMediaPlatform(): BackupMediaPlatform {
  return {
    async getUserMedia(constraints) {
      const devices = globalThis.navigator?.mediaDevices;
      if (!devices) throw new Error(NO_MEDIA_DEVICES_TEXT);
      return devices.getUserMedia(constraints);
    },
    get MediaRecorder() {
      return globalThis.MediaRecorder as unknown as RecorderConstructor | undefined;
    },
    get SpeechRecognition() {
      const speech = globalThis as SpeechGlobals;
      return speech.SpeechRecognition ?? speech.webkitSpeechRecognition;
    },
    createAudioContext: () => new AudioContext() as unknown as AudioContextLike,
    setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
    clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
  };
}

export interface BackupEngineOptions {
  /**
   * Keeps the recorded audio for stop's answer. The bar uses only the words, so by default no
   * slice is held and an hour of dictation costs no memory.
   */
  keepAudio?: boolean;
}

/** Preferred first; none supported leaves the choice to the recorder. */
const RECORDING_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'] as const;
const RECORDER_SLICE_MS = 1000;
const ACTIVITY_CHECK_MS = 150;
const ANALYSER_SIZE = 1024;
/** A root-mean-square level above this counts as sound. */
const ACTIVITY_LEVEL = 0.025;
const FALLBACK_AUDIO_TYPE = 'audio/webm';
const RECOGNITION_LANGUAGE = 'en-US';

export function createBackupSpeechEngine(
  platform: BackupMediaPlatform = browserMediaPlatform(),
  options: BackupEngineOptions = {},
): BackupSpeechEngine {
  const keepAudio = options.keepAudio ?? false;

  let stream: MediaStreamLike | undefined;
  let mediaRecorder: RecorderLike | undefined;
  let chunks: Blob[] = [];
  /** The first slice's type, remembered even when its data is not kept. */
  let firstSliceType: string | undefined;
  let recognition: RecognizerLike | undefined;
  let transcriptParts: string[] = [];
  let latestTranscript = '';
  let resolveStop: ((result: BackupStopResult) => void) | undefined;
  let audioContext: AudioContextLike | undefined;
  let activityTimer: unknown;

  const emptyResult = (): BackupStopResult => ({ audio: new Blob([]), mimeType: '', transcription: '' });

  function cleanup() {
    if (activityTimer !== undefined) platform.clearInterval(activityTimer);
    activityTimer = undefined;
    const context = audioContext;
    audioContext = undefined;
    if (context) {
      try {
        context.close().catch(() => undefined);
      } catch {
        // Already closed.
      }
    }
    for (const track of stream?.getTracks() ?? []) track.stop();
    stream = undefined;
    mediaRecorder = undefined;
    recognition = undefined;
    chunks = [];
    firstSliceType = undefined;
    latestTranscript = '';
  }

  function startActivityDetection(onActivity: () => void) {
    if (!stream) return;
    const context = platform.createAudioContext();
    audioContext = context;
    const analyser = context.createAnalyser();
    analyser.fftSize = ANALYSER_SIZE;
    // Measured only: connected to the speakers it would echo the microphone.
    context.createMediaStreamSource(stream).connect(analyser);
    const samples = new Uint8Array(ANALYSER_SIZE);
    activityTimer = platform.setInterval(() => {
      analyser.getByteTimeDomainData(samples);
      let sum = 0;
      for (const sample of samples) {
        const value = (sample - 128) / 128;
        sum += value * value;
      }
      if (Math.sqrt(sum / samples.length) > ACTIVITY_LEVEL) onActivity();
    }, ACTIVITY_CHECK_MS);
  }

  function startSpeechRecognition(onActivity: () => void, onResult: (transcript: string) => void) {
    const Recognition = platform.SpeechRecognition;
    if (!Recognition) return;
    const recogniser = new Recognition();
    recogniser.continuous = true;
    recogniser.interimResults = true;
    recogniser.lang = RECOGNITION_LANGUAGE;
    recogniser.onresult = (event) => {
      // Words of a recogniser that was stopped, cancelled or replaced belong to no dictation.
      if (recognition !== recogniser) return;
      let interim = '';
      for (let i = event.resultIndex; i < event.results.length; i++) {
        const result = event.results[i];
        const text = result[0]?.transcript?.trim() ?? '';
        if (text !== '') onActivity();
        if (result.isFinal && text !== '') transcriptParts.push(text);
        else interim += text + ' ';
      }
      latestTranscript = `${transcriptParts.join(' ')} ${interim}`.trim();
      onResult(latestTranscript);
    };
    recognition = recogniser;
    // Nothing restarts a recogniser that ends by itself: the recording and the level meter go on.
    recogniser.start();
  }

  function cancel() {
    const recorder = mediaRecorder;
    if (recorder) {
      recorder.ondataavailable = null;
      recorder.onstop = null;
      if (recorder.state !== 'inactive') {
        try {
          recorder.stop();
        } catch {
          // The tracks are stopped below either way.
        }
      }
    }
    const recogniser = recognition;
    recognition = undefined;
    if (recogniser) {
      recogniser.onresult = null;
      try {
        recogniser.abort();
      } catch {
        // It had not started.
      }
    }
    cleanup();
    const pending = resolveStop;
    resolveStop = undefined;
    pending?.(emptyResult());
  }

  /**
   * A recorder started on the stream, or none where the web view cannot record: the words and the
   * level meter do not need the recording, so dictation goes on without it.
   */
  function startRecorder(opened: MediaStreamLike): RecorderLike | undefined {
    const Recorder = platform.MediaRecorder;
    if (!Recorder) return undefined;
    let recorder: RecorderLike | undefined;
    try {
      const type = RECORDING_TYPES.find((candidate) => Recorder.isTypeSupported(candidate));
      recorder = type === undefined ? new Recorder(opened) : new Recorder(opened, { mimeType: type });
      const made = recorder;
      made.ondataavailable = (event) => {
        if (mediaRecorder !== made || event.data.size <= 0) return;
        firstSliceType ??= event.data.type;
        if (keepAudio) chunks.push(event.data);
      };
      made.start(RECORDER_SLICE_MS);
      return made;
    } catch {
      if (recorder) recorder.ondataavailable = null;
      return undefined;
    }
  }

  return {
    async start(onActivity, onResult, withRecognition = true) {
      const opened = await platform.getUserMedia({ audio: true });
      stream = opened;
      chunks = [];
      firstSliceType = undefined;
      transcriptParts = [];
      latestTranscript = '';
      try {
        mediaRecorder = startRecorder(opened);
        startActivityDetection(onActivity);
        if (withRecognition) startSpeechRecognition(onActivity, onResult);
      } catch (error) {
        // The microphone is open by now: close it and whatever else did start.
        cancel();
        throw error;
      }
    },

    stop() {
      // Not running, or a stop already waits for the recorder's end.
      if (!stream || resolveStop) return Promise.resolve(emptyResult());
      const recorder = mediaRecorder;
      if (!recorder || recorder.state === 'inactive') {
        // Nothing to wait for: the words heard so far are the answer.
        try {
          recognition?.stop();
        } catch {
          // Ended by itself already.
        }
        const mimeType = recorder ? recorder.mimeType || firstSliceType || FALLBACK_AUDIO_TYPE : '';
        const result = { audio: new Blob(chunks, { type: mimeType }), mimeType, transcription: latestTranscript.trim() };
        cleanup();
        return Promise.resolve(result);
      }
      return new Promise<BackupStopResult>((resolve) => {
        resolveStop = resolve;
        const finish = () => {
          if (resolveStop !== resolve) return;
          const mimeType = recorder.mimeType || firstSliceType || FALLBACK_AUDIO_TYPE;
          const audio = new Blob(chunks, { type: mimeType });
          const transcription = latestTranscript.trim();
          cleanup();
          resolveStop = undefined;
          resolve({ audio, mimeType, transcription });
        };
        recorder.onstop = finish;
        // The recogniser may still hand over its last words before the recorder reports its end.
        try {
          recognition?.stop();
        } catch {
          // Ended by itself already.
        }
        try {
          recorder.stop();
        } catch {
          finish();
        }
      });
    },

    cancel,

    clearTranscript() {
      transcriptParts = [];
      latestTranscript = '';
    },
  };
}

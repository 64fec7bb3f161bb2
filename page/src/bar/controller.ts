import { errorText } from '../errorText';
import { pagePlatform, platformText, readsChatReplies, type PagePlatform } from '../platform';
import { createHotkeyRegistrar, refusedHotkeysText, type HotkeyRegistrar } from '../hotkeys/hotkeys';
import type { Shell } from '../shell/shell';
import { subscribe, type Subscription } from '../shell/subscription';
import { BAR_READER_NAME, loadSettings, storeSettings, type SettingsStorage } from '../settings/settings';
import { nativeDroppedData, readDroppedData, type DroppedData } from '../reading/documents';
import { createReplyPoll } from '../reading/replyPoll';
import { createBackupSpeechEngine } from './backupEngine';
import { createReadingQueue } from './readingQueue';
import {
  systemClock,
  systemTimers,
  type BackupSpeechEngine,
  type Clock,
  type SpeechPlayer,
  type Timers,
} from './seams';
import { captureSelection, NOTHING_SELECTED_TEXT, SELECTION_LABEL } from './selection';
import { hasWords, normalizeTypedText, TranscriptAccumulator } from './transcript';
import type { BarController, BarSnapshot, CompanionSettings } from './types';

export const STARTING_ENGINE_TEXT = 'Starting the speech engine…';
export const NO_SHELL_TEXT = platformText(
  'Dictation needs the installed Windows application.',
  'Dictation needs the installed Parlowick program.',
);
export const READY_TEXT = 'Ready — click into a text box, then press Talk';
export const STOPPED_TEXT = 'Stopped. Press Talk when you are ready.';
export const AUTO_STOP_TEXT = 'Stopped after a long silence. Press Talk when ready.';
export const NO_MIC_SOUND_TEXT = platformText(
  'No microphone sound is reaching the app. Windows may be using a different microphone.',
  'No microphone sound is reaching the app. Your system may be using a different microphone.',
);
export const INSERTED_TEXT = 'Inserted — keep talking, or press ■ to stop.';
export const TYPING_TEXT = 'Typing…';
export const NO_WORDS_TEXT = 'No words heard — nothing was typed. Press Talk to try again.';
export const TYPED_FOR_CLAUDE_TEXT = "Typed - I'll read Claude's reply when it comes.";
export const CONTINUOUS_ON_TEXT =
  'Continuous listening ON — after each pause the words go in and I keep listening until ■.';
export const CONTINUOUS_OFF_TEXT = 'Continuous listening OFF — one go: the words go in, then I stop listening.';

export const engineFailedText = (error: string) => `Speech engine failed to start: ${error}`;
export const startingMicrophoneText = (title: string) => `Starting the microphone for "${title}"…`;
export const usingBackupText = (error: string) => `${error} Using the backup speech engine.`;
export const microphoneRequiredText = (error: string) => `${error} Microphone access is required.`;
export const nativeErrorText = (error: string) => `${error} Press Talk to try again.`;
export const typedIntoText = (title: string) => `Typed into "${title}". Press Talk for more.`;
export const listeningText = (title: string, continuous: boolean) =>
  continuous
    ? `Listening — pause to insert into "${title}"; keeps going until ■ Stop`
    : `Listening — pause to insert into "${title}", then I stop (one-shot)`;

export const COUNTDOWN_TICK_MS = 100;
/** Words or sound this recent keep the deadline a full pause ahead. */
export const ACTIVITY_HOLD_MS = 400;
export const NO_MIC_SOUND_CHECK_MS = 3000;
export const AUTO_UPDATE_CHECK_MS = 3000;
/** Lets the last words the native engine heard arrive after it was told to stop. */
export const NATIVE_STOP_GRACE_MS = 250;
/** A level above this counts as sound from the microphone. */
const MIC_SOUND_LEVEL = 3;

export interface BarControllerDeps {
  shell: Shell;
  storage: SettingsStorage;
  clock?: Clock;
  timers?: Timers;
  /** Selects the settings record; the bar's own by default. */
  readerName?: string;
  player: SpeechPlayer;
  backup?: BackupSpeechEngine;
  /** For the selection marker; Math.random by default. */
  random?: () => number;
  /** The program the page runs in; read from the web view by default. */
  platform?: PagePlatform;
}

/** The controller's own view of the bar, beyond what it draws. */
export interface BarControllerInternals {
  /** The last text typed into the target; the reply tracker compares replies with it. */
  readonly lastTypedText: string;
  readonly sessionGeneration: number;
}

export function createBarController(deps: BarControllerDeps): BarController & BarControllerInternals {
  const { shell, storage } = deps;
  const clock = deps.clock ?? systemClock;
  const timers = deps.timers ?? systemTimers;
  const readerName = deps.readerName ?? BAR_READER_NAME;
  const backup = deps.backup ?? createBackupSpeechEngine();
  const platform = deps.platform ?? pagePlatform();
  // A stored "read replies" setting from the Windows program means nothing where they cannot be read.
  const readClaudeReplies = () => readsChatReplies(platform) && settings().readClaudeReplies;

  let snapshot: BarSnapshot = {
    state: 'idle',
    statusText: STARTING_ENGINE_TEXT,
    engineReady: false,
    micLevel: 0,
    countdownSeconds: 0,
    liveWords: '',
    isReading: false,
    readingSource: '',
    nativeDrops: 0,
    settings: loadSettings(storage, readerName),
  };
  snapshot = { ...snapshot, countdownSeconds: snapshot.settings.silenceSeconds };
  const listeners = new Set<() => void>();

  // Flow fields. `generation` voids the results of work that a newer action replaced.
  let generation = 0;
  /** The generation of a start that has not yet reached listening or failed. */
  let startingGeneration = -1;
  /** The generation that last started the native engine, and that of the backup engine. */
  let nativeClaim = -1;
  let backupClaim = -1;
  let typingTarget: { title: string; isClaude: boolean } | undefined;
  let nativeActive = false;
  let transcript = '';
  let wordsPending = false;
  let deadline = 0;
  let lastActivityAt = 0;
  let lastWordsAt: number | undefined;
  let micHeard = false;
  let inserting = false;
  let lastTypedText = '';
  const accumulator = new TranscriptAccumulator();

  let running = false;
  /** Counts the view's mounts, so answers meant for an earlier mount are dropped. */
  let mounts = 0;
  let subscriptions: Subscription[] = [];
  let updateCheckTimer: unknown;
  let countdownTimer: unknown;
  let noMicTimer: unknown;
  let registrar: HotkeyRegistrar | undefined;

  const settings = () => snapshot.settings;
  const now = () => clock.now();

  function update(patch: Partial<BarSnapshot>) {
    let changed = false;
    for (const key of Object.keys(patch) as (keyof BarSnapshot)[]) {
      if (!Object.is(patch[key], snapshot[key])) changed = true;
    }
    if (!changed) return;
    const previous = snapshot.state;
    snapshot = { ...snapshot, ...patch };
    if (previous !== snapshot.state) {
      if (previous === 'recording') stopCountdown();
      if (snapshot.state === 'recording') startCountdown();
    }
    for (const listener of [...listeners]) listener();
  }

  const setStatus = (statusText: string) => update({ statusText });

  const reading = createReadingQueue(
    {
      get generation() {
        return generation;
      },
      nextGeneration: () => ++generation,
      get state() {
        return snapshot.state;
      },
      get settings() {
        return snapshot.settings;
      },
      get isReading() {
        return snapshot.isReading;
      },
      update,
      endDictation() {
        backup.cancel();
        if (!nativeActive) return;
        nativeActive = false;
        void stopNative();
      },
      startDictation: () => startDictation(),
    },
    deps.player,
    timers,
  );

  // Chat replies read aloud as they finish, while the setting is on.
  const replyPoll = createReplyPoll(
    {
      state: () => snapshot.state,
      readingClaudeReply: () => reading.readingClaudeReply,
      lastTypedText: () => lastTypedText,
      settings: () => snapshot.settings,
      fetchReplies: () => shell.invoke('claude_reply_state'),
      readClaudeReply: (text) => reading.readClaudeReply(text),
      appendToReading: (items) => reading.appendToReading(items),
      prefetch: (text, rate) => deps.player.prefetch(text, rate),
      setStatus,
    },
    timers,
  );
  const followReplySetting = () => {
    if (readClaudeReplies()) {
      if (!replyPoll.running) replyPoll.start();
    } else replyPoll.stop();
  };

  // The countdown and the microphone check exist only while recording; the check belongs to each
  // start of the countdown, so a restart (a new pause length) gives it a full 3 s again.
  function startCountdown() {
    timers.clearInterval(countdownTimer);
    countdownTimer = timers.setInterval(countdownTick, COUNTDOWN_TICK_MS);
    timers.clearTimeout(noMicTimer);
    noMicTimer = timers.setTimeout(() => {
      noMicTimer = undefined;
      if (!micHeard) setStatus(NO_MIC_SOUND_TEXT[platform]);
    }, NO_MIC_SOUND_CHECK_MS);
  }

  function stopCountdown() {
    timers.clearInterval(countdownTimer);
    timers.clearTimeout(noMicTimer);
    countdownTimer = noMicTimer = undefined;
  }

  const startInFlight = () => startingGeneration === generation;
  const listening = () => snapshot.state === 'recording' || snapshot.state === 'starting' || startInFlight();

  function stopNative(): Promise<unknown> {
    if (!shell.present) return Promise.resolve();
    return shell.invoke('stop_native_dictation').catch(() => null);
  }

  function delay(ms: number) {
    return new Promise<void>((resolve) => timers.setTimeout(resolve, ms));
  }

  function extendDeadline(time: number) {
    deadline = Math.max(deadline, time + settings().silenceSeconds * 1000);
  }

  function onTranscript(text: string) {
    transcript = text;
    if (!hasWords(text)) return;
    const time = now();
    wordsPending = true;
    lastActivityAt = time;
    lastWordsAt = time;
    update({ liveWords: text });
    extendDeadline(time);
  }

  function countdownTick() {
    const time = now();
    const { silenceSeconds, autoStopSeconds } = settings();
    if (!wordsPending) {
      update({ countdownSeconds: silenceSeconds });
      if (autoStopSeconds > 0 && lastWordsAt !== undefined && time - lastWordsAt > autoStopSeconds * 1000) {
        stopEverything(AUTO_STOP_TEXT);
      }
      return;
    }
    if (time - lastActivityAt < ACTIVITY_HOLD_MS) extendDeadline(time);
    const remaining = Math.max(0, Math.ceil((deadline - time) / 100) / 10);
    update({ countdownSeconds: remaining });
    if (remaining === 0 && !inserting) insertNow();
  }

  function startDictation() {
    if (!running) return;
    if (listening() || snapshot.state === 'typing') return;
    if (!shell.present) {
      setStatus(NO_SHELL_TEXT[platform]);
      return;
    }
    const g = ++generation;
    startingGeneration = g;
    reading.endForDictation();
    backup.cancel();
    transcript = '';
    accumulator.reset();
    wordsPending = false;
    micHeard = false;
    lastActivityAt = 0;
    const time = now();
    lastWordsAt = time;
    deadline = time + settings().silenceSeconds * 1000;
    update({
      isReading: false,
      readingSource: '',
      liveWords: '',
      micLevel: 0,
      countdownSeconds: settings().silenceSeconds,
    });
    void runStart(g);
  }

  function endStart(g: number) {
    if (startingGeneration === g) startingGeneration = -1;
  }

  async function runStart(g: number) {
    let target: { title: string; isClaude: boolean };
    try {
      target = await shell.invoke('capture_typing_target');
    } catch (error) {
      if (generation !== g) return;
      endStart(g);
      update({ state: 'idle', statusText: errorText(error) });
      return;
    }
    if (generation !== g) return;
    typingTarget = target;
    update({ state: 'starting', statusText: startingMicrophoneText(target.title) });
    shell.invoke('return_to_typing_target').catch(() => null);

    // Events sent while the engine starts already count.
    nativeActive = true;
    nativeClaim = g;
    try {
      await shell.invoke('start_native_dictation');
      if (generation !== g) {
        // Stopped, or replaced, while starting: the engine must not stay on. A newer start that
        // took the engine over meanwhile keeps it.
        if (nativeClaim === g) {
          nativeActive = false;
          await stopNative();
        }
        return;
      }
    } catch (error) {
      if (nativeClaim === g) nativeActive = false;
      if (generation !== g) return;
      setStatus(usingBackupText(errorText(error)));
      if (!(await startBackup(g))) return;
    }
    if (generation !== g) return;
    endStart(g);
    update({ state: 'recording', statusText: listeningText(target.title, settings().continuousListening) });
  }

  /** Whether the backup engine now serves dictation `g`. */
  async function startBackup(g: number): Promise<boolean> {
    backupClaim = g;
    const onActivity = () => {
      if (generation !== g) return;
      // Sound the backup engine hears is microphone sound too.
      micHeard = true;
      if (!wordsPending) return;
      lastActivityAt = now();
      extendDeadline(lastActivityAt);
    };
    const onResult = (text: string) => {
      if (generation === g) onTranscript(text);
    };
    try {
      await backup.start(onActivity, onResult);
    } catch (error) {
      if (generation !== g) return false;
      endStart(g);
      nativeActive = false;
      void stopNative();
      update({ state: 'idle', statusText: microphoneRequiredText(errorText(error)) });
      return false;
    }
    if (generation !== g) {
      if (backupClaim === g) backup.cancel();
      return false;
    }
    return true;
  }

  function stopEverything(text?: string) {
    generation++;
    backup.cancel();
    reading.stop();
    nativeActive = false;
    void stopNative();
    transcript = '';
    wordsPending = false;
    update({
      micLevel: 0,
      isReading: false,
      readingSource: '',
      liveWords: '',
      state: 'idle',
      statusText: text ?? STOPPED_TEXT,
    });
  }

  function insertNow() {
    if (snapshot.state !== 'recording') return;
    if (settings().continuousListening) void insertChunk();
    else void stopAndType();
  }

  function typeText(text: string) {
    return shell.invoke('type_into_typing_target', { text, pressEnter: settings().pressEnterAfterTyping });
  }

  async function insertChunk() {
    if (inserting) return;
    inserting = true;
    const g = generation;
    const text = normalizeTypedText(transcript);
    // Words heard from here on belong to the next phrase.
    accumulator.reset();
    backup.clearTranscript();
    transcript = '';
    wordsPending = false;
    const time = now();
    lastWordsAt = time;
    deadline = time + settings().silenceSeconds * 1000;
    update({ liveWords: '', countdownSeconds: settings().silenceSeconds });
    try {
      if (text === '') return;
      await typeText(text);
      lastTypedText = text;
      if (generation === g && snapshot.state === 'recording') setStatus(INSERTED_TEXT);
    } catch (error) {
      if (generation === g) setStatus(errorText(error));
    } finally {
      inserting = false;
    }
  }

  async function stopAndType() {
    if (inserting) return;
    // Before an engine listens there is nothing to type: the start is simply ended.
    if (snapshot.state === 'starting' || startInFlight()) {
      stopEverything();
      return;
    }
    if (snapshot.state !== 'recording') return;
    inserting = true;
    const g = generation;
    update({ state: 'typing', liveWords: '', statusText: TYPING_TEXT });
    try {
      if (nativeActive) {
        await stopNative();
        await delay(NATIVE_STOP_GRACE_MS);
        if (generation !== g) return;
        nativeActive = false;
      }
      const result = await backup.stop();
      if (generation !== g) return;
      update({ micLevel: 0 });
      const text = normalizeTypedText(result.transcription !== '' ? result.transcription : transcript);
      if (text === '') {
        update({ state: 'idle', statusText: NO_WORDS_TEXT });
        return;
      }
      await typeText(text);
      lastTypedText = text;
      // A newer action owns the bar now; the typing result is not announced over it.
      if (generation !== g) return;
      const forClaude = readClaudeReplies() && typingTarget?.isClaude === true;
      const statusText = forClaude ? TYPED_FOR_CLAUDE_TEXT : typedIntoText(typingTarget?.title ?? '');
      update({ state: 'idle', statusText });
    } catch (error) {
      if (generation === g) update({ state: 'idle', statusText: errorText(error) });
    } finally {
      inserting = false;
    }
  }

  function addTime() {
    if (snapshot.state !== 'recording') return;
    const { addSeconds } = settings();
    deadline += addSeconds * 1000;
    update({ countdownSeconds: Math.round((snapshot.countdownSeconds + addSeconds) * 10) / 10 });
  }

  function toggleContinuous() {
    const continuousListening = !settings().continuousListening;
    saveSettings({ ...settings(), continuousListening });
    setStatus(continuousListening ? CONTINUOUS_ON_TEXT : CONTINUOUS_OFF_TEXT);
  }

  function syncAlwaysOnTop() {
    const enabled = settings().alwaysOnTop;
    shell.window.setAlwaysOnTop(enabled).catch(() => undefined);
    shell.invoke('set_keep_on_top', { enabled }).catch(() => null);
  }

  async function registerHotkeys() {
    if (!registrar) return;
    const { talkHotkey, talkHotkeyMode, readHotkey } = settings();
    const refused = await registrar.register({ talkHotkey, talkHotkeyMode, readHotkey });
    if (running && refused && refused.length > 0) setStatus(refusedHotkeysText(refused, platform));
  }

  async function automaticUpdateCheck() {
    updateCheckTimer = undefined;
    if (!settings().checkUpdatesAutomatically) return;
    try {
      const prompt = await shell.invoke('update_check', { manual: false });
      if (!running) return;
      if (prompt.kind === 'available' && prompt.version !== settings().skippedUpdateVersion) {
        await shell.invoke('update_show_prompt');
      }
    } catch {
      // The automatic check fails silently.
    }
  }

  function saveSettings(next: CompanionSettings) {
    const previous = settings();
    storeSettings(storage, next, readerName);
    update({ settings: next });
    if (previous.silenceSeconds !== next.silenceSeconds && snapshot.state === 'recording') startCountdown();
    if (!running || !shell.present) return;
    if (previous.alwaysOnTop !== next.alwaysOnTop) syncAlwaysOnTop();
    if (previous.readClaudeReplies !== next.readClaudeReplies) followReplySetting();
    if (
      previous.talkHotkey !== next.talkHotkey ||
      previous.talkHotkeyMode !== next.talkHotkeyMode ||
      previous.readHotkey !== next.readHotkey
    ) {
      void registerHotkeys();
    }
  }

  function start() {
    if (running) return;
    running = true;
    if (!shell.present) {
      setStatus(NO_SHELL_TEXT[platform]);
      return;
    }
    const mount = ++mounts;
    const live = () => running && mounts === mount;
    subscriptions = [
      subscribe(shell, 'native-speech', ({ payload }) => {
        if (!nativeActive || typeof payload?.text !== 'string') return;
        onTranscript(accumulator.update({ text: payload.text, isFinal: payload.isFinal === true }));
      }),
      subscribe(shell, 'native-speech-level', ({ payload }) => {
        if (!nativeActive || typeof payload !== 'number') return;
        if (payload > MIC_SOUND_LEVEL) micHeard = true;
        update({ micLevel: payload });
      }),
      subscribe(shell, 'native-speech-notice', ({ payload }) => {
        if (nativeActive && typeof payload === 'string') setStatus(payload);
      }),
      subscribe(shell, 'native-speech-error', ({ payload }) => {
        if (!nativeActive) return;
        nativeActive = false;
        backup.cancel();
        const error = typeof payload === 'string' ? payload : errorText(payload);
        update({ state: 'idle', statusText: nativeErrorText(error) });
      }),
      subscribe(shell, 'update-skip', ({ payload }) => {
        const version = payload === null || payload === undefined ? '' : String(payload);
        saveSettings({ ...settings(), skippedUpdateVersion: version });
      }),
      // Files from another program that the window read itself: read like files dropped on the page.
      subscribe(shell, 'files-dropped', ({ payload }) => {
        update({ nativeDrops: snapshot.nativeDrops + 1 });
        if (Array.isArray(payload) && payload.length > 0) void handleDrop(nativeDroppedData(payload));
      }),
    ];

    shell.invoke('prepare_native_dictation').then(
      () => {
        if (live()) update({ engineReady: true, statusText: READY_TEXT });
      },
      (error: unknown) => {
        if (live()) setStatus(engineFailedText(errorText(error)));
      },
    );

    syncAlwaysOnTop();
    followReplySetting();
    registrar ??= createHotkeyRegistrar(
      shell,
      {
        talkPressed() {
          if (listening() && settings().talkHotkeyMode === 'toggle') void stopAndType();
          else startDictation();
        },
        talkReleased() {
          if (listening()) void stopAndType();
        },
        read: () => void readSelection(),
        copilotToggle() {
          if (listening()) void stopAndType();
          else startDictation();
        },
      },
      now,
    );
    void registerHotkeys();
    updateCheckTimer = timers.setTimeout(() => void automaticUpdateCheck(), AUTO_UPDATE_CHECK_MS);
  }

  function dispose() {
    if (!running) return;
    running = false;
    mounts++;
    generation++;
    backup.cancel();
    reading.stop();
    for (const subscription of subscriptions) subscription.release();
    subscriptions = [];
    timers.clearTimeout(updateCheckTimer);
    updateCheckTimer = undefined;
    replyPoll.stop();
    stopCountdown();
    void registrar?.unregister();
    // A view mounted again starts from a quiet bar; the native engine is left to the program's exit.
    nativeActive = false;
    update({ state: 'idle', micLevel: 0, liveWords: '' });
  }

  let watchingSelection = false;

  /** 🔊 and the read hotkey. A request while one still watches the clipboard is ignored. */
  async function readSelection() {
    if (!running || watchingSelection) return;
    watchingSelection = true;
    const mount = mounts;
    try {
      let clipboard;
      try {
        clipboard = await shell.clipboard.load();
      } catch (error) {
        setStatus(errorText(error));
        return;
      }
      const selection = await captureSelection({
        clipboard,
        copy: () => shell.invoke('send_copy_hotkey'),
        clock,
        timers,
        random: deps.random,
      });
      if (!running || mounts !== mount) return;
      if (selection === null) setStatus(NOTHING_SELECTED_TEXT);
      else reading.readTextAloud(selection, SELECTION_LABEL);
    } finally {
      watchingSelection = false;
    }
  }

  /** Text or files dropped on the bar; accepted in every state. */
  async function handleDrop(data: DroppedData) {
    const mount = mounts;
    const result = await readDroppedData(data);
    if (!running || mounts !== mount) return;
    if (result.kind === 'error') setStatus(result.text);
    else if (result.kind === 'text') reading.readTextAloud(result.text, result.label);
  }

  return {
    getSnapshot: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    start,
    dispose,
    startDictation,
    stopEverything: (text?: string) => stopEverything(text),
    addTime,
    insertNow,
    toggleContinuous,
    toggleReading: () => reading.toggleReading(),
    readSelection: () => void readSelection(),
    handleDrop: (data: DroppedData) => void handleDrop(data),
    saveSettings,
    get lastTypedText() {
      return lastTypedText;
    },
    get sessionGeneration() {
      return generation;
    },
  };
}

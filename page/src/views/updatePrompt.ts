import { errorText } from '../errorText';
import { subscribe, type Shell, type UpdatePrompt } from '../shell';

export interface UpdatePromptSnapshot {
  readonly prompt: UpdatePrompt | null;
  readonly message: string;
  readonly busy: boolean;
  /** Said in place of Install where this copy cannot install updates; empty where it can. */
  readonly installNote: string;
}

export interface UpdatePromptModel {
  getSnapshot(): UpdatePromptSnapshot;
  subscribe(listener: () => void): () => void;
  /** Loads the pending update and follows the updater's events; gives the function that stops. */
  start(): () => void;
  install(): void;
  later(): void;
  skip(): void;
}

export const DOWNLOADING = 'Downloading the update…';

/** The update window's state and actions; the updater closes the window after Later and Skip. */
export function createUpdatePrompt(shell: Shell): UpdatePromptModel {
  let snapshot: UpdatePromptSnapshot = { prompt: null, message: '', busy: false, installNote: '' };
  const listeners = new Set<() => void>();
  const set = (change: Partial<UpdatePromptSnapshot>) => {
    snapshot = { ...snapshot, ...change };
    for (const listener of [...listeners]) listener();
  };
  const load = () => {
    shell
      .invoke('update_pending')
      .then((prompt) => set({ prompt: prompt ?? null }))
      .catch(() => {});
    shell
      .invoke('update_install_note')
      .then((installNote) => set({ installNote }))
      .catch(() => {});
  };
  return {
    getSnapshot: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      if (!shell.present) return () => {};
      load();
      const refresh = subscribe(shell, 'update-refresh', load);
      const progress = subscribe(shell, 'update-progress', (event) => set({ message: String(event.payload ?? '') }));
      return () => {
        refresh.release();
        progress.release();
      };
    },
    install() {
      set({ busy: true, message: DOWNLOADING });
      // On success the program exits; the buttons stay disabled until then.
      shell.invoke('update_install').catch((error: unknown) => set({ busy: false, message: errorText(error) }));
    },
    later() {
      shell.invoke('update_later').catch(() => {});
    },
    skip() {
      shell.invoke('update_skip', { version: snapshot.prompt?.version ?? '' }).catch(() => {});
    },
  };
}

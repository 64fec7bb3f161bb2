import { SHORTCUT_EVENT } from './bridge';
import type { Events } from './contract';
import type { ShellCore, Unlisten } from './shell';

export type ShortcutEvent = Events[typeof SHORTCUT_EVENT];
export type ShortcutState = ShortcutEvent['state'];

export type ShortcutHandler = (event: ShortcutEvent) => void;

export interface GlobalShortcutOps {
  /** Rejects when the combination is refused (for example held by another application). */
  register(accelerator: string, handler: ShortcutHandler): Promise<void>;
  unregister(accelerator: string): Promise<void>;
  unregisterAll(): Promise<void>;
  isRegistered(accelerator: string): Promise<boolean>;
}

function isShortcutEvent(payload: unknown): payload is ShortcutEvent {
  if (!payload || typeof payload !== 'object') return false;
  const { shortcut, state } = payload as Record<string, unknown>;
  return typeof shortcut === 'string' && (state === 'Pressed' || state === 'Released');
}

export function createGlobalShortcuts(core: ShellCore): GlobalShortcutOps {
  const handlers = new Map<string, ShortcutHandler>();
  let notices: Promise<Unlisten> | undefined;

  // One subscription serves every shortcut; it is made before the first registration so that a
  // press right after it is not lost, and retried at the next registration if it failed.
  function subscribe(): Promise<Unlisten> {
    notices ??= core
      .listen<unknown>(SHORTCUT_EVENT, ({ payload }) => {
        if (!isShortcutEvent(payload)) return;
        const handler = handlers.get(payload.shortcut);
        if (handler) handler({ shortcut: payload.shortcut, state: payload.state });
      })
      .catch((error: unknown) => {
        notices = undefined;
        throw error;
      });
    return notices;
  }

  return {
    async register(accelerator, handler) {
      await subscribe();
      const previous = handlers.get(accelerator);
      handlers.set(accelerator, handler);
      try {
        await core.invoke('plugin:global-shortcut|register', { shortcut: accelerator });
      } catch (error) {
        if (previous) handlers.set(accelerator, previous);
        else handlers.delete(accelerator);
        throw error;
      }
    },
    async unregister(accelerator) {
      await core.invoke('plugin:global-shortcut|unregister', { shortcut: accelerator });
      handlers.delete(accelerator);
    },
    async unregisterAll() {
      await core.invoke('plugin:global-shortcut|unregister_all');
      handlers.clear();
    },
    async isRegistered(accelerator) {
      return (await core.invoke<unknown>('plugin:global-shortcut|is_registered', { shortcut: accelerator })) === true;
    },
  };
}

import type { EventName, Events } from './contract';
import type { EventHandler, Shell, Unlisten } from './shell';

export interface Subscription {
  /** Stops the handler at once and releases the shell's listener, now or as soon as it exists. */
  release(): void;
  /** True once listening; false when the listen failed or the subscription was released first. */
  readonly ready: Promise<boolean>;
}

/**
 * Listens for one event. A listen that completes after `release` is released at once, so a view
 * torn down while its subscription was still on its way leaves no listener behind.
 */
export function subscribe<E extends EventName>(shell: Shell, event: E, handler: EventHandler<Events[E]>): Subscription {
  return follow((relay) => shell.listen(event, relay), handler);
}

/** `subscribe` for an event name known only at run time; the payload is not checked. */
export function subscribeUnchecked(shell: Shell, event: string, handler: EventHandler<unknown>): Subscription {
  return follow((relay) => shell.unchecked.listen(event, relay), handler);
}

function follow<T>(listen: (relay: EventHandler<T>) => Promise<Unlisten>, handler: EventHandler<T>): Subscription {
  let active = true;
  let unlisten: Unlisten | undefined;

  const ready = listen((received) => {
    if (active) handler(received);
  }).then(
    (release) => {
      if (active) {
        unlisten = release;
        return true;
      }
      release();
      return false;
    },
    () => false, // a failed subscription is ignored; the view goes on without it
  );

  return {
    release() {
      if (!active) return;
      active = false;
      unlisten?.();
      unlisten = undefined;
    },
    ready,
  };
}

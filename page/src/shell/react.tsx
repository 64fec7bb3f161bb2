import { createContext, useContext, useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';
import type { EventName, Events } from './contract';
import { shell as pageShell, type EventHandler, type Shell } from './shell';
import { subscribe, subscribeUnchecked, type Subscription } from './subscription';

const ShellContext = createContext<Shell>(pageShell);

export function ShellProvider({ shell, children }: { shell: Shell; children: ReactNode }) {
  return <ShellContext.Provider value={shell}>{children}</ShellContext.Provider>;
}

export function useShell(): Shell {
  return useContext(ShellContext);
}

/**
 * Listens for `event` while the component is mounted (and the shell is present). The handler may
 * change between renders without a new subscription; a listen that completes after unmount is
 * released at once.
 */
export function useShellEvent<E extends EventName>(event: E, handler: EventHandler<Events[E]>): void {
  useSubscription(event, handler as EventHandler<unknown>, subscribe as Start);
}

/** `useShellEvent` for an event name known only at run time; the payload is not checked. */
export function useUncheckedShellEvent(event: string, handler: EventHandler<unknown>): void {
  useSubscription(event, handler, subscribeUnchecked);
}

type Start = (shell: Shell, event: string, handler: EventHandler<unknown>) => Subscription;

function useSubscription(event: string, handler: EventHandler<unknown>, start: Start): void {
  const shell = useShell();
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!shell.present) return undefined;
    const subscription = start(shell, event, (received) => latest.current(received));
    return () => subscription.release();
  }, [shell, event, start]);
}

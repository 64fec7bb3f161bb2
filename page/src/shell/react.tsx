import { createContext, useContext, useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';
import { shell as pageShell, type EventHandler, type Shell } from './shell';
import { subscribe } from './subscription';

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
export function useShellEvent<T = unknown>(event: string, handler: EventHandler<T>): void {
  const shell = useShell();
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!shell.present) return undefined;
    const subscription = subscribe<T>(shell, event, (received) => latest.current(received));
    return () => subscription.release();
  }, [shell, event]);
}

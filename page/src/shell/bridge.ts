// The page-side object the native shell injects at document start. Its absence means the page
// runs outside the program (a plain browser, the development server without the shell).

import type { EventName } from './contract';

/** What the bridge's `listen` hands to a handler. */
export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export interface Bridge {
  readonly label: string;
  /** Resolves with the JSON answer or an ArrayBuffer; rejects with the plain rejection value. */
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Resolves with the function that releases the subscription. */
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => unknown>;
}

export const BRIDGE_GLOBAL = '__PARLOWICK__';

/** The event that carries the pressed and released notices of the program's global shortcuts. */
export const SHORTCUT_EVENT = 'global-shortcut' satisfies EventName;

declare global {
  interface Window {
    __PARLOWICK__?: Bridge;
  }
}

/** The bridge as the global scope holds it now, or undefined when it is missing or malformed. */
export function findBridge(scope: object = globalThis): Bridge | undefined {
  const candidate = (scope as Record<string, unknown>)[BRIDGE_GLOBAL] as Partial<Bridge> | undefined;
  if (
    candidate &&
    typeof candidate === 'object' &&
    typeof candidate.invoke === 'function' &&
    typeof candidate.listen === 'function'
  ) {
    return candidate as Bridge;
  }
  return undefined;
}

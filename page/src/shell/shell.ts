import { findBridge, type Bridge, type BridgeEvent } from './bridge';
import type { ClipboardOps } from './clipboard';
import type { ArgsParam, BytesCommandName, CommandResult, EventName, Events, JsonCommandName } from './contract';
import type { GlobalShortcutOps, ShortcutHandler } from './globalShortcut';

export type { Bridge, BridgeEvent } from './bridge';
export type * from './contract';
export type { ShortcutEvent, ShortcutHandler, ShortcutState } from './globalShortcut';

export type InvokeArgs = Record<string, unknown>;
export type Unlisten = () => void;

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;

/** A window size in logical pixels. */
export interface LogicalSize {
  width: number;
  height: number;
}

export interface WindowOps {
  unmaximize(): Promise<void>;
  setDecorations(enabled: boolean): Promise<void>;
  setShadow(enabled: boolean): Promise<void>;
  setResizable(enabled: boolean): Promise<void>;
  scaleFactor(): Promise<number>;
  setSize(size: LogicalSize): Promise<void>;
  setAlwaysOnTop(enabled: boolean): Promise<void>;
  setVisibleOnAllWorkspaces(enabled: boolean): Promise<void>;
  /** false: a click on the window leaves the keyboard focus with the window in front. */
  setFocusable(enabled: boolean): Promise<void>;
  startDragging(): Promise<void>;
  close(): Promise<void>;
}

/**
 * Calls by any name, with any arguments, and answers that are not checked. For code that passes
 * on names it does not know ahead, such as the check view that sends what its user typed.
 */
export interface UncheckedCalls {
  invoke(name: string, args?: InvokeArgs): Promise<unknown>;
  invokeBytes(name: string, args?: InvokeArgs): Promise<ArrayBuffer>;
  listen(event: string, handler: EventHandler<unknown>): Promise<Unlisten>;
}

/** The clipboard, whose bindings load on first use; `load` tells when they cannot. */
export interface LazyClipboard extends ClipboardOps {
  load(): Promise<ClipboardOps>;
}

export interface Shell {
  /** Whether the shell's bridge existed when this shell was made (at page load for `shell`). */
  readonly present: boolean;
  /** The label of the window showing the page; null without the shell. */
  readonly label: string | null;
  /** Calls a native command; the answer is the command's JSON answer as written in the contract. */
  invoke<N extends JsonCommandName>(name: N, ...args: ArgsParam<N>): Promise<CommandResult<N>>;
  /** For commands whose answer is raw bytes. */
  invokeBytes<N extends BytesCommandName>(name: N, ...args: ArgsParam<N>): Promise<ArrayBuffer>;
  listen<E extends EventName>(event: E, handler: EventHandler<Events[E]>): Promise<Unlisten>;
  readonly unchecked: UncheckedCalls;
  readonly window: WindowOps;
  readonly clipboard: LazyClipboard;
  readonly globalShortcut: GlobalShortcutOps;
}

/** The rejection of every call made without the shell. */
export const NO_SHELL_TEXT = 'The Parlowick shell is not present.';

/** Wraps whatever the bridge resolved a listen with into an idempotent release that never throws. */
function releaseOnce(release: unknown): Unlisten {
  let released = false;
  return () => {
    if (released) return;
    released = true;
    if (typeof release !== 'function') return;
    try {
      const result: unknown = release();
      if (result && typeof (result as Promise<unknown>).then === 'function') {
        (result as Promise<unknown>).then(undefined, () => undefined);
      }
    } catch {
      // A failed release leaves nothing the page could act on.
    }
  };
}

function toArrayBuffer(answer: unknown, name: string): ArrayBuffer {
  if (answer instanceof ArrayBuffer) return answer;
  if (ArrayBuffer.isView(answer)) {
    const bytes = new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
    return bytes.slice().buffer;
  }
  throw new TypeError(`The answer of ${name} is not raw bytes.`);
}

export function createShell(bridge: Bridge | undefined): Shell {
  const present = bridge !== undefined;
  const label = present && typeof bridge.label === 'string' ? bridge.label : null;

  function invoke<T>(name: string, args?: InvokeArgs): Promise<T> {
    if (!bridge) return Promise.reject(NO_SHELL_TEXT);
    try {
      return Promise.resolve(args === undefined ? bridge.invoke(name) : bridge.invoke(name, args)) as Promise<T>;
    } catch (error) {
      return Promise.reject(error);
    }
  }

  async function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    if (!bridge) throw NO_SHELL_TEXT;
    const release = await bridge.listen(event, (raw: BridgeEvent) => {
      handler({ event: raw?.event ?? event, payload: raw?.payload as T });
    });
    return releaseOnce(release);
  }

  const op = (name: string, args?: InvokeArgs) => invoke<unknown>(`plugin:window|${name}`, args).then(() => undefined);

  const windowOps: WindowOps = {
    unmaximize: () => op('unmaximize'),
    setDecorations: (enabled) => op('set_decorations', { value: enabled }),
    setShadow: (enabled) => op('set_shadow', { value: enabled }),
    setResizable: (enabled) => op('set_resizable', { value: enabled }),
    async scaleFactor() {
      const factor = await invoke<unknown>('plugin:window|scale_factor');
      if (typeof factor !== 'number' || !Number.isFinite(factor) || factor <= 0) {
        throw new TypeError('The window reported no usable scale factor.');
      }
      return factor;
    },
    setSize({ width, height }) {
      if (![width, height].every((side) => Number.isInteger(side) && side > 0)) {
        return Promise.reject(new RangeError(`A window size needs two whole numbers above zero, not ${width} × ${height}.`));
      }
      return op('set_size', { width, height });
    },
    setAlwaysOnTop: (enabled) => op('set_always_on_top', { value: enabled }),
    setVisibleOnAllWorkspaces: (enabled) => op('set_visible_on_all_workspaces', { value: enabled }),
    setFocusable: (enabled) => op('set_focusable', { value: enabled }),
    startDragging: () => op('start_dragging'),
    close: () => op('close'),
  };

  const core = { present, invoke, listen };

  // The clipboard and shortcut bindings are separate modules, loaded when first used.
  let clipboardModule: Promise<ClipboardOps> | undefined;
  const loadClipboard = () =>
    (clipboardModule ??= import('./clipboard').then((module) => module.createClipboard(core)));
  const clipboard: LazyClipboard = {
    load: loadClipboard,
    readText: () => loadClipboard().then((ops) => ops.readText()),
    writeText: (text) => loadClipboard().then((ops) => ops.writeText(text)),
  };

  let shortcutModule: Promise<GlobalShortcutOps> | undefined;
  const loadShortcuts = () =>
    (shortcutModule ??= import('./globalShortcut').then((module) => module.createGlobalShortcuts(core)));
  const globalShortcut: GlobalShortcutOps = {
    register: (accelerator: string, handler: ShortcutHandler) =>
      loadShortcuts().then((ops) => ops.register(accelerator, handler)),
    unregister: (accelerator) => loadShortcuts().then((ops) => ops.unregister(accelerator)),
    unregisterAll: () => loadShortcuts().then((ops) => ops.unregisterAll()),
    isRegistered: (accelerator) => loadShortcuts().then((ops) => ops.isRegistered(accelerator)),
  };

  async function invokeBytes(name: string, args?: InvokeArgs): Promise<ArrayBuffer> {
    return toArrayBuffer(await invoke<unknown>(name, args), name);
  }

  // The typed calls run the same code as the unchecked ones; only their types differ.
  const unchecked: UncheckedCalls = { invoke, invokeBytes, listen };
  return {
    present,
    label,
    invoke: (name, ...args) => invoke(name, args[0]),
    invokeBytes: (name, ...args) => invokeBytes(name, args[0]),
    listen,
    unchecked,
    window: windowOps,
    clipboard,
    globalShortcut,
  };
}

/** What the lazily loaded bindings need of the shell. */
export interface ShellCore {
  readonly present: boolean;
  invoke<T = unknown>(name: string, args?: InvokeArgs): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
}

/** The page's shell, fixed at load: the bridge is looked for once, when this module first runs. */
export const shell: Shell = createShell(findBridge());

import type { Bridge, BridgeEvent } from '../shell/bridge';
import type { BytesCommandName, CommandArgs, CommandName, CommandResult, EventName, Events } from '../shell/contract';
import { createShell, type Shell } from '../shell/shell';

/** Answers one call: a value (or a promise of one) resolves it, a throw rejects it with what was thrown. */
export type MockCommand = (args: Record<string, unknown> | undefined) => unknown;

/** What a command's stand-in receives: its arguments, or nothing where the page may leave them out. */
export type MockArgs<N extends CommandName> =
  keyof CommandArgs<N> extends never
    ? undefined
    : {} extends CommandArgs<N>
      ? CommandArgs<N> | undefined
      : CommandArgs<N>;

/** What a command's stand-in answers: its result, where raw bytes may also come as a typed view. */
export type MockAnswer<N extends CommandName> = N extends BytesCommandName
  ? ArrayBuffer | ArrayBufferView
  : CommandResult<N>;

/** A stand-in for one native command, typed by the page's command map. */
export type MockCommandOf<N extends CommandName> = (args: MockArgs<N>) => MockAnswer<N> | Promise<MockAnswer<N>>;

export type MockCommands = { [N in CommandName]?: MockCommandOf<N> };

export interface MockCall {
  name: string;
  args: Record<string, unknown> | undefined;
}

export interface MockBridgeOptions {
  label?: string;
  /** Native commands, typed by the page's command map. */
  commands?: MockCommands;
  /** Shell operations (`plugin:...`) and names that are no command, answered as given. */
  unchecked?: Record<string, MockCommand>;
  /** Makes `listen` of these events reject with the given value. */
  failListen?: Record<string, unknown>;
}

export interface MockBridge extends Bridge {
  readonly calls: MockCall[];
  /** Sets or replaces a command's answer. */
  answer<N extends CommandName>(name: N, command: MockCommandOf<N>): void;
  answerUnchecked(name: string, command: MockCommand): void;
  /** Delivers an event to every current listener of it; gives how many received it. */
  emit<E extends EventName>(event: E, payload: Events[E]): number;
  /** `emit` for names that are no native event and for payloads the contract does not allow. */
  emitUnchecked(event: string, payload?: unknown): number;
  listenerCount(event?: string): number;
  /**
   * Holds the listens from now on until `resumeListens`, so a test can finish a listen after the
   * component that asked for it has gone.
   */
  holdListens(): void;
  resumeListens(): void;
}

/**
 * A stand-in for the native shell's bridge with the same promise behaviour: unknown commands
 * reject with a text that names them, as the shell's dispatcher does.
 */
export function createMockBridge(options: MockBridgeOptions = {}): MockBridge {
  // The typed stand-ins are called the way the bridge calls any command.
  const commands = new Map<string, MockCommand>([
    ...Object.entries(options.commands ?? {}).map(([name, command]) => [name, command as MockCommand] as const),
    ...Object.entries(options.unchecked ?? {}),
  ]);
  const listeners = new Map<string, Set<(event: BridgeEvent) => void>>();
  const calls: MockCall[] = [];
  let held: Array<() => void> | undefined;

  function emit(event: string, payload: unknown): number {
    const set = [...(listeners.get(event) ?? [])];
    for (const listener of set) listener({ event, payload });
    return set.length;
  }

  const bridge: MockBridge = {
    label: options.label ?? 'main',
    calls,
    invoke(name, args) {
      calls.push({ name, args });
      const command = commands.get(name);
      if (!command) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(command(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const failure = options.failListen?.[event];
      if (failure !== undefined) return Promise.reject(failure);
      return new Promise((resolve) => {
        const finish = () => {
          let set = listeners.get(event);
          if (!set) listeners.set(event, (set = new Set()));
          // Each listen gets its own registration, even for the same handler.
          const entry = (received: BridgeEvent) => handler(received);
          set.add(entry);
          resolve(() => {
            set.delete(entry);
          });
        };
        if (held) held.push(finish);
        else finish();
      });
    },
    answer(name, command) {
      commands.set(name, command as MockCommand);
    },
    answerUnchecked(name, command) {
      commands.set(name, command);
    },
    emit: (event, payload) => emit(event, payload),
    emitUnchecked: (event, payload) => emit(event, payload),
    listenerCount(event) {
      if (event !== undefined) return listeners.get(event)?.size ?? 0;
      let total = 0;
      for (const set of listeners.values()) total += set.size;
      return total;
    },
    holdListens() {
      held ??= [];
    },
    resumeListens() {
      const pending = held ?? [];
      held = undefined;
      for (const finish of pending) finish();
    },
  };
  return bridge;
}

/** A real `Shell` over a mock bridge: the usual way to test code that talks to the shell. */
export function createMockShell(options: MockBridgeOptions = {}): { shell: Shell; bridge: MockBridge } {
  const bridge = createMockBridge(options);
  return { shell: createShell(bridge), bridge };
}

/** Lets every settled promise's callbacks run. */
export function flushPromises(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

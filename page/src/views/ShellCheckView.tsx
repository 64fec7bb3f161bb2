import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../errorText';
import {
  fitWindowToContent,
  subscribeUnchecked,
  useShell,
  useUncheckedShellEvent,
  type ShellEvent,
  type Subscription,
} from '../shell';

// A small working view that proves the road between page and shell: it shows the window's
// label, sends any command and shows its answer or rejection, and lists the events it hears.
// Every element the native end-to-end tests read or press has a fixed id.

export type ViewKind = 'main' | 'update';

/** Events each window listens for from the start. */
export const DEFAULT_EVENTS: Record<ViewKind, string[]> = {
  main: ['shell-check', 'update-skip'],
  update: ['shell-check', 'update-refresh', 'update-progress'],
};

type Outcome =
  | { state: 'idle' }
  | { state: 'pending'; name: string }
  | { state: 'resolved'; name: string; text: string; bytes?: { length: number; sha256: string } }
  | { state: 'rejected'; name: string; text: string };

interface HeardEvent {
  seq: number;
  event: string;
  payload: string;
}

const MAX_EVENTS = 50;

function describeJson(value: unknown): string {
  if (value === undefined) return 'undefined';
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

/** The bytes' SHA-256 in hex, or an empty text where the page cannot compute it. */
async function sha256Hex(buffer: ArrayBuffer): Promise<string> {
  try {
    const digest = await globalThis.crypto.subtle.digest('SHA-256', new Uint8Array(buffer));
    return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  } catch {
    return '';
  }
}

function EventListener({ event, onEvent }: { event: string; onEvent: (received: ShellEvent) => void }) {
  useUncheckedShellEvent(event, onEvent);
  return null;
}

export function parseArgs(text: string): Record<string, unknown> | undefined {
  if (text.trim() === '') return undefined;
  const parsed: unknown = JSON.parse(text);
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new TypeError('The arguments must be a JSON object.');
  }
  return parsed as Record<string, unknown>;
}

export function ShellCheckView({ kind }: { kind: ViewKind }) {
  const shell = useShell();
  const box = useRef<HTMLDivElement>(null);
  // The inputs are uncontrolled so that a test driving the real window can set their values
  // directly and press the buttons.
  const commandName = useRef<HTMLInputElement>(null);
  const commandArgs = useRef<HTMLInputElement>(null);
  const listenName = useRef<HTMLInputElement>(null);
  const accelerator = useRef<HTMLInputElement>(null);
  const [outcome, setOutcome] = useState<Outcome>({ state: 'idle' });
  const [events, setEvents] = useState<HeardEvent[]>([]);
  const [extraEvents, setExtraEvents] = useState<string[]>([]);
  const seq = useRef(0);
  const run = useRef(0);

  const hear = useCallback((received: ShellEvent) => {
    seq.current += 1;
    const entry = { seq: seq.current, event: received.event, payload: describeJson(received.payload) };
    setEvents((previous) => [entry, ...previous].slice(0, MAX_EVENTS));
  }, []);

  // Events added from the view live until it unmounts.
  useEffect(() => {
    if (!shell.present || extraEvents.length === 0) return undefined;
    const subscriptions: Subscription[] = extraEvents.map((name) => subscribeUnchecked(shell, name, hear));
    return () => subscriptions.forEach((subscription) => subscription.release());
  }, [shell, extraEvents, hear]);

  // Keep the window the size of the view.
  useEffect(() => {
    const element = box.current;
    if (!shell.present || !element || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => void fitWindowToContent(shell, element));
    observer.observe(element);
    return () => observer.disconnect();
  }, [shell]);

  // Shows the outcome of `work` unless a newer action has started meanwhile.
  const perform = useCallback(async (name: string, work: () => Promise<unknown>) => {
    const mine = ++run.current;
    setOutcome({ state: 'pending', name });
    try {
      const answer = await work();
      if (answer instanceof ArrayBuffer) {
        const sha256 = await sha256Hex(answer);
        if (mine !== run.current) return;
        setOutcome({
          state: 'resolved',
          name,
          text: `ArrayBuffer of ${answer.byteLength} bytes`,
          bytes: { length: answer.byteLength, sha256 },
        });
      } else if (mine === run.current) {
        setOutcome({ state: 'resolved', name, text: describeJson(answer) });
      }
    } catch (failure) {
      if (mine === run.current) setOutcome({ state: 'rejected', name, text: errorText(failure) });
    }
  }, []);

  const invokeTyped = () => {
    const name = commandName.current?.value.trim() ?? '';
    if (name === '') return;
    const args = commandArgs.current?.value ?? '';
    // Whatever was typed goes out as it is, so unknown names reach the shell and come back refused.
    void perform(name, async () => shell.unchecked.invoke(name, parseArgs(args)));
  };

  const addListen = () => {
    const input = listenName.current;
    const name = input?.value.trim() ?? '';
    if (!input || name === '' || extraEvents.includes(name) || DEFAULT_EVENTS[kind].includes(name)) return;
    setExtraEvents((previous) => [...previous, name]);
    input.value = '';
  };

  const operations: Array<{ id: string; label: string; work: () => Promise<unknown> }> = [
    { id: 'op-scale-factor', label: 'Scale factor', work: () => shell.window.scaleFactor() },
    { id: 'op-start-dragging', label: 'Start dragging', work: () => shell.window.startDragging() },
    { id: 'op-always-on-top', label: 'Always on top', work: () => shell.window.setAlwaysOnTop(true) },
    { id: 'op-clipboard-read', label: 'Read clipboard', work: () => shell.clipboard.readText() },
    {
      id: 'op-shortcut-register',
      label: 'Register shortcut',
      work: () =>
        shell.globalShortcut.register(accelerator.current?.value.trim() ?? '', (notice) =>
          hear({ event: 'global-shortcut', payload: notice }),
        ),
    },
    { id: 'op-close', label: 'Close window', work: () => shell.window.close() },
  ];

  const title = kind === 'update' ? 'Parlowick update window' : 'Parlowick';
  const status = shell.present
    ? `Connected to the Parlowick shell in window "${shell.label ?? ''}".`
    : 'The Parlowick shell is not present: this page runs outside the program, so commands and events are unavailable.';

  return (
    <div className="shell-check" id="shell-check" data-view={kind} ref={box}>
      {DEFAULT_EVENTS[kind].map((name) => (
        <EventListener key={name} event={name} onEvent={hear} />
      ))}
      <header className="shell-check-header">
        <h1 className="shell-check-title">{title}</h1>
        <p id="shell-status" className="shell-check-status" data-present={shell.present ? 'true' : 'false'}>
          {status}
        </p>
        <p className="shell-check-label">
          Window label: <code id="window-label">{shell.label ?? 'none'}</code>
        </p>
      </header>

      <form
        className="shell-check-row"
        onSubmit={(event) => {
          event.preventDefault();
          invokeTyped();
        }}
      >
        <input
          id="command-name"
          aria-label="Command name"
          placeholder="command name"
          ref={commandName}
        />
        <input
          id="command-args"
          aria-label="Arguments (JSON object)"
          placeholder='arguments, e.g. {"text":"hi"}'
          ref={commandArgs}
        />
        <button id="invoke-button" type="submit" disabled={!shell.present}>
          Invoke
        </button>
      </form>

      <div className="shell-check-row shell-check-ops">
        <input
          id="shortcut-accelerator"
          aria-label="Shortcut"
          placeholder="shortcut, e.g. F23"
          ref={accelerator}
        />
        {operations.map((operation) => (
          <button
            key={operation.id}
            id={operation.id}
            type="button"
            disabled={!shell.present}
            onClick={() => void perform(operation.id, operation.work)}
          >
            {operation.label}
          </button>
        ))}
      </div>

      <output
        id="command-result"
        className={`shell-check-result is-${outcome.state}`}
        data-state={outcome.state}
        data-name={outcome.state === 'idle' ? '' : outcome.name}
        data-bytes-length={outcome.state === 'resolved' && outcome.bytes ? outcome.bytes.length : undefined}
        data-sha256={outcome.state === 'resolved' && outcome.bytes ? outcome.bytes.sha256 : undefined}
      >
        {outcome.state === 'idle' && 'No command sent yet.'}
        {outcome.state === 'pending' && `Waiting for ${outcome.name}…`}
        {outcome.state === 'resolved' && outcome.text}
        {outcome.state === 'rejected' && outcome.text}
      </output>

      <form
        className="shell-check-row"
        onSubmit={(event) => {
          event.preventDefault();
          addListen();
        }}
      >
        <input
          id="listen-name"
          aria-label="Event name"
          placeholder="event name"
          ref={listenName}
        />
        <button id="listen-button" type="submit" disabled={!shell.present}>
          Listen
        </button>
        <span id="listening" className="shell-check-listening">
          {[...DEFAULT_EVENTS[kind], ...extraEvents].join(', ')}
        </span>
      </form>

      <ol id="event-list" className="shell-check-events" data-count={events.length} reversed>
        {events.map((entry) => (
          <li key={entry.seq} className="event-item" data-event={entry.event} data-payload={entry.payload}>
            <code>{entry.event}</code> {entry.payload}
          </li>
        ))}
      </ol>
    </div>
  );
}

import type { ShortcutEvent } from '../shell/globalShortcut';
import type { PagePlatform } from '../platform';
import type { Shell } from '../shell/shell';

/** What `keyToAccelerator` needs of a key press (a KeyboardEvent has all of it). */
export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const NAMED_KEYS: Readonly<Record<string, string>> = {
  Space: 'Space',
  Enter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Insert: 'Insert',
  Delete: 'Delete',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
};

/** The name of the physical key, or undefined for keys that make no accelerator. */
export function keyName(code: string): string | undefined {
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1];
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1];
  match = /^Numpad([0-9])$/.exec(code);
  if (match) return `Num${match[1]}`;
  match = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (match) return code;
  return Object.hasOwn(NAMED_KEYS, code) ? NAMED_KEYS[code] : undefined;
}

/** The shortcut service's text for a key press, or undefined (a modifier alone, an unnamed key). */
export function keyToAccelerator(press: KeyPress): string | undefined {
  const name = keyName(press.code);
  if (name === undefined) return undefined;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('CommandOrControl');
  if (press.altKey) parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  if (press.metaKey) parts.push('Super');
  parts.push(name);
  return parts.join('+');
}

// How a person writes each modifier of an accelerator on each system.
const MODIFIER_LABELS: Readonly<Record<PagePlatform, Readonly<Record<string, string>>>> = {
  windows: { CommandOrControl: 'Ctrl', Super: 'Win' },
  linux: { CommandOrControl: 'Ctrl', Super: 'Super' },
};

/**
 * An accelerator as a person writes it ("Ctrl+Shift+Space"). Only what is shown changes: the
 * setting and the shortcut service keep the accelerator text.
 */
export function acceleratorLabel(accelerator: string, platform: PagePlatform): string {
  const parts = accelerator.split('+');
  const key = parts.pop() ?? '';
  const labels = MODIFIER_LABELS[platform];
  return [...parts.map((part) => (Object.hasOwn(labels, part) ? labels[part] : part)), key].join('+');
}

/** Keys that always toggle dictation (a headset or pen button sends them). */
export const FIXED_HOTKEYS = ['F23', 'Super+Shift+F23'] as const;
/** A fixed key pressed again within this time counts as the same press. */
export const FIXED_HOTKEY_DEBOUNCE_MS = 400;

export interface HotkeyConfig {
  talkHotkey: string;
  talkHotkeyMode: string;
  readHotkey: string;
}

export interface HotkeyHandlers {
  talkPressed(): void;
  talkReleased(): void;
  read(): void;
  copilotToggle(): void;
}

export function refusedHotkeysText(refused: readonly string[], platform: PagePlatform): string {
  const keys = refused.map((accelerator) => acceleratorLabel(accelerator, platform)).join(', ');
  return `Hotkey already in use by another app: ${keys}. Pick another in Settings.`;
}

export interface HotkeyRegistrar {
  /**
   * Replaces the registration with one for `config`. Runs after every earlier round has ended;
   * gives the user keys the service refused, or undefined when a newer round (or `unregister`)
   * replaced this one before it could finish.
   */
  register(config: HotkeyConfig): Promise<string[] | undefined>;
  /** Removes every shortcut of the program, after the rounds before it. */
  unregister(): Promise<void>;
}

/**
 * Keeps the program's global shortcuts in step with the settings. Rounds run one at a time, and a
 * round that a newer one replaced stops registering, so quick changes end with exactly the
 * newest keys registered.
 */
export function createHotkeyRegistrar(shell: Shell, handlers: HotkeyHandlers, now: () => number): HotkeyRegistrar {
  let queue: Promise<unknown> = Promise.resolve();
  let round = 0;
  // One time for both fixed keys: a button that sends both counts once.
  let lastFixedPress = -Infinity;

  const service = shell.globalShortcut;

  function enqueue<T>(work: () => Promise<T>): Promise<T> {
    const next = queue.then(work);
    queue = next.catch(() => undefined);
    return next;
  }

  async function unregisterAll() {
    try {
      await service.unregisterAll();
    } catch {
      // Nothing the user could act on; the next round tries again.
    }
  }

  async function tryRegister(accelerator: string, handler: (event: ShortcutEvent) => void): Promise<boolean> {
    try {
      await service.register(accelerator, handler);
      return true;
    } catch {
      return false;
    }
  }

  function fixedPressed(event: ShortcutEvent) {
    if (event.state !== 'Pressed') return;
    const time = now();
    if (time - lastFixedPress < FIXED_HOTKEY_DEBOUNCE_MS) return;
    lastFixedPress = time;
    handlers.copilotToggle();
  }

  return {
    register(config) {
      const mine = ++round;
      if (!shell.present) return Promise.resolve([]);
      return enqueue(async () => {
        const current = () => mine === round;
        if (!current()) return undefined;
        await unregisterAll();
        const refused: string[] = [];
        const { talkHotkey, talkHotkeyMode, readHotkey } = config;
        if (talkHotkey !== '' && current()) {
          const pushToTalk = talkHotkeyMode === 'pushToTalk';
          const ok = await tryRegister(talkHotkey, ({ state }) => {
            if (state === 'Pressed') handlers.talkPressed();
            else if (pushToTalk) handlers.talkReleased();
          });
          if (!ok) refused.push(talkHotkey);
        }
        if (readHotkey !== '' && current()) {
          const ok = await tryRegister(readHotkey, ({ state }) => {
            if (state === 'Pressed') handlers.read();
          });
          if (!ok) refused.push(readHotkey);
        }
        for (const fixed of FIXED_HOTKEYS) {
          if (!current()) break;
          if (fixed === talkHotkey || fixed === readHotkey) continue;
          await tryRegister(fixed, fixedPressed);
        }
        return current() ? refused : undefined;
      });
    },
    unregister() {
      round++;
      if (!shell.present) return Promise.resolve();
      return enqueue(unregisterAll);
    },
  };
}

import type { MockBridge } from '../testing/mockBridge';

/**
 * The shell's global-shortcut operations over a mock bridge, as the native side keeps them: a set
 * of registered accelerators, some refused as held by another application. Answers can be held to
 * let a test change settings while a registration is on its way.
 */
export function fakeShortcuts(bridge: MockBridge, refused: readonly string[] = []) {
  const registered = new Set<string>();
  const log: string[] = [];
  let held: (() => void)[] | undefined;

  const answer = (work: () => void) =>
    new Promise<null>((resolve, reject) => {
      const finish = () => {
        try {
          work();
          resolve(null);
        } catch (error) {
          reject(error);
        }
      };
      if (held) held.push(finish);
      else finish();
    });

  bridge.answerUnchecked('plugin:global-shortcut|register', (args) =>
    answer(() => {
      const shortcut = String(args?.shortcut);
      log.push(`register ${shortcut}`);
      if (refused.includes(shortcut) || registered.has(shortcut)) throw `${shortcut} is already registered`;
      registered.add(shortcut);
    }),
  );
  bridge.answerUnchecked('plugin:global-shortcut|unregister_all', () =>
    answer(() => {
      log.push('unregister all');
      registered.clear();
    }),
  );

  const send = (shortcut: string, state: 'Pressed' | 'Released') => {
    if (registered.has(shortcut)) bridge.emit('global-shortcut', { shortcut, state });
  };
  return {
    registered,
    log,
    press: (shortcut: string) => send(shortcut, 'Pressed'),
    release: (shortcut: string) => send(shortcut, 'Released'),
    /** Keeps answering nothing until `resume`. */
    hold() {
      held ??= [];
    },
    /** Answers the held calls one by one, in the order they came. */
    resume() {
      const pending = held ?? [];
      held = undefined;
      for (const finish of pending) finish();
    },
  };
}

import type { ShellCore } from './shell';

export interface ClipboardOps {
  /** The clipboard's text; null when it holds none (nothing, or only pictures or files). */
  readText(): Promise<string | null>;
  writeText(text: string): Promise<void>;
}

export function createClipboard(core: ShellCore): ClipboardOps {
  return {
    async readText() {
      const text = await core.invoke<unknown>('plugin:clipboard-manager|read_text');
      if (text === null || text === undefined) return null;
      if (typeof text !== 'string') throw new TypeError('The clipboard answered something other than text.');
      return text;
    },
    async writeText(text) {
      await core.invoke('plugin:clipboard-manager|write_text', { text });
    },
  };
}

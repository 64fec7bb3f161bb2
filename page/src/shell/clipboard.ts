import type { ShellCore } from './shell';

export interface ClipboardOps {
  readText(): Promise<string>;
  writeText(text: string): Promise<void>;
}

export function createClipboard(core: ShellCore): ClipboardOps {
  return {
    async readText() {
      const text = await core.invoke<unknown>('plugin:clipboard-manager|read_text');
      if (text === null || text === undefined) return '';
      if (typeof text !== 'string') throw new TypeError('The clipboard answered something other than text.');
      return text;
    },
    async writeText(text) {
      await core.invoke('plugin:clipboard-manager|write_text', { text });
    },
  };
}

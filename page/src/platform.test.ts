import { describe, expect, it } from 'vitest';
import { allPlatformTexts, pagePlatform, platformOf, readsChatReplies } from './platform';
import { usePlatform, WEBKITGTK_USER_AGENT, WEBVIEW2_USER_AGENT } from './testing/platform';

describe('the platform the page runs in', () => {
  it.each([
    ['WebView2', { userAgent: WEBVIEW2_USER_AGENT, platform: 'Win32' }, 'windows'],
    ['WebView2 under Wine', { userAgent: WEBVIEW2_USER_AGENT, platform: 'Linux x86_64' }, 'windows'],
    ['WebKitGTK', { userAgent: WEBKITGTK_USER_AGENT, platform: 'Linux x86_64' }, 'linux'],
    ['WebKitGTK without a platform', { userAgent: WEBKITGTK_USER_AGENT }, 'linux'],
    ['Chromium on Linux', { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) HeadlessChrome/120.0.0.0' }, 'linux'],
    ['nothing known', {}, 'windows'],
    ['another system', { userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', platform: 'MacIntel' }, 'windows'],
  ] as const)('%s is %s', (_name, clues, platform) => {
    expect(platformOf(clues)).toBe(platform);
  });

  it('follows the web view the test makes the page run in, and reads chat replies only on Windows', () => {
    usePlatform('linux');
    expect([pagePlatform(), readsChatReplies(pagePlatform())]).toEqual(['linux', false]);
    usePlatform('windows');
    expect([pagePlatform(), readsChatReplies(pagePlatform())]).toEqual(['windows', true]);
  });
});

// The page's own sources as text, and as modules to load.
const sources = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.*', '!./**/*.bench.*', '!./testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
const modules = import.meta.glob(['./**/*.{ts,tsx}', '!./**/*.test.*', '!./**/*.bench.*', '!./testing/**']);

const LITERAL = /'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"|`(?:[^`\\]|\\.)*`/g;
const NAMES_WINDOWS = /\bWindows\b/;

/** The lines of code (not comments) that name Windows, with the literals on them that do. */
function windowsMentions() {
  const found: { file: string; line: string; literals: string[] }[] = [];
  for (const [file, text] of Object.entries(sources)) {
    for (const line of text.split('\n')) {
      const code = line.trim();
      if (!NAMES_WINDOWS.test(code) || /^(\/\/|\/\*|\*)/.test(code)) continue;
      const literals = (code.match(LITERAL) ?? []).map((literal) => literal.slice(1, -1)).filter((l) => NAMES_WINDOWS.test(l));
      found.push({ file, line: code, literals });
    }
  }
  return found;
}

describe('texts that name Windows', () => {
  it('each has a Linux form, and no Linux form names Windows', async () => {
    const mentions = windowsMentions();
    expect(mentions.length).toBeGreaterThan(0);
    // Loading the files declares their texts.
    for (const file of new Set(mentions.map((mention) => mention.file))) await modules[file]();
    const windowsForms = new Set(allPlatformTexts().map((text) => text.windows));
    for (const { file, line, literals } of mentions) {
      expect(literals, `${file}: ${line}`).not.toHaveLength(0);
      for (const literal of literals) expect(windowsForms, `${file}: ${literal}`).toContain(literal);
    }
    for (const text of allPlatformTexts()) {
      expect(text.linux).not.toMatch(/\bWin(dows)?\b/);
      expect(text.linux).not.toBe('');
      expect(text.linux).not.toBe(text.windows);
    }
  });
});

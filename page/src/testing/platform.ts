import type { PagePlatform } from '../platform';

// What the two web views report, as the page sees them in the programs.
export const WEBVIEW2_USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0';
export const WEBKITGTK_USER_AGENT =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';

const CLUES: Record<PagePlatform, { userAgent: string; platform: string }> = {
  windows: { userAgent: WEBVIEW2_USER_AGENT, platform: 'Win32' },
  linux: { userAgent: WEBKITGTK_USER_AGENT, platform: 'Linux x86_64' },
};

/** Makes the test's browser look like the web view of the given program. */
export function usePlatform(platform: PagePlatform): void {
  if (typeof navigator === 'undefined') return;
  for (const [key, value] of Object.entries(CLUES[platform])) {
    Object.defineProperty(navigator, key, { value, configurable: true });
  }
}

// Which program the page runs in. The web view says so itself: WebView2 names Windows in its user
// agent, WebKitGTK names Linux (X11). The page reads it at the moment of use, so a test can change it.

export type PagePlatform = 'windows' | 'linux';

/** What `platformOf` reads of the browser (a Navigator has all of it). */
export interface PlatformClues {
  userAgent?: string;
  platform?: string;
}

/** Anything that does not say Linux counts as Windows, the program the page was first made for. */
export function platformOf(clues: PlatformClues): PagePlatform {
  const text = `${clues.platform ?? ''} ${clues.userAgent ?? ''}`;
  if (/\bWin(dows|32|64)\b/i.test(text)) return 'windows';
  return /\b(Linux|X11)\b/i.test(text) ? 'linux' : 'windows';
}

/** The platform of the program the page runs in now. */
export function pagePlatform(): PagePlatform {
  return platformOf(typeof navigator === 'undefined' ? {} : navigator);
}

/** A text a person sees, in the form each program shows it. */
export interface PlatformText {
  readonly windows: string;
  readonly linux: string;
}

const platformTexts: PlatformText[] = [];

/** Declares a text with its two forms; every one is kept so a test can read them all. */
export function platformText(windows: string, linux: string): PlatformText {
  const text = { windows, linux };
  platformTexts.push(text);
  return text;
}

/** Every text declared so far by the modules loaded. */
export function allPlatformTexts(): readonly PlatformText[] {
  return platformTexts;
}

/**
 * Whether the program can read the replies in the Claude desktop app's window: that takes the
 * Windows accessibility interface, which Linux has no counterpart for.
 */
export function readsChatReplies(platform: PagePlatform): boolean {
  return platform === 'windows';
}

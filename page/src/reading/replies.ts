// Finds the chat replies that are new since the page last looked, so they can be read aloud once
// they stop growing. Pure: each poll's answer goes in, the replies to read come out. Replies are
// compared in a whitespace-collapsed form, because the app re-renders a reply's spacing while it
// streams, but handed out as they came, so that their paragraph breaks survive for reading.

import { isWhitespace } from './text';

/** One answer of the desktop app's reply state, as far as the tracker cares. */
export interface ReplySnapshot {
  /** The app is still writing. */
  busy: boolean;
  /** The latest replies of the open conversation, oldest first. */
  recent?: readonly string[];
}

/** Polls in a row that must show the same new replies before they count as finished. */
export const STABLE_POLLS = 2;
export const STABLE_POLLS_WHILE_BUSY = 3;

/** Every run of whitespace becomes one space; the ends are trimmed. */
export function collapseReply(text: string): string {
  let out = '';
  let gap = false;
  for (let i = 0; i < text.length; i++) {
    if (isWhitespace(text.charCodeAt(i))) {
      gap = out !== '';
      continue;
    }
    // Whole stretches of non-whitespace are copied at once.
    let end = i + 1;
    while (end < text.length && !isWhitespace(text.charCodeAt(end))) end++;
    out += (gap ? ' ' : '') + text.slice(i, end);
    gap = false;
    i = end - 1;
  }
  return out;
}

interface Reply {
  original: string;
  collapsed: string;
}

const joined = (replies: readonly Reply[]) => replies.map((reply) => reply.collapsed).join('');

export class ReplyTracker {
  /** Collapsed texts of every reply already read or passed over. */
  readonly seen = new Set<string>();
  private isPrimed = false;
  /** What the last poll found new, waiting to stop changing. */
  private candidateReplies: Reply[] = [];
  private stablePolls = 0;

  /** False until the first poll, which only takes note of what is on screen. */
  get primed(): boolean {
    return this.isPrimed;
  }

  /** Collapsed texts of the current candidate. */
  get candidate(): string[] {
    return this.candidateReplies.map((reply) => reply.collapsed);
  }

  /** Polls in a row that showed the current candidate. */
  get stable(): number {
    return this.stablePolls;
  }

  reset(): void {
    this.seen.clear();
    this.isPrimed = false;
    this.candidateReplies = [];
    this.stablePolls = 0;
  }

  /** One poll; answers the replies that are new and have stopped changing (usually none). */
  next(snapshot: ReplySnapshot): string[] {
    const texts: Reply[] = [];
    for (const original of snapshot.recent ?? []) {
      const collapsed = collapseReply(original);
      if (collapsed !== '') texts.push({ original, collapsed });
    }
    if (!this.isPrimed) {
      this.markSeen(texts);
      this.isPrimed = true;
      return [];
    }
    // An empty answer is a moment of the app's redrawing, not a new conversation.
    if (texts.length === 0) return [];

    let last = -1;
    for (let i = texts.length - 1; i >= 0; i--) {
      if (this.seen.has(texts[i].collapsed)) {
        last = i;
        break;
      }
    }
    if (last < 0 && !this.growsFromSeen(texts)) {
      // Nothing known on screen: another conversation was opened, whose replies are old news.
      this.markSeen(texts);
      this.clearCandidate();
      return [];
    }

    const fresh = texts.slice(last + 1);
    if (fresh.length === 0) {
      this.clearCandidate();
      return [];
    }
    if (joined(fresh) !== joined(this.candidateReplies)) {
      this.candidateReplies = fresh;
      this.stablePolls = 1;
      return [];
    }
    // Same text again: keep this poll's originals, they are the newest rendering of it.
    this.candidateReplies = fresh;
    this.stablePolls += 1;
    if (this.stablePolls < (snapshot.busy ? STABLE_POLLS_WHILE_BUSY : STABLE_POLLS)) return [];
    this.clearCandidate();
    this.markSeen(fresh);
    return fresh.map((reply) => reply.original);
  }

  /** The replies waiting to settle, as the poll that last showed them gave them. */
  pending(): string[] {
    return this.candidateReplies.map((reply) => reply.original);
  }

  /** Forgets a reply, so that a later poll finds it again. */
  unread(text: string): void {
    this.seen.delete(collapseReply(text));
  }

  markRead(text: string): void {
    const collapsed = collapseReply(text);
    if (collapsed !== '') this.seen.add(collapsed);
  }

  /**
   * A lone reply that extends one already seen is one the page first met half written (a new
   * conversation opened while the app was still answering), so it is still followed.
   */
  private growsFromSeen(texts: readonly Reply[]): boolean {
    if (texts.length !== 1) return false;
    const text = texts[0].collapsed;
    for (const seen of this.seen) {
      if (text.startsWith(seen)) return true;
    }
    return false;
  }

  private markSeen(replies: readonly Reply[]): void {
    for (const reply of replies) this.seen.add(reply.collapsed);
  }

  private clearCandidate(): void {
    this.candidateReplies = [];
    this.stablePolls = 0;
  }
}

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

/** Lower case, every run of characters other than letters and digits one space, ends trimmed. */
function fold(text: string): string {
  let out = '';
  let gap = false;
  // Code point by code point; the pattern tests one character, so it cannot backtrack.
  for (const char of text.toLowerCase()) {
    if (!LETTER_OR_DIGIT.test(char)) {
      gap = out !== '';
      continue;
    }
    if (gap) out += ' ';
    out += char;
    gap = false;
  }
  return out;
}

/**
 * True when a reply is only what the user just typed into the app, echoed back (perhaps with a
 * few characters more), or holds no words at all: neither is worth reading aloud.
 */
export function isOwnText(reply: string, typed: string): boolean {
  const r = fold(reply);
  if (r === '') return true;
  const t = fold(typed);
  return t !== '' && (r === t || (r.startsWith(t) && r.length - t.length < 4));
}

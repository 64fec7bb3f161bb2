import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DroppedData, DroppedFile } from '../reading/documents';
import { MORE_MARK, SOURCE_BOX_LIMIT } from '../reading/source';
import { prepareForReading } from '../reading/text';
import { createMockShell } from '../testing/mockBridge';
import { advance, barHarness, fakePlayer, listeningWithBackup, memoryStorage, settle, type BarSetup } from './barTesting';
import { createBarController } from './controller';
import { selectionMarker } from './selection';
import type { CompanionSettings } from './types';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T12:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
});

const NOTHING_SELECTED = 'Nothing selected — highlight some text, then press Read (or drag it onto the bar).';

/** Three paragraphs long enough to become three chunks. */
const THREE_PARTS = [0, 1, 2].map((i) => `Paragraph ${i} ${'word '.repeat(30).trim()}.`).join('\n\n');

/** A bar whose clipboard and foreground application the test plays. */
function selectionBar(options: {
  clipboard?: string | null;
  /** What the application puts on the clipboard when asked to copy, and how late. */
  copies?: { text: string; afterMs: number };
  /** The clipboard keeps a text only up to its first U+0000, as GTK's does. */
  cutsAtNul?: boolean;
  failRead?: boolean;
  settings?: Partial<CompanionSettings>;
  bridge?: BarSetup['bridge'];
}) {
  let clipboard: string | null = options.clipboard === undefined ? 'earlier text' : options.clipboard;
  const writes: string[] = [];
  const harness = barHarness({
    settings: options.settings,
    bridge: {
      ...options.bridge,
      commands: {
        send_copy_hotkey: () => {
          if (options.copies) setTimeout(() => (clipboard = options.copies!.text), options.copies.afterMs);
          return null;
        },
        ...options.bridge?.commands,
      },
      unchecked: {
        'plugin:clipboard-manager|read_text': () => {
          if (options.failRead) throw 'the clipboard is busy';
          return clipboard;
        },
        'plugin:clipboard-manager|write_text': (args) => {
          const text = String(args?.text);
          writes.push(text);
          clipboard = options.cutsAtNul ? text.split('\u0000')[0] : text;
          return null;
        },
      },
    },
  });
  return { ...harness, writes, clipboard: () => clipboard };
}

describe('the reading queue', () => {
  it('reads chunk after chunk with the paragraph pause, then ends idle', async () => {
    const { bar, player, snap } = barHarness({ settings: { paragraphPauseMs: 350 } });
    bar.start();
    bar.handleDrop(textDrop(THREE_PARTS));
    await settle();
    const chunks = prepareForReading(THREE_PARTS, true).map((chunk) => chunk.spokenText);
    expect(chunks).toHaveLength(3);
    expect(snap()).toMatchObject({ state: 'response', statusText: 'Reading the text you dropped in', readingSource: THREE_PARTS });
    await advance(149);
    expect(player.spoken).toHaveLength(0);
    await advance(1);
    const statuses: string[] = [];
    for (let part = 0; part < 3; part++) {
      statuses.push(snap().statusText);
      expect(snap().isReading).toBe(true);
      player.last().done();
    }
    expect(statuses).toEqual(['Reading part 1 of 3', 'Reading part 2 of 3', 'Reading part 3 of 3']);
    expect(player.spoken.map((chunk) => [chunk.text, chunk.gap])).toEqual([
      [chunks[0], 350],
      [chunks[1], 350],
      [chunks[2], 0],
    ]);
    // The two chunks ahead are made while one plays, in reading order.
    expect(player.prefetched).toEqual([chunks[1], chunks[2], chunks[2]]);
    expect(snap()).toMatchObject({ state: 'idle', isReading: false, statusText: 'Finished reading — press Talk when ready' });
  });

  it.each([
    ['a pause below zero', { paragraphPauseMs: -50 }, 0],
    ['no pause', { paragraphPauseMs: 0 }, 0],
  ])('leaves no gap with %s', async (_, settings, gap) => {
    const { bar, player } = barHarness({ settings });
    bar.start();
    bar.handleDrop(textDrop(THREE_PARTS));
    await advance(150);
    expect(player.last().gap).toBe(gap);
  });

  it('pauses and continues with Ⅱ and ▶', async () => {
    const { bar, player, snap } = barHarness();
    bar.start();
    bar.handleDrop(textDrop(THREE_PARTS));
    await advance(150);
    bar.toggleReading();
    expect(player.pause).toHaveBeenCalledTimes(1);
    expect(snap()).toMatchObject({ isReading: false, statusText: 'Reading paused' });
    bar.toggleReading();
    expect(player.resume).toHaveBeenCalledTimes(1);
    expect(snap()).toMatchObject({ isReading: true, statusText: 'Reading continued' });
    expect(player.spoken).toHaveLength(1);
  });

  it('shows a long text from the chunk being read, and that chunk again when ▶ plays it again', async () => {
    const paragraph = (i: number) => `Part ${i} ${'goes on and on, '.repeat(12)}then ends.`;
    const box = '```sh\necho never read\n```';
    const text = [paragraph(0), paragraph(1), box, ...Array.from({ length: 40 }, (_, i) => paragraph(i + 2))].join('\n\n');
    expect(text.length).toBeGreaterThan(SOURCE_BOX_LIMIT);
    const { bar, player, snap } = barHarness();
    bar.start();
    bar.handleDrop(textDrop(text));
    await settle();
    expect(snap().readingSource).toBe(`${text.slice(0, SOURCE_BOX_LIMIT)}${MORE_MARK}`);
    await advance(150);
    const shown: string[] = [snap().readingSource];
    for (let part = 0; part < 6; part++) {
      player.last().done();
      shown.push(snap().readingSource);
    }
    // Each stretch starts at its chunk: the box for the skipped one, else the chunk's own words.
    const chunks = player.texts();
    expect(chunks).toContain('Content box skipped.');
    chunks.forEach((chunk, index) => {
      const from = (index === 0 ? shown[0] : shown[index].slice(MORE_MARK.length)).replace(/\s+/g, ' ');
      expect(from.startsWith(chunk === 'Content box skipped.' ? '```sh echo never read ```' : chunk)).toBe(true);
    });
    expect(shown.slice(1).every((source) => source.startsWith(MORE_MARK) && source.endsWith(MORE_MARK))).toBe(true);
    for (const source of shown) expect(source.length).toBeLessThanOrEqual(SOURCE_BOX_LIMIT + 2);
    player.last().failed();
    bar.toggleReading();
    expect(snap().readingSource).toBe(shown[6]);
    bar.stopEverything();
    expect(snap().readingSource).toBe('');
  });

  it('halts on a chunk that cannot be spoken; ▶ plays it again and goes on', async () => {
    const { bar, player, snap } = barHarness();
    bar.start();
    bar.handleDrop(textDrop(THREE_PARTS));
    await advance(150);
    player.last().done();
    player.last().failed();
    expect(snap()).toMatchObject({
      state: 'response',
      isReading: false,
      statusText: 'Speech stopped. Press ▶ to continue, or Talk.',
    });
    bar.toggleReading();
    expect(snap().statusText).toBe('Reading part 2 of 3');
    expect(player.texts()[2]).toBe(player.texts()[1]);
    player.last().done();
    expect(snap().statusText).toBe('Reading part 3 of 3');
  });

  it('listens again after a reading, unless the user moved on within the delay', async () => {
    const first = barHarness({ settings: { listenAfterReading: true } });
    first.bar.start();
    first.bar.handleDrop(textDrop('Just one line.'));
    await advance(150);
    first.player.last().done();
    expect(first.snap()).toMatchObject({ state: 'idle', statusText: 'Finished reading — listening again…' });
    await advance(649);
    expect(first.names('capture_typing_target')).toHaveLength(0);
    await advance(1);
    expect(first.names('capture_typing_target')).toHaveLength(1);

    const second = barHarness({ settings: { listenAfterReading: true } });
    second.bar.start();
    second.bar.handleDrop(textDrop('Just one line.'));
    await advance(150);
    second.player.last().done();
    await advance(300);
    second.bar.handleDrop(textDrop('Something else to read.'));
    await advance(1000);
    expect(second.names('capture_typing_target')).toHaveLength(0);
    expect(second.player.texts()).toEqual(['Just one line.', 'Something else to read.']);
  });

  it('takes a new reading speed from the next chunk', async () => {
    const { bar, player } = barHarness({ settings: { speechRate: 1 } });
    bar.start();
    bar.handleDrop(textDrop(THREE_PARTS));
    await advance(150);
    bar.saveSettings({ ...bar.getSnapshot().settings, speechRate: 1.4 });
    player.last().done();
    expect(player.spoken.map((chunk) => chunk.rate)).toEqual([1, 1.4]);
  });

  it('ends dictation without typing when a reading starts', async () => {
    const harness = await listeningWithBackup();
    harness.backup.result('half a sentence');
    await settle();
    harness.bar.handleDrop(textDrop('Read this instead.'));
    await advance(150);
    expect(harness.backup.cancel).toHaveBeenCalled();
    expect(harness.snap()).toMatchObject({ state: 'response', statusText: 'Reading part 1 of 1' });
    await advance(10_000);
    expect(harness.typed()).toEqual([]);
    expect(harness.player.texts()).toEqual(['Read this instead.']);
  });

  it('ends native dictation too, ignoring a failing stop', async () => {
    const { bar, names, snap, player } = barHarness({
      bridge: {
        commands: {
          stop_native_dictation: () => {
            throw 'already stopped';
          },
        },
      },
    });
    bar.start();
    bar.startDictation();
    await settle();
    expect(snap().state).toBe('recording');
    bar.handleDrop(textDrop('Read this.'));
    await advance(150);
    expect(names('stop_native_dictation')).toHaveLength(1);
    expect(player.texts()).toEqual(['Read this.']);
  });

  it.each([
    ['Talk', (bar: ReturnType<typeof barHarness>['bar']) => bar.startDictation(), 'recording'],
    ['■', (bar: ReturnType<typeof barHarness>['bar']) => bar.stopEverything(), 'idle'],
  ])('%s silences the reading; its late callbacks do nothing', async (_, act, state) => {
    const { bar, player, snap } = barHarness();
    bar.start();
    await settle();
    bar.handleDrop(textDrop(THREE_PARTS));
    await advance(150);
    const chunk = player.last();
    act(bar);
    await settle();
    expect(player.stop).toHaveBeenCalled();
    expect(snap()).toMatchObject({ state, isReading: false, readingSource: '' });
    chunk.done();
    chunk.failed();
    expect(player.spoken).toHaveLength(1);
    expect(snap().state).toBe(state);
  });

  it('ignores blank text and strips NUL characters', async () => {
    const { bar, player, snap } = barHarness();
    bar.start();
    await settle();
    const before = snap();
    bar.handleDrop(textDrop(' \u0000 \n '));
    await advance(1000);
    expect(snap()).toBe(before);
    bar.handleDrop(textDrop('Hel\u0000lo there'));
    await advance(150);
    expect(player.texts()).toEqual(['Hello there.']);
    expect(snap().readingSource).toBe('Hello there');
  });
});

describe('reading the selection', () => {
  it('reads what the application copied and puts the earlier text back', async () => {
    const { bar, snap, player, clipboard, writes, names } = selectionBar({
      copies: { text: 'The highlighted words', afterMs: 330 },
    });
    bar.start();
    bar.readSelection();
    await advance(359);
    expect(snap().statusText).not.toBe('Reading your selection');
    await advance(1);
    // Found at the first look after the copy, without waiting out the rest.
    expect(snap()).toMatchObject({ state: 'response', statusText: 'Reading your selection' });
    expect(clipboard()).toBe('earlier text');
    expect(writes).toEqual([selectionMarker(Date.parse('2026-03-01T12:00:00Z'), 0.5), 'earlier text']);
    expect(names('send_copy_hotkey')).toHaveLength(1);
    await advance(150);
    expect(player.texts()).toEqual(['The highlighted words.']);
  });

  it.each([
    ['copies nothing', undefined],
    ['copies only white space', { text: ' \n\t ', afterMs: 100 }],
  ])('finds nothing when the application %s', async (_, copies) => {
    const { bar, snap, clipboard, player } = selectionBar({ copies });
    bar.start();
    bar.readSelection();
    await advance(899);
    expect(snap().statusText).not.toBe(NOTHING_SELECTED);
    await advance(60);
    expect(snap().statusText).toBe(NOTHING_SELECTED);
    expect(clipboard()).toBe('earlier text');
    expect(player.spoken).toHaveLength(0);
  });

  it('reads a copy of the very text the clipboard held before', async () => {
    const { bar, snap } = selectionBar({ copies: { text: 'earlier text', afterMs: 100 } });
    bar.start();
    bar.readSelection();
    await advance(200);
    expect(snap().statusText).toBe('Reading your selection');
  });

  it('uses a marker that survives a clipboard which ends texts at NUL', async () => {
    const marker = selectionMarker(1_700_000_000_000, 0.123);
    expect(marker).not.toContain('\u0000');
    expect(marker).toContain('1700000000000');
    const { bar, snap, clipboard } = selectionBar({ cutsAtNul: true });
    bar.start();
    bar.readSelection();
    await advance(1000);
    expect(snap().statusText).toBe(NOTHING_SELECTED);
    expect(clipboard()).toBe('earlier text');
  });

  it.each([
    ['could not be read', { failRead: true }],
    ['held no text', { clipboard: null }],
  ])('writes nothing over a clipboard that %s, but takes its marker away', async (_, options) => {
    const copied = selectionBar({ ...options, copies: { text: 'copied words', afterMs: 100 } });
    copied.bar.start();
    copied.bar.readSelection();
    await advance(1000);
    expect(copied.writes).toHaveLength(1);
    if (!('failRead' in options)) expect(copied.clipboard()).toBe('copied words');

    const nothing = selectionBar(options);
    nothing.bar.start();
    nothing.bar.readSelection();
    await advance(1000);
    expect(nothing.snap().statusText).toBe(NOTHING_SELECTED);
    if (!('failRead' in options)) {
      expect(nothing.writes).toEqual([expect.stringContaining('PW-'), '']);
      expect(nothing.clipboard()).toBe('');
    }
  });

  it('ignores a second request while the first watches the clipboard', async () => {
    const { bar, names, writes, clipboard } = selectionBar({ copies: { text: 'Words', afterMs: 500 } });
    bar.start();
    bar.readSelection();
    await advance(100);
    bar.readSelection();
    await advance(1000);
    expect(names('send_copy_hotkey')).toHaveLength(1);
    expect(writes).toHaveLength(2);
    expect(clipboard()).toBe('earlier text');
    bar.readSelection();
    await settle();
    expect(names('send_copy_hotkey')).toHaveLength(2);
  });

  it('restores the clipboard even when the copy fails', async () => {
    const { bar, snap, clipboard } = selectionBar({
      bridge: {
        commands: {
          send_copy_hotkey: () => {
            throw 'no window in front';
          },
        },
      },
    });
    bar.start();
    bar.readSelection();
    await advance(1000);
    expect(snap().statusText).toBe(NOTHING_SELECTED);
    expect(clipboard()).toBe('earlier text');
  });

  it('shows why the clipboard bindings could not load, and touches nothing', async () => {
    const { shell, bridge } = createMockShell({ commands: { prepare_native_dictation: () => null } });
    const broken = { ...shell, clipboard: { ...shell.clipboard, load: () => Promise.reject(new Error('Module failed')) } };
    const bar = createBarController({ shell: broken, storage: memoryStorage(), player: fakePlayer() });
    bar.start();
    bar.readSelection();
    await settle();
    expect(bar.getSnapshot().statusText).toBe('Module failed');
    expect(bridge.calls.filter((call) => call.name.startsWith('plugin:clipboard'))).toEqual([]);
    bar.dispose();
  });

  it('finds nothing without the shell', async () => {
    const { shell } = createMockShell({});
    const bar = createBarController({ shell: { ...shell, present: false }, storage: memoryStorage(), player: fakePlayer() });
    bar.start();
    bar.readSelection();
    await advance(1000);
    expect(bar.getSnapshot().statusText).toBe(NOTHING_SELECTED);
  });
});

function file(name: string, content: string, type = ''): DroppedFile {
  const bytes = new TextEncoder().encode(content);
  return { name, type, size: bytes.byteLength, arrayBuffer: async () => bytes.buffer };
}

function fileDrop(...files: DroppedFile[]): DroppedData {
  return { files, getData: () => '' };
}

function textDrop(plain: string, html = ''): DroppedData {
  return { files: [], getData: (format) => (format === 'text/plain' ? plain : format === 'text/html' ? html : '') };
}

describe('drops on the bar', () => {
  it('reads the readable files and names the skipped ones', async () => {
    const { bar, snap, player } = barHarness();
    bar.start();
    bar.handleDrop(fileDrop(file('notes.txt', 'Buy milk.'), file('photo.png', 'PNG')));
    await settle();
    expect(snap().statusText).toBe('Reading notes.txt (skipped photo.png)');
    await advance(150);
    expect(player.texts()).toEqual(['Buy milk.']);
  });

  it('explains a drop of nothing readable and changes nothing else', async () => {
    const { bar, snap, player } = barHarness();
    bar.start();
    await settle();
    bar.handleDrop(fileDrop(file('photo.png', 'PNG')));
    await advance(1000);
    expect(snap()).toMatchObject({
      state: 'idle',
      statusText: "Can't read photo.png aloud — drop text, or a .txt, .md, .html or .docx file.",
    });
    expect(player.spoken).toHaveLength(0);
  });

  it('reads dropped HTML only when there is no plain text, and shows markup as text', async () => {
    const { bar, snap, player } = barHarness();
    bar.start();
    bar.handleDrop(textDrop('', '<p>One <b>bold</b></p><script>alert(1)</script><img src=x onerror=alert(2)>'));
    await advance(150);
    expect(snap().statusText).toBe('Reading part 1 of 1');
    expect(player.texts()).toEqual(['One bold.']);
    bar.handleDrop(textDrop('<b>literally</b>', '<p>ignored</p>'));
    await advance(150);
    expect(snap().readingSource).toBe('<b>literally</b>');
  });

  describe('files the window read itself (files-dropped)', () => {
    const entry = (name: string, content: string) => ({
      name,
      type: '',
      size: content.length,
      refused: false,
      bytes: Buffer.from(content).toString('base64'),
      token: '',
    });
    const refused = (name: string, size = 0) => ({ name, type: '', size, refused: true, bytes: '', token: '' });

    it.each([
      [
        'two readable files and a refused one, in drop order',
        [entry('b.md', 'Second file.'), refused('huge.txt', 40 * 1024 * 1024), entry('a.txt', 'First file.')],
        'Reading b.md, a.txt (skipped huge.txt)',
        ['Second file. First file.'],
      ],
      [
        'only refused files',
        [refused('folder'), refused('huge.txt', 40 * 1024 * 1024)],
        "Can't read folder aloud — drop text, or a .txt, .md, .html or .docx file. " +
          'huge.txt is too large to read aloud (the limit is 32 MB).',
        [],
      ],
      [
        'only a file too large',
        [refused('huge.txt', 40 * 1024 * 1024)],
        'huge.txt is too large to read aloud (the limit is 32 MB).',
        [],
      ],
    ])('reads %s as a drop of files', async (_, payload, status, spoken) => {
      const { bar, bridge, snap, player } = barHarness();
      bar.start();
      await settle();
      bridge.emit('files-dropped', payload);
      await settle();
      expect(snap()).toMatchObject({ statusText: status, nativeDrops: 1 });
      await advance(150);
      expect(player.texts()).toEqual(spoken);
    });

    it('fetches the bytes the window kept, once each, and names a file whose bytes are gone', async () => {
      const kept = new Map([['t1', 'Kept words.']]);
      const fetched: string[] = [];
      vi.stubGlobal('fetch', async (address: string, init?: RequestInit) => {
        fetched.push(`${address} ${init?.cache}`);
        const token = decodeURIComponent(address.slice('/__bytes/'.length));
        const text = kept.get(token);
        kept.delete(token);
        return text === undefined ? new Response('', { status: 404 }) : new Response(text);
      });
      try {
        const { bar, bridge, snap, player } = barHarness();
        bar.start();
        await settle();
        const keptEntry = (name: string, token: string) => ({ ...entry(name, ''), bytes: '', token });
        bridge.emit('files-dropped', [keptEntry('notes.md', 't1'), keptEntry('gone.txt', 't/2')]);
        await settle();
        expect(fetched).toEqual(['/__bytes/t1 no-store', '/__bytes/t%2F2 no-store']);
        expect(snap().statusText).toBe('Reading notes.md (skipped gone.txt)');
        await advance(150);
        expect(player.texts()).toEqual(['Kept words.']);
      } finally {
        vi.unstubAllGlobals();
      }
    });

    it("ignores the addresses the page's own drop brings along", async () => {
      const { bar, bridge, snap, player } = barHarness();
      bar.start();
      await settle();
      bridge.emit('files-dropped', [entry('notes.md', 'The notes.')]);
      bar.handleDrop(textDrop('file:///home/me/notes.md\r\n'));
      await settle();
      expect(snap().statusText).toBe('Reading notes.md');
      await advance(150);
      expect(player.texts()).toEqual(['The notes.']);
    });

    it('is not heard by a torn-down bar', async () => {
      const { bar, bridge, snap, player } = barHarness();
      bar.start();
      await settle();
      bar.dispose();
      bridge.emit('files-dropped', [entry('notes.md', 'The notes.')]);
      await advance(1000);
      expect(player.spoken).toHaveLength(0);
      expect(snap().nativeDrops).toBe(0);
    });
  });

  it('ignores a drop that a torn-down bar finishes reading', async () => {
    const { bar, snap, player } = barHarness();
    bar.start();
    bar.handleDrop(fileDrop(file('notes.txt', 'Buy milk.')));
    bar.dispose();
    await advance(1000);
    expect(player.spoken).toHaveLength(0);
    expect(snap().state).toBe('idle');
  });
});

describe('chat replies read aloud', () => {
  /** A bar polling a chat app whose visible replies the test sets. */
  function replyBar(settings: Partial<CompanionSettings> = {}, platform?: BarSetup['platform']) {
    const app = { busy: false, recent: ['An old reply.'] };
    const harness = barHarness({
      platform,
      settings: { readClaudeReplies: true, ...settings },
      bridge: {
        commands: {
          claude_reply_state: () => ({
            busy: app.busy,
            replyCount: app.recent.length,
            latest: app.recent[app.recent.length - 1] ?? '',
            recent: [...app.recent],
          }),
        },
      },
    });
    harness.bar.start();
    return { ...harness, app };
  }

  it('reads a new reply once it has settled, and never what was there before', async () => {
    const { app, snap, player, names } = replyBar();
    await advance(1000);
    expect(names('claude_reply_state')).toHaveLength(1);
    app.recent.push('First line.\n\nSecond paragraph.');
    await advance(1000);
    expect(snap().state).toBe('idle');
    await advance(1000);
    expect(snap()).toMatchObject({ state: 'response', readingSource: 'First line.\n\nSecond paragraph.' });
    await advance(30);
    expect(snap().statusText).toMatch(/^Reading part 1 of /);
    expect(player.texts().join(' ')).toContain('First line.');
    expect(player.texts().join(' ')).not.toContain('old reply');
  });

  it('waits for ▶ when replies are not read automatically', async () => {
    const { app, bar, snap, player } = replyBar({ readRepliesAutomatically: false });
    await advance(1000);
    app.recent.push('A reply to hear later.');
    await advance(2000);
    expect(snap()).toMatchObject({ state: 'response', statusText: 'Reply ready — press ▶ to hear it' });
    await advance(5000);
    expect(player.spoken).toHaveLength(0);
    bar.toggleReading();
    expect(player.texts()).toEqual(['A reply to hear later.']);
  });

  it('adds replies that finish during a reply to the same reading', async () => {
    const { app, snap, player } = replyBar({ readRepliesAutomatically: true });
    await advance(1000);
    app.recent.push('The first new reply.');
    await advance(2030);
    expect(snap().statusText).toBe('Reading part 1 of 1');
    app.recent.push('A second one.');
    await advance(2000);
    expect(player.prefetched).toContain('A second one.');
    player.last().done();
    expect(snap().statusText).toBe('Reading part 2 of 2');
    expect(player.last().text).toBe('A second one.');
  });

  it('says so once when the chat app cannot be read, and stops asking when turned off', async () => {
    const { bar, snap, names } = barHarness({ settings: { readClaudeReplies: true } });
    bar.start();
    await advance(4000);
    expect(snap().statusText).not.toContain('Auto-read');
    await advance(1000);
    expect(snap().statusText).toBe("Auto-read: the Claude desktop app isn't open (or can't be read).");
    bar.saveSettings({ ...bar.getSnapshot().settings, readClaudeReplies: false });
    const asked = names('claude_reply_state').length;
    await advance(5000);
    expect(names('claude_reply_state')).toHaveLength(asked);
    bar.saveSettings({ ...bar.getSnapshot().settings, readClaudeReplies: true });
    await advance(1000);
    expect(names('claude_reply_state')).toHaveLength(asked + 1);
    bar.dispose();
    await advance(5000);
    expect(names('claude_reply_state')).toHaveLength(asked + 1);
  });

  it('never asks on Linux, where the chat app cannot be read, even with the setting on', async () => {
    const { app, bar, snap, names, player } = replyBar({}, 'linux');
    await advance(1000);
    expect(snap().statusText).toBe('Ready — click into a text box, then press Talk');
    app.recent.push('A new reply.');
    bar.saveSettings({ ...snap().settings, readClaudeReplies: false });
    bar.saveSettings({ ...snap().settings, readClaudeReplies: true });
    await advance(10_000);
    expect(names('claude_reply_state')).toHaveLength(0);
    expect([snap().state, snap().statusText]).toEqual(['idle', 'Ready — click into a text box, then press Talk']);
    expect(player.spoken).toHaveLength(0);
  });

  it('does not poll while the setting is off', async () => {
    const { bar, names } = barHarness();
    bar.start();
    await advance(5000);
    expect(names('claude_reply_state')).toHaveLength(0);
  });
});

/// <reference types="node" />
import { Worker } from 'node:worker_threads';
import { deflateRawSync } from 'node:zlib';
import ts from 'typescript';
import { describe, expect, it, vi } from 'vitest';
import {
  DECODE_PIECE_BYTES,
  MAX_DOCUMENT_BYTES,
  decodeEntities,
  documentXmlToText,
  fileExtension,
  htmlToText,
  isOnlyFileUris,
  isReadableFile,
  nativeDroppedData,
  readDocxText,
  readDroppedData,
  readDroppedFile,
  readZipEntry,
  sizeText,
  type DroppedData,
  type DroppedFile,
} from './documents';
import documentsSource from './documents.ts?raw';
import textSource from './text.ts?raw';

const utf8 = new TextEncoder();

function fakeFile(name: string, content: string | Uint8Array, type = ''): DroppedFile {
  const bytes = typeof content === 'string' ? utf8.encode(content) : content;
  return {
    name,
    type,
    size: bytes.byteLength,
    arrayBuffer: async () => bytes.slice().buffer,
  };
}

function drop(files: DroppedFile[], strings: Record<string, string> = {}): DroppedData {
  return { files, getData: (format) => strings[format] ?? '' };
}

interface ZipEntry {
  name: string;
  content: Uint8Array;
  method?: number; // 0 stored, 8 deflated; other values are written as they are
  descriptor?: boolean; // sizes only after the data, as streaming writers do
  extra?: number; // bytes of extra field, in both headers
  entryComment?: string;
}

interface ZipOptions {
  prefix?: Uint8Array; // bytes before the archive
  prefixCounted?: boolean; // offsets include the prefix, as self-extracting archives have them
  comment?: Uint8Array;
  suffix?: Uint8Array; // bytes after the end record
}

// A small ZIP writer, enough to shape the archives the reader must cope with.
function buildZip(entries: ZipEntry[], options: ZipOptions = {}): Uint8Array {
  const prefix = options.prefix ?? new Uint8Array(0);
  const base = options.prefixCounted ? prefix.length : 0;
  const out: number[] = [...prefix];
  const u16 = (target: number[], value: number) => target.push(value & 0xff, (value >>> 8) & 0xff);
  const u32 = (target: number[], value: number) => {
    u16(target, value & 0xffff);
    u16(target, value >>> 16);
  };
  const directory: number[] = [];
  for (const entry of entries) {
    const method = entry.method ?? 0;
    const data = method === 8 ? new Uint8Array(deflateRawSync(entry.content)) : entry.content;
    const name = utf8.encode(entry.name);
    const extra = new Array<number>(entry.extra ?? 0).fill(0xee);
    const comment = utf8.encode(entry.entryComment ?? '');
    const localOffset = out.length - prefix.length + base;
    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, entry.descriptor ? 8 : 0);
    u16(out, method);
    u32(out, 0);
    u32(out, 0); // CRC, never checked
    u32(out, entry.descriptor ? 0 : data.length);
    u32(out, entry.descriptor ? 0 : entry.content.length);
    u16(out, name.length);
    u16(out, extra.length);
    out.push(...name, ...extra, ...data);
    if (entry.descriptor) {
      u32(out, 0x08074b50);
      u32(out, 0);
      u32(out, data.length);
      u32(out, entry.content.length);
    }
    u32(directory, 0x02014b50);
    u16(directory, 20);
    u16(directory, 20);
    u16(directory, entry.descriptor ? 8 : 0);
    u16(directory, method);
    u32(directory, 0);
    u32(directory, 0);
    u32(directory, data.length);
    u32(directory, entry.content.length);
    u16(directory, name.length);
    u16(directory, extra.length);
    u16(directory, comment.length);
    u16(directory, 0);
    u16(directory, 0);
    u32(directory, 0);
    u32(directory, localOffset);
    directory.push(...name, ...extra, ...comment);
  }
  const directoryOffset = out.length - prefix.length + base;
  out.push(...directory);
  const comment = options.comment ?? new Uint8Array(0);
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, entries.length);
  u16(out, entries.length);
  u32(out, directory.length);
  u32(out, directoryOffset);
  u16(out, comment.length);
  const result = new Uint8Array(out.length + comment.length + (options.suffix?.length ?? 0));
  result.set(out);
  result.set(comment, out.length);
  if (options.suffix) result.set(options.suffix, out.length + comment.length);
  return result;
}

const DOCUMENT_XML =
  '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
  '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' +
  '<w:p><w:r><w:t>Name</w:t><w:tab/><w:t>Value</w:t></w:r></w:p>' +
  '<w:p><w:r><w:t xml:space="preserve">Fish &amp; chips </w:t></w:r>' +
  '<w:del w:id="1"><w:r><w:delText xml:space="preserve">removed words</w:delText></w:r></w:del>' +
  '<w:r><w:t>stay.</w:t></w:r></w:p>' +
  '<w:p><w:r><w:t>Caf\u00e9</w:t></w:r></w:p>' +
  '</w:body></w:document>';
const DOCUMENT_TEXT = 'Name\tValue\nFish & chips stay.\nCaf\u00e9';

function docx(options: Partial<ZipEntry> = {}, zipOptions: ZipOptions = {}): Uint8Array {
  return buildZip(
    [
      {
        name: '[Content_Types].xml',
        content: utf8.encode('<Types/>'),
        method: 8,
        extra: 5,
        entryComment: 'types',
      },
      { name: 'word/document.xml', content: utf8.encode(DOCUMENT_XML), ...options },
      { name: 'word/styles.xml', content: utf8.encode('<w:styles/>') },
    ],
    zipOptions,
  );
}

describe('fileExtension and isReadableFile', () => {
  it.each([
    ['notes.TXT', 'txt'],
    ['archive.tar.gz', 'gz'],
    ['Report.DocX', 'docx'],
    ['README', ''],
    ['a.b-c', ''],
    ['trailing.', ''],
    ['.bashrc', 'bashrc'],
    ['', ''],
  ])('%s has extension "%s"', (name, extension) => {
    expect(fileExtension(name)).toBe(extension);
  });

  it.each([
    ['notes.txt', '', true],
    ['notes.md', 'application/octet-stream', true],
    ['subs.SRT', '', true],
    ['page.htm', '', true],
    ['letter.docx', '', true],
    ['README', 'text/plain', true],
    ['README', '', false],
    ['script.py', 'text/x-python', false],
    ['photo.png', 'image/png', false],
    ['letter.doc', 'text/plain', false],
  ])('%s of type "%s" readable: %s', (name, type, readable) => {
    expect(isReadableFile(name, type)).toBe(readable);
  });
});

describe('decodeEntities', () => {
  it.each([
    ['a&nbsp;b', 'a b'],
    ['&lt;b&gt; &quot;x&quot; &#39;y&apos;', '<b> "x" \'y\''],
    ['&#65;&#x42;&#X43;&#x1F600;', 'ABC\u{1F600}'],
    ['&amp;lt;', '&lt;'],
    ['&#38;lt;', '&lt;'],
    ['&AMP; &Lt; &eacute; &#; &#xG;', '&AMP; &Lt; &eacute; &#; &#xG;'],
    ['Tom &amp; Jerry', 'Tom & Jerry'],
  ])('%s', (input, output) => {
    expect(decodeEntities(input)).toBe(output);
  });

  it.each(['&#1114112;', '&#x110000;', '&#99999999999999999999999;'])('refuses %s', (input) => {
    expect(() => decodeEntities(input)).toThrow(RangeError);
  });
});

describe('htmlToText', () => {
  it.each([
    ['<p>One</p><p>Two &amp; three</p>', 'One\nTwo & three'],
    ['&amp;lt;', '&lt;'],
    ['<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>', 'a b\nc'],
    ['one<br>two<BR/>three<br \t/>four<br class="x">five', 'one\ntwo\nthree\nfour five'],
    ['<H1>Title</H1><UL><LI>x</LI><li>y</li></UL>', 'Title\nx\ny'],
    ['<section>a</section><article>b</article><div>c</div><h6>d</h6>', 'a\nb\nc\nd'],
    ['<p class="x">kept</p >', 'kept'],
    ['  a \t\t b  \n   c   ', 'a b\nc'],
    ['a<p></p><p></p><p></p><p></p>b', 'a\n\nb'],
    ['x <> y < z', 'x <> y < z'],
    ['&lt;script&gt;alert(1)&lt;/script&gt;', '<script>alert(1)</script>'],
    ['&eacute;t&Eacute;', '&eacute;t&Eacute;'],
  ])('%s', (html, text) => {
    expect(htmlToText(html)).toBe(text);
  });

  it('drops script, style and head content, whatever the case', () => {
    const html =
      '<html><HEAD><title>Hidden title</title></HEAD><body>' +
      '<script type="module">secret()</script>Visible<Style>p{color:red}</STYLE>' +
      '<script>one</script> and <script>two</script> text</body></html>';
    expect(htmlToText(html)).toBe('Visible and text');
  });

  it('treats a header opener as reaching to the next head closer', () => {
    expect(htmlToText('<header>Top</header>Body</head>Tail')).toBe('Tail');
    expect(htmlToText('<header>Top</header>Body')).toBe('Top Body');
    expect(htmlToText('<script>never closed')).toBe('never closed');
  });

  it('runs nothing and loads nothing that the HTML names', () => {
    const scope = globalThis as { htmlRan?: boolean };
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockRejectedValue(new Error('no fetching'));
    try {
      const text = htmlToText(
        '<img src="https://example.invalid/x.png" onerror="globalThis.htmlRan = true">' +
          '<script>globalThis.htmlRan = true</script>' +
          '<iframe src="javascript:globalThis.htmlRan = true"></iframe>' +
          '<link rel="stylesheet" href="https://example.invalid/s.css">Safe',
      );
      expect(text).toBe('Safe');
      expect(scope.htmlRan).toBeUndefined();
      expect(fetchSpy).not.toHaveBeenCalled();
      expect(document.body.innerHTML).toBe('');
    } finally {
      fetchSpy.mockRestore();
    }
  });

  it('fails on a character reference beyond Unicode', () => {
    expect(() => htmlToText('<p>&#x110000;</p>')).toThrow(RangeError);
  });
});

describe('documentXmlToText', () => {
  it.each([
    [DOCUMENT_XML, DOCUMENT_TEXT],
    ['<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t></w:r></w:p>', 'a\nb\nc'],
    ['<w:p><w:t>before</w:t><w:br w:type="page"/><w:t>after</w:t></w:p>', 'beforeafter'],
    ['<w:p/><w:p></w:p><w:p></w:p><w:p></w:p><w:p><w:t>x</w:t></w:p>', 'x'],
    ['<w:t>a</w:t></w:p></w:p></w:p></w:p><w:t>b</w:t>', 'a\n\nb'],
    ['<w:delText>gone</w:delText>kept<w:delText>also gone</w:delText>', 'kept'],
    ['<w:delText>open only', 'open only'],
    ['<w:t>&lt;tag&gt; &#x263A; &amp;amp;</w:t>', '<tag> \u263A &amp;'],
  ])('%s', (xml, text) => {
    expect(documentXmlToText(xml)).toBe(text);
  });
});

describe('readZipEntry and readDocxText', () => {
  it.each([
    ['stored', { method: 0 }],
    ['deflated', { method: 8 }],
    ['deflated with a data descriptor', { method: 8, descriptor: true }],
    ['stored with a data descriptor', { method: 0, descriptor: true }],
    ['with extra fields', { method: 8, extra: 9, entryComment: 'note' }],
  ])('reads the document text when %s', async (_, entry) => {
    expect(await readDocxText(docx(entry))).toBe(DOCUMENT_TEXT);
  });

  it('gives back the entry bytes as they were', async () => {
    const content = utf8.encode('x'.repeat(5000));
    const archive = buildZip([
      { name: 'a', content: utf8.encode('first') },
      { name: 'b', content, method: 8 },
    ]);
    const bytesOf = async (name: string) => Array.from((await readZipEntry(archive, name)) ?? []);
    expect(await bytesOf('b')).toEqual(Array.from(content));
    expect(await bytesOf('a')).toEqual(Array.from(utf8.encode('first')));
    expect(await readZipEntry(archive, 'A')).toBeNull();
  });

  it('reads behind a longest comment, and past junk counted in the offsets', async () => {
    const comment = new Uint8Array(0xffff).fill(0x50); // "P", a near miss for every signature
    expect(await readDocxText(docx({ method: 8 }, { comment }))).toBe(DOCUMENT_TEXT);
    const prefix = utf8.encode('#!/bin/sh\nexit 0\n' + 'PK\u0005\u0006'.repeat(4));
    expect(await readDocxText(docx({ method: 8 }, { prefix, prefixCounted: true }))).toBe(
      DOCUMENT_TEXT,
    );
  });

  it.each([
    [
      'an end record too far from the end',
      docx({ method: 8 }, { comment: new Uint8Array(0xffff), suffix: new Uint8Array(1) }),
    ],
    [
      'junk before an archive whose offsets leave it out',
      docx({ method: 8 }, { prefix: utf8.encode('junk') }),
    ],
    ['no document entry', buildZip([{ name: 'word/styles.xml', content: utf8.encode('<x/>') }])],
    ['an unsupported method', docx({ method: 12 })],
    ['an empty file', new Uint8Array(0)],
    ['a file of zeros', new Uint8Array(100)],
    ['plain text', utf8.encode('not an archive at all, just some words')],
  ])('gives none for %s', async (_, bytes) => {
    expect(await readDocxText(bytes)).toBeNull();
  });

  it('gives none for every truncation of an archive', async () => {
    const archive = docx({ method: 8 });
    for (let length = 0; length < archive.length; length += 7) {
      expect(await readDocxText(archive.subarray(0, length))).toBeNull();
    }
  });

  it('gives none when the deflated data is corrupt or cut short', async () => {
    const archive = docx({ method: 8 });
    const start = findEntryData(archive);
    const corrupt = archive.slice();
    corrupt.fill(0xff, start, start + 4);
    expect(await readDocxText(corrupt)).toBeNull();
    // A directory that claims too short a size leaves the stream unfinished.
    const short = archive.slice();
    const directory = findDirectoryEntry(short, 'word/document.xml');
    const view = new DataView(short.buffer);
    view.setUint32(directory + 20, view.getUint32(directory + 20, true) - 10, true);
    expect(await readDocxText(short)).toBeNull();
  });

  it('reads an entry that inflates to the cap, and not one byte more', async () => {
    const content = utf8.encode('<w:t>' + 'a'.repeat(995) + '</w:t>');
    const archive = buildZip([{ name: 'word/document.xml', content, method: 8 }]);
    expect(await readDocxText(archive, content.length)).toBe('a'.repeat(995));
    expect(await readDocxText(archive, content.length - 1)).toBeNull();
  });

  it('stops inflating a bomb at the size cap', async () => {
    const bomb = new Uint8Array(MAX_DOCUMENT_BYTES + 1024 * 1024);
    const archive = buildZip([{ name: 'word/document.xml', content: bomb, method: 8 }]);
    expect(archive.length).toBeLessThan(100_000);
    expect(await readDocxText(archive)).toBeNull();
  });
});

function findDirectoryEntry(archive: Uint8Array, name: string): number {
  const view = new DataView(archive.buffer, archive.byteOffset, archive.byteLength);
  const wanted = utf8.encode(name);
  for (let at = 0; at + 46 <= archive.length; at += 1) {
    if (view.getUint32(at, true) !== 0x02014b50) continue;
    const nameLength = view.getUint16(at + 28, true);
    const found = archive.subarray(at + 46, at + 46 + nameLength);
    if (found.length === wanted.length && found.every((b, i) => b === wanted[i])) return at;
  }
  throw new Error(`no directory entry ${name}`);
}

function findEntryData(archive: Uint8Array): number {
  const view = new DataView(archive.buffer, archive.byteOffset, archive.byteLength);
  const local = view.getUint32(findDirectoryEntry(archive, 'word/document.xml') + 42, true);
  return local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
}

// Markdown files are plain text: read as written, marks and all.
const MARKDOWN = '# Title\n\n**bold** and _slanted_ [a link](https://x.invalid)\n';

describe('readDroppedFile', () => {
  it.each([
    ['notes.txt', '\uFEFFHello\r\n', '', 'Hello\r\n'],
    ['notes.md', MARKDOWN, '', MARKDOWN],
    ['list.markdown', '- one\n- two', '', '- one\n- two'],
    ['README', 'plain', 'text/plain', 'plain'],
    ['page.HTML', '<h1>Head</h1><p>Body &amp; soul</p>', '', 'Head\nBody & soul'],
    ['empty.txt', '', '', ''],
  ])('%s reads as its text', async (name, content, type, text) => {
    expect(await readDroppedFile(fakeFile(name, content, type))).toBe(text);
  });

  it('turns broken UTF-8 into replacement characters', async () => {
    const file = fakeFile('bytes.txt', new Uint8Array([0x61, 0xff, 0x62, 0xc3]));
    expect(await readDroppedFile(file)).toBe('a\uFFFDb\uFFFD');
  });

  it('reads a text of several pieces as a whole, giving way between them', async () => {
    // A mark at the start, characters cut at each piece's edge, a broken sequence at the end.
    const piece = DECODE_PIECE_BYTES;
    const text = `\uFEFF${'a'.repeat(piece - 4)}€😀${'b'.repeat(piece - 2)}é${'c'.repeat(piece)}`;
    const bytes = new Uint8Array([...utf8.encode(text), 0xe2, 0x82]);
    expect(bytes.length).toBeGreaterThan(3 * piece);
    let turns = 0;
    const counting = setInterval(() => turns++, 0);
    try {
      const read = await readDroppedFile(fakeFile('long.txt', bytes));
      expect(read).toBe(`${text.slice(1)}\uFFFD`);
    } finally {
      clearInterval(counting);
    }
    expect(turns).toBeGreaterThan(0);
  });

  it('reads a Word document', async () => {
    expect(await readDroppedFile(fakeFile('letter.docx', docx({ method: 8 })))).toBe(DOCUMENT_TEXT);
  });

  it.each([
    ['script.py', 'text/x-python'],
    ['photo.png', 'image/png'],
    ['README', ''],
  ])('does not open %s', async (name, type) => {
    const arrayBuffer = vi.fn(async () => new ArrayBuffer(1));
    expect(await readDroppedFile({ name, type, size: 1, arrayBuffer })).toBeNull();
    expect(arrayBuffer).not.toHaveBeenCalled();
  });

  it.each(['huge.txt', 'huge.docx', 'huge.html'])('never opens %s over the cap', async (name) => {
    const arrayBuffer = vi.fn(async () => new ArrayBuffer(1));
    const file = { name, type: 'text/plain', size: MAX_DOCUMENT_BYTES + 1, arrayBuffer };
    expect(await readDroppedFile(file)).toBeNull();
    expect(arrayBuffer).not.toHaveBeenCalled();
  });
});

describe('readDroppedData', () => {
  const cantRead = (names: string) =>
    `Can't read ${names} aloud \u2014 drop text, or a .txt, .md, .html or .docx file.`;

  it.each([
    [
      'a readable file beside an unreadable one',
      [fakeFile('notes.txt', '  Buy milk.  '), fakeFile('photo.png', 'x', 'image/png')],
      { kind: 'text', text: 'Buy milk.', label: 'Reading notes.txt (skipped photo.png)' },
    ],
    [
      'only an unreadable file',
      [fakeFile('photo.png', 'x', 'image/png')],
      { kind: 'error', text: cantRead('photo.png') },
    ],
    [
      'an empty file and an unreadable one',
      [fakeFile('notes.txt', ' \n '), fakeFile('script.py', 'print()', 'text/x-python')],
      { kind: 'error', text: cantRead('notes.txt, script.py') },
    ],
    [
      'two readable files',
      [fakeFile('a.txt', 'First paragraph.\n'), fakeFile('b.md', '\nSecond paragraph.')],
      { kind: 'text', text: 'First paragraph.\n\nSecond paragraph.', label: 'Reading a.txt, b.md' },
    ],
    [
      'a Word document and a broken one',
      [fakeFile('good.docx', docx({ method: 0 })), fakeFile('bad.docx', utf8.encode('PK junk'))],
      { kind: 'text', text: DOCUMENT_TEXT, label: 'Reading good.docx (skipped bad.docx)' },
    ],
    [
      'a file that fails to load and one with an out-of-range reference',
      [
        { name: 'gone.txt', type: '', size: 1, arrayBuffer: () => Promise.reject(new Error('no')) },
        fakeFile('bad.html', '<p>&#x110000;</p>'),
      ],
      { kind: 'error', text: cantRead('gone.txt, bad.html') },
    ],
  ])('%s', async (_, files, result) => {
    expect(await readDroppedData(drop(files, { 'text/plain': 'ignored' }))).toEqual(result);
  });

  // Over the limit by size alone: never opened, whatever its kind.
  const huge = (name: string, type = 'text/plain'): DroppedFile => ({
    name,
    type,
    size: MAX_DOCUMENT_BYTES + 1,
    arrayBuffer: () => Promise.reject(new Error('a file over the limit is never opened')),
  });
  const tooLarge = (names: string, verb = 'is') =>
    `${names} ${verb} too large to read aloud (the limit is 32 MB).`;

  it.each([
    ['a .txt too large to read', [huge('huge.txt')], { kind: 'error', text: tooLarge('huge.txt') }],
    [
      'two files too large',
      [huge('a.txt'), huge('b.docx', '')],
      { kind: 'error', text: tooLarge('a.txt, b.docx', 'are') },
    ],
    [
      'a file too large beside one of an unknown kind',
      [huge('huge.txt'), fakeFile('photo.png', 'x', 'image/png')],
      { kind: 'error', text: `${cantRead('photo.png')} ${tooLarge('huge.txt')}` },
    ],
    [
      'a file too large of an unknown kind beside an empty one',
      [fakeFile('empty.md', ''), huge('movie.mkv', 'video/x-matroska')],
      { kind: 'error', text: `${cantRead('empty.md')} ${tooLarge('movie.mkv')}` },
    ],
    [
      'a file too large beside one that is read',
      [huge('huge.txt'), fakeFile('notes.md', 'Buy milk.'), fakeFile('photo.png', 'x', 'image/png')],
      { kind: 'text', text: 'Buy milk.', label: 'Reading notes.md (skipped huge.txt, photo.png)' },
    ],
  ])('refuses by size: %s', async (_, files, result) => {
    expect(await readDroppedData(drop(files))).toEqual(result);
  });

  it.each([
    [MAX_DOCUMENT_BYTES, '32 MB'],
    [2 * 1024, '2 KB'],
    [1000, '1000 bytes'],
  ])('names a limit of %d bytes as %s', async (limit, text) => {
    const big: DroppedFile = { ...huge('big.txt'), size: limit + 1 };
    expect(await readDroppedData(drop([big]), limit)).toEqual({
      kind: 'error',
      text: `big.txt is too large to read aloud (the limit is ${text}).`,
    });
    expect(sizeText(limit)).toBe(text);
  });

  it('leaves out of the read names every file named like a skipped one', async () => {
    const files = [fakeFile('x.txt', 'one'), fakeFile('x.txt', ''), fakeFile('y.txt', 'two')];
    expect(await readDroppedData(drop(files))).toEqual({
      kind: 'text',
      text: 'one\n\ntwo',
      label: 'Reading y.txt (skipped x.txt)',
    });
  });

  it.each([
    [{ 'text/plain': '  Plain words ', 'text/html': '<p>Html words</p>' }, '  Plain words '],
    [{ 'text/plain': '', 'text/html': '<p>Html &amp; words</p>' }, 'Html & words'],
  ])('reads dropped text %j', async (strings, text) => {
    expect(await readDroppedData(drop([], strings))).toEqual({
      kind: 'text',
      text,
      label: 'Reading the text you dropped in',
    });
  });

  it.each([
    [{}],
    [{ 'text/plain': ' \n\u00A0' }],
    [{ 'text/html': '<script>only()</script>' }],
    [{ 'text/html': '<p>&#1114112;</p>' }],
  ])('does nothing for %j', async (strings) => {
    expect(await readDroppedData(drop([], strings))).toEqual({ kind: 'none' });
  });

  it.each([
    [{ 'text/plain': 'file:///home/me/notes.md' }],
    [{ 'text/plain': 'file:///home/me/a.txt\r\nfile:///home/me/b%20c.docx\r\n', 'text/html': '<a>a.txt</a>' }],
    [{ 'text/plain': '', 'text/uri-list': '# dragged\r\nfile:///a.txt\r\n\r\n', 'text/html': '<p>a.txt</p>' }],
    [{ 'text/html': '<a href="file:///tmp/a.docx">file:///tmp/a.docx</a>' }],
  ])('never reads the addresses of files dropped without them: %j', async (strings) => {
    expect(await readDroppedData(drop([], strings))).toEqual({ kind: 'none' });
  });

  it.each([
    ['file:///home/me/notes.md\nand some words'],
    ['See file:///home/me/notes.md'],
    ['https://example.com/notes.md'],
  ])('reads text that is more than file addresses: %j', async (plain) => {
    expect(await readDroppedData(drop([], { 'text/plain': plain }))).toMatchObject({ kind: 'text', text: plain });
  });
});

describe('isOnlyFileUris', () => {
  it.each([
    ['file:///tmp/a.txt', true],
    ['FILE:///tmp/a.txt', true],
    ['file://host/share/a.txt\r\nfile:///b.md\r\n', true],
    ['# from the file manager\n\n  file:///a.txt  \n', true],
    ['file:/a.txt', true],
    ['', false],
    ['\n# only a comment\n', false],
    ['file: the report is due', false],
    ['file:///a.txt\nhttps://example.com/', false],
    ['notes about file:///a.txt', false],
  ])('%j: %s', (text, only) => {
    expect(isOnlyFileUris(text)).toBe(only);
  });
});

describe('nativeDroppedData', () => {
  const base64 = (text: string) => Buffer.from(text).toString('base64');

  it('gives each file the window read in order, with its bytes, and refused ones as skipped', async () => {
    const data = nativeDroppedData([
      { name: 'notes.md', type: 'text/markdown', size: 7, refused: false, bytes: base64('# Hi\n\u00e9') },
      { name: 'huge.txt', type: 'text/plain', size: 40 * 1024 * 1024, refused: true, bytes: '' },
      { name: 'folder', type: '', size: 0, refused: true, bytes: '' },
    ]);
    const files = Array.from(data.files);
    expect(files.map(({ name, type, size }) => ({ name, type, size }))).toEqual([
      { name: 'notes.md', type: 'text/markdown', size: 7 },
      { name: 'huge.txt', type: 'text/plain', size: 40 * 1024 * 1024 },
      { name: 'folder', type: '', size: 0 },
    ]);
    expect(new TextDecoder().decode(await files[0].arrayBuffer())).toBe('# Hi\n\u00e9');
    expect(data.getData('text/plain')).toBe('');
    expect(await readDroppedData(data)).toEqual({
      kind: 'text',
      text: '# Hi\n\u00e9',
      label: 'Reading notes.md (skipped huge.txt, folder)',
    });
  });

  it.each([
    [
      'a refused file over the limit as too large',
      [{ name: 'huge.txt', type: 'text/plain', size: MAX_DOCUMENT_BYTES + 1, refused: true, bytes: '' }],
      'huge.txt is too large to read aloud (the limit is 32 MB).',
    ],
    [
      'a refused folder and an unreadable small file as unreadable',
      [
        { name: 'folder', type: '', size: 4096, refused: true, bytes: '' },
        { name: 'locked.txt', type: 'text/plain', size: 12, refused: true, bytes: '' },
        { name: 'huge.md', type: '', size: MAX_DOCUMENT_BYTES * 2, refused: true, bytes: '' },
      ],
      "Can't read folder, locked.txt aloud \u2014 drop text, or a .txt, .md, .html or .docx file. " +
        'huge.md is too large to read aloud (the limit is 32 MB).',
    ],
  ])('names %s', async (_, entries, text) => {
    expect(await readDroppedData(nativeDroppedData(entries))).toEqual({ kind: 'error', text });
  });

  it('reads a Word document the window read', async () => {
    const bytes = Buffer.from(docx({ method: 8 })).toString('base64');
    const data = nativeDroppedData([{ name: 'a.docx', type: '', size: 1, refused: false, bytes }]);
    expect(await readDroppedData(data)).toEqual({ kind: 'text', text: DOCUMENT_TEXT, label: 'Reading a.docx' });
  });
});

// Hostile shapes at one megabyte each. They run in a worker that is stopped at a deadline, so a
// scan that went quadratic fails the test instead of hanging the run.
describe('scanning large hostile input', () => {
  const MB = 1 << 20;
  const cases: [string, string][] = [
    ['htmlToText', '<'.repeat(MB)],
    ['htmlToText', '<a'.repeat(MB / 2)],
    ['htmlToText', '<script'.repeat(MB / 7)],
    ['htmlToText', '<HEAD<style x'.repeat(MB / 13)],
    ['htmlToText', '<br' + ' '.repeat(MB)],
    ['htmlToText', '&#' + '9'.repeat(MB)],
    ['htmlToText', 'a' + ' '.repeat(MB) + 'b'],
    ['htmlToText', ' \n'.repeat(MB / 2) + 'x'],
    ['htmlToText', '<p>text</p>\n'.repeat(MB / 12)],
    ['documentXmlToText', '<w:delText'.repeat(MB / 10)],
    ['documentXmlToText', '<w:delText>'.repeat(MB / 11)],
    ['documentXmlToText', '<w:p><w:r><w:t>word</w:t></w:r></w:p>'.repeat(MB / 37)],
    ['documentXmlToText', '\n'.repeat(MB)],
    ['decodeEntities', '&#x'.repeat(MB / 3)],
    ['fileExtension', 'a.'.repeat(MB / 2) + '-'],
  ];

  it('finishes every case', async () => {
    const transpile = (source: string) =>
      ts.transpileModule(source, {
        compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
      }).outputText;
    const code = transpile(documentsSource);
    const text = transpile(textSource);
    const worker = new Worker(
      `const { parentPort, workerData } = require('node:worker_threads');
       const load = (source, imports) => {
         const mod = { exports: {} };
         new Function('exports', 'module', 'require', source)(mod.exports, mod, (name) => imports[name]);
         return mod.exports;
       };
       const exported = load(workerData.code, { './text': load(workerData.text, {}) });
       const lengths = workerData.cases.map(([name, input]) => exported[name](input).length);
       parentPort.postMessage(lengths);`,
      { eval: true, workerData: { code, text, cases } },
    );
    try {
      const lengths = await new Promise<number[]>((resolve, reject) => {
        const deadline = setTimeout(() => reject(new Error('scanning did not finish')), 60_000);
        worker.once('message', (value: number[]) => {
          clearTimeout(deadline);
          resolve(value);
        });
        worker.once('error', (error) => {
          clearTimeout(deadline);
          reject(error);
        });
      });
      expect(lengths).toHaveLength(cases.length);
    } finally {
      await worker.terminate();
    }
  }, 70_000);
});

// Readers for text and files dropped on the bar: plain text, HTML and Word documents.
//
// Everything here works on strings and bytes only. HTML is never parsed into a document, so no
// script in it can run and nothing it points at is fetched. Every scan moves forward through its
// input (no backtracking regular expressions over untrusted text), so hostile files cost linear
// time.

import { isBlank, trimText } from './text';

/** Files larger than this, and Word documents whose text would inflate beyond it, are refused. */
export const MAX_DOCUMENT_BYTES = 32 * 1024 * 1024;

/** The parts of a dropped `File` that the readers use. */
export interface DroppedFile {
  readonly name: string;
  readonly type: string;
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** The parts of a drop's `DataTransfer` that the readers use. */
export interface DroppedData {
  readonly files: ArrayLike<DroppedFile>;
  getData(format: string): string;
}

export type DropResult =
  | { readonly kind: 'text'; readonly text: string; readonly label: string }
  | { readonly kind: 'error'; readonly text: string }
  | { readonly kind: 'none' };

const PLAIN_TEXT_EXTENSIONS: ReadonlySet<string> = new Set([
  'txt',
  'md',
  'markdown',
  'csv',
  'tsv',
  'log',
  'json',
  'xml',
  'yaml',
  'yml',
  'ini',
  'srt',
]);
const HTML_EXTENSIONS: ReadonlySet<string> = new Set(['html', 'htm']);
const DOCX_EXTENSION = 'docx';

const DROPPED_TEXT_LABEL = 'Reading the text you dropped in';

function cantReadText(skipped: string): string {
  return `Can't read ${skipped} aloud \u2014 drop text, or a .txt, .md, .html or .docx file.`;
}

/** A byte count as the refusal names it: in MB when it is whole megabytes. */
export function sizeText(bytes: number): string {
  const MB = 1024 * 1024;
  if (bytes >= MB && bytes % MB === 0) return `${bytes / MB} MB`;
  if (bytes >= 1024 && bytes % 1024 === 0) return `${bytes / 1024} KB`;
  return `${bytes} bytes`;
}

function tooLargeText(names: readonly string[], maxBytes: number): string {
  const verb = names.length === 1 ? 'is' : 'are';
  return `${names.join(', ')} ${verb} too large to read aloud (the limit is ${sizeText(maxBytes)}).`;
}

function isAsciiAlphanumeric(code: number): boolean {
  return (
    (code >= 0x30 && code <= 0x39) ||
    (code >= 0x41 && code <= 0x5a) ||
    (code >= 0x61 && code <= 0x7a)
  );
}

/** The lower-cased ASCII letters and digits that end the name after a ".", or "" without them. */
export function fileExtension(name: string): string {
  let start = name.length;
  while (start > 0 && isAsciiAlphanumeric(name.charCodeAt(start - 1))) start -= 1;
  if (start === name.length || start === 0 || name[start - 1] !== '.') return '';
  return name.slice(start).toLowerCase();
}

/** Whether a dropped file is read at all: by its extension, or by a text type when it has none. */
export function isReadableFile(name: string, type = ''): boolean {
  const extension = fileExtension(name);
  if (extension === '') return type.startsWith('text/');
  return (
    PLAIN_TEXT_EXTENSIONS.has(extension) ||
    HTML_EXTENSIONS.has(extension) ||
    extension === DOCX_EXTENSION
  );
}

/** UTF-8 as a file's text: a leading byte-order mark goes, broken sequences become U+FFFD. */
function decodeUtf8(bytes: Uint8Array): string {
  return new TextDecoder('utf-8').decode(bytes);
}

/** Bytes of a large text decoded at a time: the page answers between the pieces. */
export const DECODE_PIECE_BYTES = 1 << 20;

const giveWay = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * decodeUtf8 for a text of many megabytes, a piece at a time, giving way between pieces and
 * around the copy that joins them.
 */
async function decodeUtf8InPieces(bytes: Uint8Array): Promise<string> {
  if (bytes.byteLength <= DECODE_PIECE_BYTES) return decodeUtf8(bytes);
  // Streaming keeps a character cut at a piece's end whole, and the mark only at the start goes.
  const decoder = new TextDecoder('utf-8');
  const parts: string[] = [];
  for (let at = 0; at < bytes.byteLength; at += DECODE_PIECE_BYTES) {
    parts.push(decoder.decode(bytes.subarray(at, at + DECODE_PIECE_BYTES), { stream: true }));
    await giveWay();
  }
  parts.push(decoder.decode());
  const text = parts.join('');
  await giveWay();
  return text;
}

function withoutLeadingBom(text: string): string {
  return text.startsWith('\uFEFF') ? text.slice(1) : text;
}

// indexOf for scans that only move forward: remembers the last hit so that many openers sharing
// one far-away closer do not each search the text again.
function forwardFinder(find: (from: number) => number): (from: number) => number {
  let found = -2;
  let searchedFrom = -1;
  return (from: number): number => {
    if (found === -1 && from >= searchedFrom) return -1;
    if (found >= from && from >= searchedFrom) return found;
    searchedFrom = from;
    found = find(from);
    return found;
  };
}

// Case-insensitive for ASCII letters; `lowerNeedle` is lower-case ASCII.
function startsWithIgnoringCase(text: string, at: number, lowerNeedle: string): boolean {
  if (at + lowerNeedle.length > text.length) return false;
  for (let k = 0; k < lowerNeedle.length; k += 1) {
    let code = text.charCodeAt(at + k);
    if (code >= 0x41 && code <= 0x5a) code += 0x20;
    if (code !== lowerNeedle.charCodeAt(k)) return false;
  }
  return true;
}

function indexOfIgnoringCase(text: string, lowerNeedle: string, from: number): number {
  const first = lowerNeedle.charCodeAt(0);
  const firstUpper = first >= 0x61 && first <= 0x7a ? first - 0x20 : first;
  for (let at = from; at + lowerNeedle.length <= text.length; at += 1) {
    const code = text.charCodeAt(at);
    if ((code === first || code === firstUpper) && startsWithIgnoringCase(text, at, lowerNeedle)) {
      return at;
    }
  }
  return -1;
}

// Replaces every tag — "<", one or more characters other than ">", then ">" — by `replacement`.
function replaceTags(text: string, replacement: string): string {
  const parts: string[] = [];
  const nextClose = forwardFinder((from) => text.indexOf('>', from));
  let last = 0;
  let open = text.indexOf('<');
  while (open !== -1) {
    const close = nextClose(open + 1);
    if (close === -1) break;
    if (close === open + 1) {
      open = text.indexOf('<', open + 1);
      continue;
    }
    parts.push(text.slice(last, open), replacement);
    last = close + 1;
    open = text.indexOf('<', last);
  }
  parts.push(text.slice(last));
  return parts.join('');
}

function collapseLineFeedRuns(text: string): string {
  return text.replace(/\n{3,}/g, '\n\n');
}

function codePointText(digits: string, radix: number): string {
  const value = parseInt(digits, radix);
  if (!(value <= 0x10ffff)) throw new RangeError(`Character reference out of range: ${digits}`);
  return String.fromCodePoint(value);
}

/**
 * Decodes the few character references that documents and dropped HTML use. Named references
 * count in lower case only, and "&amp;" goes last so that "&amp;lt;" stays "&lt;". Throws a
 * RangeError for a numeric reference beyond U+10FFFF.
 */
export function decodeEntities(text: string): string {
  return text
    .replaceAll('&nbsp;', ' ')
    .replaceAll('&lt;', '<')
    .replaceAll('&gt;', '>')
    .replaceAll('&quot;', '"')
    .replaceAll('&#39;', "'")
    .replaceAll('&apos;', "'")
    .replace(/&#(\d+);/g, (_, digits: string) => codePointText(digits, 10))
    .replace(/&#[xX]([0-9a-fA-F]+);/g, (_, digits: string) => codePointText(digits, 16))
    .replaceAll('&amp;', '&');
}

const HIDDEN_HTML_WORDS = ['script', 'style', 'head'] as const;

// Drops script, style and head elements with their content. The opener may run on into a longer
// word ("<header"); the element then lasts to the nearest closer of the short word.
function removeHiddenHtml(html: string): string {
  const closers = new Map(
    HIDDEN_HTML_WORDS.map((word) => {
      const closer = `</${word}>`;
      return [word, forwardFinder((from) => indexOfIgnoringCase(html, closer, from))];
    }),
  );
  const parts: string[] = [];
  let last = 0;
  let open = html.indexOf('<');
  while (open !== -1) {
    let next = open + 1;
    const word = HIDDEN_HTML_WORDS.find((w) => startsWithIgnoringCase(html, open + 1, w));
    if (word !== undefined) {
      const close = closers.get(word)!(open + 1 + word.length);
      if (close !== -1) {
        parts.push(html.slice(last, open), ' ');
        last = close + word.length + 3;
        next = last;
      }
    }
    open = html.indexOf('<', next);
  }
  parts.push(html.slice(last));
  return parts.join('');
}

// Spaces (U+0020 only) go from both sides of every line feed.
function trimSpacesAroundLineFeeds(text: string): string {
  const lines = text.split('\n');
  return lines
    .map((line, index) => {
      let start = 0;
      let end = line.length;
      if (index > 0) while (start < end && line.charCodeAt(start) === 0x20) start += 1;
      if (index < lines.length - 1) {
        while (end > start && line.charCodeAt(end - 1) === 0x20) end -= 1;
      }
      return line.slice(start, end);
    })
    .join('\n');
}

/** Plain text of an HTML page or fragment. Throws a RangeError for a reference beyond Unicode. */
export function htmlToText(html: string): string {
  let text = removeHiddenHtml(html);
  text = text.replace(/<br\s*\/?>/gi, '\n');
  text = text.replace(/<\/(?:p|div|li|h[1-6]|tr|section|article)>/gi, '\n');
  text = replaceTags(text, ' ');
  text = decodeEntities(text);
  text = text.replace(/[ \t]+/g, ' ');
  text = trimSpacesAroundLineFeeds(text);
  text = collapseLineFeedRuns(text);
  return trimText(text);
}

// Drops tracked deletions: "<w:delText" to the next ">", then through the nearest "</w:delText>".
function removeDeletedText(xml: string): string {
  const opener = '<w:delText';
  const closer = '</w:delText>';
  const nextGreater = forwardFinder((from) => xml.indexOf('>', from));
  const nextCloser = forwardFinder((from) => xml.indexOf(closer, from));
  const parts: string[] = [];
  let last = 0;
  let open = xml.indexOf(opener);
  while (open !== -1) {
    const tagEnd = nextGreater(open + opener.length);
    if (tagEnd === -1) break;
    const close = nextCloser(tagEnd + 1);
    if (close === -1) break;
    parts.push(xml.slice(last, open));
    last = close + closer.length;
    open = xml.indexOf(opener, last);
  }
  parts.push(xml.slice(last));
  return parts.join('');
}

/** Plain text of a Word document's word/document.xml; tabs, breaks and paragraphs as TAB and LF. */
export function documentXmlToText(xml: string): string {
  let text = xml.replaceAll('<w:tab/>', '\t');
  text = text.replaceAll('<w:br/>', '\n').replaceAll('<w:cr/>', '\n');
  text = text.replaceAll('</w:p>', '\n');
  text = removeDeletedText(text);
  text = replaceTags(text, '');
  text = decodeEntities(text);
  text = collapseLineFeedRuns(text);
  return trimText(text);
}

const END_OF_DIRECTORY_SIGNATURE = 0x06054b50;
const DIRECTORY_ENTRY_SIGNATURE = 0x02014b50;
const END_OF_DIRECTORY_SIZE = 22;
const MAX_ARCHIVE_COMMENT = 0xffff;
const DIRECTORY_ENTRY_SIZE = 46;
const LOCAL_HEADER_SIZE = 30;
const METHOD_STORED = 0;
const METHOD_DEFLATE = 8;

// Raw deflate through the web view's own decompressor, stopped as soon as the output passes
// `limit` so that a tiny archive cannot expand into all of memory.
async function inflateRaw(data: Uint8Array, limit: number): Promise<Uint8Array | null> {
  const stream = new DecompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  // Failures of the input side show up on the output side too.
  writer
    .write(data as Uint8Array<ArrayBuffer>)
    .then(() => writer.close())
    .catch(() => undefined);
  const chunks: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > limit) {
        await reader.cancel().catch(() => undefined);
        return null;
      }
      chunks.push(value);
    }
  } catch {
    return null;
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.byteLength;
  }
  return out;
}

/**
 * The bytes of one entry of a ZIP archive, found through the central directory; stored and
 * deflated entries only. None when the archive has no such entry or cannot be read, and when a
 * deflated entry would inflate beyond `maxInflated` bytes.
 */
export async function readZipEntry(
  bytes: Uint8Array,
  name: string,
  maxInflated = MAX_DOCUMENT_BYTES,
): Promise<Uint8Array | null> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const size = bytes.byteLength;
  const u16 = (at: number): number | null =>
    at >= 0 && at + 2 <= size ? view.getUint16(at, true) : null;
  const u32 = (at: number): number | null =>
    at >= 0 && at + 4 <= size ? view.getUint32(at, true) : null;

  let end = -1;
  const lowest = Math.max(0, size - END_OF_DIRECTORY_SIZE - MAX_ARCHIVE_COMMENT);
  for (let at = size - END_OF_DIRECTORY_SIZE; at >= lowest; at -= 1) {
    if (view.getUint32(at, true) === END_OF_DIRECTORY_SIGNATURE) {
      end = at;
      break;
    }
  }
  if (end < 0) return null;

  const entries = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const utf8 = new TextDecoder('utf-8');
  for (let index = 0; index < entries && u32(at) === DIRECTORY_ENTRY_SIGNATURE; index += 1) {
    const method = u16(at + 10);
    const compressedSize = u32(at + 20);
    const nameLength = u16(at + 28);
    const extraLength = u16(at + 30);
    const commentLength = u16(at + 32);
    const localHeader = u32(at + 42);
    if (
      method === null ||
      compressedSize === null ||
      nameLength === null ||
      extraLength === null ||
      commentLength === null ||
      localHeader === null ||
      at + DIRECTORY_ENTRY_SIZE + nameLength > size
    ) {
      return null;
    }
    const nameStart = at + DIRECTORY_ENTRY_SIZE;
    if (utf8.decode(bytes.subarray(nameStart, nameStart + nameLength)) === name) {
      const localNameLength = u16(localHeader + 26);
      const localExtraLength = u16(localHeader + 28);
      if (localNameLength === null || localExtraLength === null) return null;
      const dataStart = localHeader + LOCAL_HEADER_SIZE + localNameLength + localExtraLength;
      if (dataStart > size) return null;
      const data = bytes.subarray(dataStart, Math.min(size, dataStart + compressedSize));
      if (method === METHOD_STORED) return data;
      if (method === METHOD_DEFLATE) return inflateRaw(data, maxInflated);
      return null;
    }
    at += DIRECTORY_ENTRY_SIZE + nameLength + extraLength + commentLength;
  }
  return null;
}

/** The text of a Word (.docx) document, or none when its archive or body cannot be read. */
export async function readDocxText(
  bytes: Uint8Array,
  maxInflated = MAX_DOCUMENT_BYTES,
): Promise<string | null> {
  const entry = await readZipEntry(bytes, 'word/document.xml', maxInflated);
  if (entry === null) return null;
  return documentXmlToText(decodeUtf8(entry));
}

/**
 * The text of one dropped file by its extension (or, without one, a text type), or none when it
 * is not read. Files over `maxBytes` are never opened.
 */
export async function readDroppedFile(
  file: DroppedFile,
  maxBytes = MAX_DOCUMENT_BYTES,
): Promise<string | null> {
  if (file.size > maxBytes) return null;
  const extension = fileExtension(file.name);
  const readable =
    extension === DOCX_EXTENSION ||
    HTML_EXTENSIONS.has(extension) ||
    isReadableFile(file.name, file.type);
  if (!readable) return null;
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.byteLength > maxBytes) return null;
  if (extension === DOCX_EXTENSION) return readDocxText(bytes, maxBytes);
  if (HTML_EXTENSIONS.has(extension)) return htmlToText(decodeUtf8(bytes));
  return withoutLeadingBom(await decodeUtf8InPieces(bytes));
}

/**
 * What a drop amounts to: the text to read with its status label, an explanation of why nothing
 * could be read, or nothing at all. Files are read one after another, in the drop's order.
 */
export async function readDroppedData(
  data: DroppedData,
  maxBytes = MAX_DOCUMENT_BYTES,
): Promise<DropResult> {
  const files = Array.from(data.files);
  if (files.length > 0) {
    const texts: string[] = [];
    const skipped: string[] = [];
    // Among the skipped: those refused for their size alone, which the error names apart.
    const tooLarge = new Set<string>();
    for (const file of files) {
      let text: string | null = null;
      try {
        text = await readDroppedFile(file, maxBytes);
      } catch {
        text = null;
      }
      if (text !== null && !isBlank(text)) texts.push(trimText(text));
      else {
        skipped.push(file.name);
        if (file.size > maxBytes) tooLarge.add(file.name);
      }
    }
    const skippedList = skipped.join(', ');
    if (texts.length === 0) {
      const large = skipped.filter((name) => tooLarge.has(name));
      const unknown = skipped.filter((name) => !tooLarge.has(name));
      const sentences: string[] = [];
      if (unknown.length > 0) sentences.push(cantReadText(unknown.join(', ')));
      if (large.length > 0) sentences.push(tooLargeText(large, maxBytes));
      return { kind: 'error', text: sentences.join(' ') };
    }
    const skippedNames = new Set(skipped);
    const read = files.map((file) => file.name).filter((name) => !skippedNames.has(name));
    const label =
      `Reading ${read.join(', ')}` + (skipped.length > 0 ? ` (skipped ${skippedList})` : '');
    return { kind: 'text', text: texts.join('\n\n'), label };
  }

  let text = data.getData('text/plain');
  if (text === '') {
    if (isOnlyFileUris(data.getData('text/uri-list') ?? '')) return { kind: 'none' };
    try {
      text = htmlToText(data.getData('text/html') ?? '');
    } catch {
      return { kind: 'none' };
    }
  }
  // A file dropped without its contents arrives as its address (as text, or as a link): that is
  // never read aloud. The window hands such files over on its own (see `nativeDroppedData`).
  if (isBlank(text) || isOnlyFileUris(text)) return { kind: 'none' };
  return { kind: 'text', text, label: DROPPED_TEXT_LABEL };
}

/**
 * Whether a text is nothing but file URIs ("file:/..."), one a line, as a text/uri-list holds
 * them: blank lines and `#` comment lines are allowed, and at least one URI must be there.
 */
export function isOnlyFileUris(text: string): boolean {
  let uris = 0;
  for (const rawLine of text.split('\n')) {
    const line = trimText(rawLine);
    if (line === '' || line.startsWith('#')) continue;
    if (!startsWithIgnoringCase(line, 0, 'file:/')) return false;
    uris += 1;
  }
  return uris > 0;
}

/** One file that the window read itself, as its `files-dropped` event carries it. */
export interface NativeDroppedFile {
  readonly name: string;
  readonly type: string;
  readonly size: number;
  /** Not read: no regular file, unreadable, or over the limit. */
  readonly refused: boolean;
  /** The file's bytes in base64; empty when refused or kept. */
  readonly bytes: string;
  /** When present, the window kept the bytes for the page to fetch once under this token. */
  readonly token?: string;
}

/** Where the page fetches bytes the window kept for it, on the program's own scheme. */
export const KEPT_BYTES_PATH = '/__bytes/';

async function fetchKept(name: string, token: string): Promise<ArrayBuffer> {
  const response = await fetch(KEPT_BYTES_PATH + encodeURIComponent(token), { cache: 'no-store' });
  if (!response.ok) throw new Error(`${name} was not read`);
  return response.arrayBuffer();
}

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const fromBase64 = (Uint8Array as { fromBase64?: (text: string) => Uint8Array<ArrayBuffer> }).fromBase64;
  if (fromBase64) return fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * The files the window read for a drop as a drop of files, in the same order. A refused file is
 * skipped and named as skipped: as too large when its size is over the limit, else as one that
 * cannot be read (its contents fail to load).
 */
export function nativeDroppedData(entries: readonly NativeDroppedFile[]): DroppedData {
  const files: DroppedFile[] = entries.map((entry) => ({
    name: String(entry.name),
    type: typeof entry.type === 'string' ? entry.type : '',
    size: Number(entry.size) || 0,
    arrayBuffer: async () => {
      if (entry.refused) throw new Error(`${entry.name} was not read`);
      if (typeof entry.token === 'string' && entry.token !== '') return fetchKept(String(entry.name), entry.token);
      return decodeBase64(entry.bytes).buffer;
    },
  }));
  return { files, getData: () => '' };
}

// Preparing large texts for reading: chunking and Word extraction must stay well under a second
// and grow linearly, so each is measured at one size and at four times that size.
import { deflateRawSync } from 'node:zlib';
import { bench, describe } from 'vitest';
import { readDocxText } from './documents';
import { prepareForReading } from './text';

const SENTENCE = 'The quick brown fox jumps over the lazy dog, then rests for a while. ';

/** Paragraphs of ordinary prose, with a list and a code block now and then, about `bytes` long. */
function prose(bytes: number): string {
  const parts: string[] = [];
  let length = 0;
  for (let i = 0; length < bytes; i++) {
    const part =
      i % 17 === 16
        ? '```\nconst answer = 42;\n```'
        : i % 11 === 10
          ? '- first point\n- second point\n- third point'
          : SENTENCE.repeat(1 + (i % 6)).trim();
    parts.push(part);
    length += part.length + 2;
  }
  return parts.join('\n\n');
}

/** A .docx holding only a deflated word/document.xml with paragraphs worth about `bytes` of XML. */
function docxOf(bytes: number): Uint8Array {
  const paragraph = `<w:p><w:r><w:t>${SENTENCE.repeat(3)}</w:t></w:r><w:r><w:tab/><w:t>&amp; more</w:t></w:r></w:p>`;
  const xml = `<?xml version="1.0"?><w:document><w:body>${paragraph.repeat(Math.ceil(bytes / paragraph.length))}</w:body></w:document>`;
  const content = new TextEncoder().encode(xml);
  const data = new Uint8Array(deflateRawSync(content));
  const name = new TextEncoder().encode('word/document.xml');
  const local = new DataView(new ArrayBuffer(30));
  local.setUint32(0, 0x04034b50, true);
  local.setUint16(8, 8, true);
  local.setUint32(18, data.length, true);
  local.setUint32(22, content.length, true);
  local.setUint16(26, name.length, true);
  const central = new DataView(new ArrayBuffer(46));
  central.setUint32(0, 0x02014b50, true);
  central.setUint16(10, 8, true);
  central.setUint32(20, data.length, true);
  central.setUint32(24, content.length, true);
  central.setUint16(28, name.length, true);
  const directoryOffset = 30 + name.length + data.length;
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, 1, true);
  end.setUint16(10, 1, true);
  end.setUint32(12, 46 + name.length, true);
  end.setUint32(16, directoryOffset, true);
  const parts = [new Uint8Array(local.buffer), name, data, new Uint8Array(central.buffer), name, new Uint8Array(end.buffer)];
  const archive = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    archive.set(part, at);
    at += part.length;
  }
  return archive;
}

const MB = 1024 * 1024;

describe('chunking prose for speech', () => {
  const quarter = prose(MB / 4);
  const whole = prose(MB);
  bench('256 KB', () => void prepareForReading(quarter, true), { iterations: 5 });
  bench('1 MB', () => void prepareForReading(whole, true), { iterations: 5 });
});

describe('the text of a Word document', () => {
  const small = docxOf(1.25 * MB);
  const large = docxOf(5 * MB);
  bench('1.25 MB of document XML', async () => void (await readDocxText(small)), { iterations: 5 });
  bench('5 MB of document XML', async () => void (await readDocxText(large)), { iterations: 5 });
});

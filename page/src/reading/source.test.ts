import { describe, expect, it } from 'vitest';
import { MORE_MARK, SOURCE_BOX_LIMIT, locateChunk, sourceExcerpt, type SourceSpan } from './source';
import { isBullet, isSentenceMark, isWhitespace, prepareForReading } from './text';

// What is left of a text once everything the preparation may add or drop is gone.
const core = (text: string) =>
  [...text]
    .filter((ch) => {
      const code = ch.charCodeAt(0);
      return !isWhitespace(code) && !isBullet(code) && !isSentenceMark(code);
    })
    .join('');

/** Every chunk of a text, found one after another as the reading plays them. */
function locateAll(source: string, skipContentBoxes = true): (SourceSpan | null)[] {
  let from = 0;
  return prepareForReading(source, skipContentBoxes).map((item) => {
    const span = locateChunk(source, from, item);
    if (span) from = span.end;
    return span;
  });
}

const sentences = (count: number) =>
  Array.from({ length: count }, (_, i) => `Sentence number ${i} says a few words, then ends.`).join(' ');

describe('locateChunk', () => {
  it.each([
    ['plain paragraphs', `${sentences(20)}\n\n${sentences(15)}\n\nLast one`],
    ['paragraphs without end marks get a period', 'Title\n\nFirst line\nSecond line\n\n- one\n- two\n* three\n\nEnd'],
    ['bullets of every kind', '• alpha\n● beta\n▪ gamma\n◦ delta\n– epsilon\n- zeta\n* eta'],
    ['line ends of Windows and runs of spaces', 'One   two\r\nthree.\r\n\r\n\tFour\u00a0five   six.'],
    ['a long word cut inside', `${'x'.repeat(900)} tail words here.`],
    ['stray marks where no sentence starts', `${sentences(8)} ... ?! ${sentences(8)}`],
    ['quotes and brackets after the marks', `He said "stop." (Then left.) ${sentences(10)}`],
    ['content boxes', `Before the box.\n\n\`\`\`ts\nconst a = 1;\n\`\`\`\n\n${sentences(12)}\n\`\`\`\n\`\`\`\nAfter.`],
    ['surrogate pairs', `${'😀 emoji '.repeat(60)}done`],
  ])('finds every chunk in order: %s', (_, source) => {
    const chunks = prepareForReading(source, true);
    const spans = locateAll(source);
    expect(spans.every((span) => span !== null)).toBe(true);
    let last = 0;
    chunks.forEach((chunk, index) => {
      const { start, end } = spans[index]!;
      expect(start).toBeGreaterThanOrEqual(last);
      last = end;
      const found = source.slice(start, end);
      if (chunk.kind === 'skipped') expect(found.startsWith('```')).toBe(true);
      else expect(core(found)).toBe(core(chunk.spokenText));
    });
  });

  it('finds content boxes as text when they are read', () => {
    const source = 'Before.\n\n```\ncode here\n```\n\nAfter.';
    expect(locateAll(source, false).every((span) => span !== null)).toBe(true);
  });

  it.each([
    ['a chunk from another text', 'Nothing like it.'],
    ['a chunk far beyond the search', `${'\n'.repeat(10000)}Nothing like it.`],
  ])('finds no %s', (_, tail) => {
    const source = `Some words here. ${tail}`;
    expect(locateChunk(source, 0, { kind: 'text', spokenText: 'A reply that came later.' })).toBeNull();
    expect(locateChunk(source, 17, { kind: 'skipped', spokenText: 'Content box skipped.' })).toBeNull();
  });
});

describe('sourceExcerpt', () => {
  const long = `${'Lorem ipsum dolor sit amet. '.repeat(1000)}`;

  it('shows a short text whole', () => {
    const text = 'x'.repeat(SOURCE_BOX_LIMIT);
    expect(sourceExcerpt(text, 500)).toBe(text);
  });

  it.each([
    ['the start', 0, '', MORE_MARK],
    ['the middle', 5000, MORE_MARK, MORE_MARK],
    ['near the end', long.length - 10, MORE_MARK, ''],
  ])('shows a bounded stretch from %s, marked where text is left out', (_, at, before, after) => {
    const shown = sourceExcerpt(long, at);
    expect(shown.length).toBeLessThanOrEqual(SOURCE_BOX_LIMIT + 2);
    expect(shown.startsWith(before + long.slice(at, at + 10))).toBe(true);
    expect(shown.endsWith(after + (after ? '' : long.slice(-5)))).toBe(true);
    expect(shown.slice(before.length, shown.length - after.length)).toBe(long.slice(at, at + SOURCE_BOX_LIMIT));
  });

  it('never cuts a character in two', () => {
    const text = `ab${'😀'.repeat(SOURCE_BOX_LIMIT)}`;
    const shown = sourceExcerpt(text, 1);
    expect(shown).toBe(`${MORE_MARK}b${'😀'.repeat(SOURCE_BOX_LIMIT / 2 - 1)}${MORE_MARK}`);
  });
});

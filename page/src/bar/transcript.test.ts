// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { normalizeTypedText, TranscriptAccumulator } from './transcript';

describe('TranscriptAccumulator', () => {
  it('shows an interim text after the finals until the next piece replaces it', () => {
    const accumulator = new TranscriptAccumulator();
    const pieces = [
      { text: ' A ', isFinal: false },
      { text: 'B', isFinal: true },
      { text: 'C', isFinal: false },
      { text: '   ', isFinal: false },
      { text: '', isFinal: true },
      { text: 'D', isFinal: true },
    ];
    expect(pieces.map((piece) => accumulator.update(piece))).toEqual(['A', 'B', 'B C', 'B', 'B', 'B D']);
    accumulator.reset();
    expect(accumulator.update({ text: 'E', isFinal: false })).toBe('E');
  });
});

describe('normalizeTypedText', () => {
  it.each([
    ['hello world', 'Hello world '],
    ['  several   spaces\n\nand\tlines  ', 'Several spaces and lines '],
    ['', ''],
    [' \n\t\u00a0\u3000', ''],
    ['Already capital.', 'Already capital. '],
    ['élan', 'Élan '],
    ['𝒶 wide first letter', '𝒶 wide first letter '],
    ['3 apples', '3 apples '],
  ])('%o types %o', (text, typed) => {
    expect(normalizeTypedText(text)).toBe(typed);
  });
});

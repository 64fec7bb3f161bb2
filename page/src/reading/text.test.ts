import { describe, expect, it } from 'vitest';
import {
  chunkForSpeech,
  ensureEndPunctuation,
  findChunkCut,
  isBlank,
  isWhitespace,
  packSentences,
  prepareForReading,
  prepareInSlices,
  type ReadingItem,
  runSteps,
  SLICE_WORK,
  SKIPPED_BOX_TEXT,
  splitContentBoxes,
  splitForReading,
  splitParagraphs,
  stripBullet,
  trimText,
} from './text';

const text = (spokenText: string): ReadingItem => ({ kind: 'text', spokenText });
const skipped: ReadingItem = { kind: 'skipped', spokenText: SKIPPED_BOX_TEXT };
const custom = (spokenText: string): ReadingItem => ({ kind: 'skipped', spokenText });
const a = (n: number) => 'a'.repeat(n);
const b = (n: number) => 'b'.repeat(n);
const c = (n: number) => 'c'.repeat(n);
const box = '```js\nconst x = 1;\n```';
const FOX = 'The quick brown fox jumps over the lazy dog.';
const fox = (n: number) => Array(n).fill(FOX).join(' ');
const lengths = (items: ReadingItem[]) =>
  items.map((item) => (item.kind === 'text' ? item.spokenText.length : 'skipped'));

describe('text measures', () => {
  it.each([
    0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680, 0x2000, 0x2005, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f,
    0x3000, 0xfeff,
  ])('U+%s is whitespace', (code) => {
    expect(isWhitespace(code)).toBe(true);
  });

  it.each([0x08, 0x0e, 0x1f, 0x21, 0x41, 0x85, 0x9f, 0x180e, 0x200b, 0x200c, 0x2027, 0x202a, 0x2060, 0xfeff + 1])(
    'U+%s is not whitespace',
    (code) => {
      expect(isWhitespace(code)).toBe(false);
    },
  );

  it.each([
    ['', '', true],
    [' \t\r\n\u00a0\u3000\ufeff', '', true],
    ['\u200b', '\u200b', false],
    ['\u2028 word \u2029', 'word', false],
    ['  two  words\t', 'two  words', false],
  ])('%j trims to %j', (input, trimmed, blank) => {
    expect(trimText(input)).toBe(trimmed);
    expect(isBlank(input)).toBe(blank);
  });
});

describe('splitParagraphs', () => {
  it.each([
    ['empty', '', []],
    ['blank', ' \t\n \n\r\n', []],
    ['one line', '  one  ', ['one']],
    ['a line break becomes a space', 'one  \n\t two', ['one two']],
    ['other whitespace stays', 'one   two\tthree', ['one   two\tthree']],
    ['a blank line splits', 'one\n\ntwo', ['one', 'two']],
    ['a blank line of whitespace splits', 'one \n \t\u00a0\n two', ['one', 'two']],
    ['several blank lines are one split', '\n\none\n\n\n\n\ntwo\n\n', ['one', 'two']],
    ['CR LF line break', 'one\r\ntwo', ['one two']],
    ['CR LF blank line', 'one\r\n\r\ntwo\r\n \r\nthree', ['one', 'two', 'three']],
    ['a lone CR is whitespace, not a line end', 'one\r\rtwo', ['one\r\rtwo']],
    ['CR with LF on both sides', 'one\n\r\ntwo', ['one', 'two']],
    ['a line separator is no line feed', 'one\u2028\u2028two', ['one\u2028\u2028two']],
  ])('%s', (_case, input, paragraphs) => {
    expect(splitParagraphs(input)).toEqual(paragraphs);
  });
});

describe('splitContentBoxes', () => {
  it.each([
    ['a box between paragraphs', `before\n${box}\nafter`, [text('before'), skipped, text('after')]],
    ['an empty box', '```\n```', [skipped]],
    ['fences alone', '```', [text('```')]],
    ['no line feed after the opening', 'see ```code``` inline', [text('see ```code``` inline')]],
    ['no closing fence', 'one\n```\ncode\n\nmore', [text('one ``` code'), text('more')]],
    ['two boxes in a row', `${box}\n${box}`, [skipped, skipped]],
    ['text on the fence lines', 'x ```\n``` y ```\n``` z', [text('x'), skipped, text('y'), skipped, text('z')]],
    ['four backticks close early', '```\ncode\n````rest', [skipped, text('`rest')]],
    [
      'paragraphs on both sides',
      `one\n\ntwo\n${box}\nthree\n\nfour`,
      [text('one'), text('two'), skipped, text('three'), text('four')],
    ],
    ['CR LF lines', 'before\r\n```python\r\nprint(1)\r\n```\r\nafter', [text('before'), skipped, text('after')]],
    ['a later box after an unclosed-looking line', '```a```\nb```\nc```', [skipped, text('c```')]],
  ])('flag on: %s', (_case, input, items) => {
    expect(splitContentBoxes(input, true)).toEqual(items);
  });

  it.each([
    ['a box is read as it stands', `before\n${box}\nafter`, [text('before ```js const x = 1; ``` after')]],
    ['an empty box', '```\n```', [text('``` ```')]],
    ['paragraphs', 'one\n\n```\ncode\n\n```', [text('one'), text('``` code'), text('```')]],
  ])('flag off: %s', (_case, input, items) => {
    expect(splitContentBoxes(input, false)).toEqual(items);
  });
});

describe('packSentences', () => {
  it.each([
    ['short enough', 'Short one.', ['Short one.']],
    ['short enough keeps leading dots', '...and dots', ['...and dots']],
    ['leading dots of a long paragraph are lost', '...starts with dots and goes on', ['starts with dots and goes on']],
    ['packs up to the limit', 'One. Two! Three? Four.', ['One. Two! Three?', 'Four.']],
    ['one sentence per piece', 'First one here. Second one here.', ['First one here.', 'Second one here.']],
    ['closing quotes stay', 'He said "stop!" and left. Then "go."', ['He said "stop!"', 'and left. Then "go."']],
    ['runs of marks', 'Wait?! Really?!! Yes... Ok', ['Wait?! Really?!!', 'Yes... Ok']],
    ['a mark after a sentence end is lost', 'One. .Two is next here', ['One.', 'Two is next here']],
    ['a mark after closing characters is lost', 'Yes.). And then more text', ['Yes.)', 'And then more text']],
    ['only marks', '.'.repeat(25), ['.'.repeat(25)]],
    ['a long sentence stays whole', a(30), [a(30)]],
    ['a long sentence after a short one', `Hi. ${a(30)}`, ['Hi.', a(30)]],
  ])('%s', (_case, paragraph, pieces) => {
    expect(packSentences(paragraph, 20)).toEqual(pieces);
  });

  it('keeps paragraphs of up to 320 code units whole and packs longer ones to at most 320', () => {
    const exact = `...${a(317)}`;
    expect(packSentences(exact)).toEqual([exact]);
    expect(packSentences(`...${a(318)}`)).toEqual([a(318)]);
    // Sentences of 41 units: seven fit into 320, an eighth would not.
    const long = `${a(39)}. `.repeat(20).trim();
    const pieces = packSentences(long);
    expect(pieces.join(' ')).toBe(long);
    expect(pieces.map((piece) => piece.length)).toEqual([286, 286, 245]);
  });
});

describe('splitForReading', () => {
  it('divides long paragraphs in place and keeps boxes', () => {
    const long = 'A sentence of some length here. '.repeat(15).trim();
    expect(splitForReading(`${long}\n${box}\nshort`, true)).toEqual([
      text('A sentence of some length here. '.repeat(10).trim()),
      text('A sentence of some length here. '.repeat(5).trim()),
      skipped,
      text('short'),
    ]);
  });
});

describe('stripBullet', () => {
  it.each([
    ['- item', 'item'],
    ['  •\titem', 'item'],
    ['● item', 'item'],
    ['▪ item', 'item'],
    ['◦ item', 'item'],
    ['* item', 'item'],
    ['–  item', 'item'],
    ['-item', '-item'],
    ['-', '-'],
    ['- ', ''],
    ['- - item', '- item'],
    ['item - two', 'item - two'],
    ['— item', '— item'],
    ['1. item', '1. item'],
    ['  plain', '  plain'],
  ])('%j becomes %j', (piece, stripped) => {
    expect(stripBullet(piece)).toBe(stripped);
  });
});

describe('ensureEndPunctuation', () => {
  it.each([
    ['Really?!', 'Really?!'],
    ['Wait…', 'Wait…'],
    ['(see above.)', '(see above.)'],
    ['Done:', 'Done:'],
    ['Then;', 'Then;'],
    ['She said "yes."', 'She said "yes."'],
    ["It's 'fine.'", "It's 'fine.'"],
    ['[end.)"]', '[end.)"]'],
    ['She said "yes"', 'She said "yes".'],
    ['She said “yes.”', 'She said “yes.”.'],
    ['Plain', 'Plain.'],
    ['  padded \n', 'padded.'],
    ['a comma,', 'a comma,.'],
    ['"', '".'],
  ])('%j becomes %j', (piece, ended) => {
    expect(ensureEndPunctuation(piece)).toBe(ended);
  });
});

describe('findChunkCut', () => {
  it.each([
    ['a run no longer than the target', 'short', 100, 5],
    ['a run of exactly the target', a(100), 100, 100],
    ['the last sentence end in the window', fox(12), 100, 90],
    ['the last sentence end at the second target', fox(12).slice(90), 200, 180],
    ['a sentence end beats a later comma', `${a(50)}. ${b(20)}, ${c(100)}`, 100, 52],
    ['a semicolon without a sentence end', `${a(50)}; ${b(20)}, ${c(100)}`, 100, 52],
    ['a colon without a sentence end', `${a(50)}: ${b(20)} ${c(100)}`, 100, 52],
    ['a comma beats a later space', `${a(50)}, ${b(20)} ${c(100)}`, 100, 52],
    ['the last space', `${a(50)} ${b(20)} ${c(100)}`, 100, 72],
    ['closing characters go with the sentence end', `${a(60)}.") ${b(100)}`, 100, 64],
    ['an ellipsis ends a sentence', `${a(60)}… ${b(100)}`, 100, 62],
    ['mark runs end with their last mark', `${a(60)}?! ${b(100)}`, 100, 63],
    ['a mark without whitespace after it is no sentence end', `${a(60)}.b ${c(100)}`, 100, 63],
    ['a typographic quote is no closing character', `${a(60)}.” ${b(100)}`, 100, 63],
    ['a break below the lowest cut is ignored', `Hi. ${a(200)}`, 100, 100],
    ['a lower kind above the lowest cut wins', `Hi. ${a(50)} ${b(100)}`, 100, 55],
    ['the lowest acceptable cut itself', `${a(43)}. ${b(100)}`, 100, 45],
    ['one below the lowest acceptable cut', `${a(42)}. ${b(100)}`, 100, 100],
    ['lowest cut at 200', `${a(88)}. ${b(200)}`, 200, 90],
    ['lowest cut at 300', `${a(133)}. ${b(300)}`, 300, 135],
    ['below the lowest cut at 300', `${a(132)}. ${b(300)}`, 300, 300],
    ['a space at the target is in the window', `${a(99)}. ${b(100)}`, 100, 101],
    ['a space past the target is not', `${a(100)}. ${b(100)}`, 100, 100],
    ['no break at all', a(500), 100, 100],
  ])('%s', (_case, run, target, cut) => {
    expect(findChunkCut(run, target)).toBe(cut);
  });
});

describe('chunkForSpeech', () => {
  it.each([
    ['pieces join into one run', [text('one'), text('- two')], [text('one. two.')]],
    ['whitespace runs collapse', [text(' a \t\u00a0\n b ')], [text('a b.')]],
    ['other items pass unchanged', [custom('Custom')], [custom('Custom')]],
    ['a skipped item with no words is dropped', [text('x'), custom(' ')], [text('x.')]],
    ['no items', [], []],
  ])('%s', (_case, items, chunks) => {
    expect(chunkForSpeech(items)).toEqual(chunks);
  });

  it('takes other targets', () => {
    expect(lengths(chunkForSpeech([text(fox(12))], [50, 50, 50]))).toEqual(Array(12).fill(44));
  });
});

describe('chunk boundaries', () => {
  it.each([
    ['twelve sentences', fox(12), [89, 179, 269]],
    ['no spaces: hard cuts at the target', a(500), [100, 200, 201]],
    ['a run of exactly 140 is one chunk', `${a(69)}. ${b(68)}.`, [140]],
    ['a run of 141 is cut', `${a(69)}. ${b(69)}.`, [70, 70]],
    ['a rest of exactly 280 is taken whole', `${a(99)}. ${b(279)}.`, [100, 280]],
    ['a rest of 281 is cut', `${a(99)}. ${b(280)}.`, [100, 200, 81]],
    ['a later rest of exactly 420 is taken whole', `${a(99)}. ${b(199)}. ${c(419)}.`, [100, 200, 420]],
    ['a later rest of 421 is cut', `${a(99)}. ${b(199)}. ${c(420)}.`, [100, 200, 300, 121]],
    [
      'targets count on across boxes',
      `First part here.\n${box}\n${'Second part. '.repeat(30)}`,
      [16, 'skipped', 194, 194],
    ],
    ['a box first does not count', `${box}\n${fox(12)}`, ['skipped', 89, 179, 269]],
  ])('%s', (_case, input, expected) => {
    expect(lengths(prepareForReading(input, true))).toEqual(expected);
  });

  it('cuts where the break is and starts the next chunk with the following word', () => {
    expect(prepareForReading(`Hi. ${a(200)}`, true)).toEqual([text(`Hi. ${a(96)}`), text(`${a(104)}.`)]);
    expect(prepareForReading(a(500), true)).toEqual([text(a(100)), text(a(200)), text(`${a(200)}.`)]);
    const [first, second] = prepareForReading(fox(12), true);
    expect(first).toEqual(text(fox(2)));
    expect(second).toEqual(text(fox(4)));
  });
});

describe('prepareForReading', () => {
  it.each([
    ['empty', '', true, []],
    ['blank', ' \t\n\u00a0\n ', true, []],
    ['blank CR LF lines', '\r\n\r\n  \r\n', false, []],
    ['an empty box, skipped', '```\n```', true, [skipped]],
    ['an empty box, read', '```\n```', false, [text('``` ```.')]],
    [
      'bullets, paragraphs and a box',
      'Summary\n\n- one\n- two\n\n* three\n\n```\ncode\n```\nAfter the box, more text here',
      true,
      [text('Summary. one - two. three.'), skipped, text('After the box, more text here.')],
    ],
    [
      'a box read as text',
      'Run this:\n\n```sh\nls -la\n```\n\nDone',
      false,
      [text('Run this: ```sh ls -la ```. Done.')],
    ],
    ['a box skipped', 'Run this:\n\n```sh\nls -la\n```\n\nDone', true, [text('Run this:'), skipped, text('Done.')]],
    ['boxes only', `${box}\n\n${box}`, true, [skipped, skipped]],
    ['CR LF paragraphs', 'One\r\ntwo\r\n\r\n• three', true, [text('One two. three.')]],
    ['CR LF box', 'Look:\r\n```js\r\nf();\r\n```\r\nok', true, [text('Look:'), skipped, text('ok.')]],
    ['a short paragraph keeps leading dots', '...and so on', true, [text('...and so on.')]],
  ])('%s', (_case, input, skip, items) => {
    expect(prepareForReading(input, skip)).toEqual(items);
  });

  it.each([
    ['Really?!', 'Really?!'],
    ['Wait…', 'Wait…'],
    ['(see above.)', '(see above.)'],
    ['Done:', 'Done:'],
    ['He said "stop."', 'He said "stop."'],
    ['He said "stop"', 'He said "stop".'],
    ['He said “stop.”', 'He said “stop.”.'],
  ])('ending %j is read as %j', (input, spoken) => {
    expect(prepareForReading(input, true)).toEqual([text(spoken)]);
  });

  it('drops the leading dots of a paragraph longer than 320', () => {
    const words = 'word '.repeat(70).trim();
    const [first] = prepareForReading(`...${words}`, true);
    expect(first.spokenText.startsWith('word')).toBe(true);
  });

  it('is the two steps in a row', () => {
    const input = `Intro line\n\n- a point\n${box}\n${fox(20)}`;
    expect(prepareForReading(input, true)).toEqual(chunkForSpeech(splitForReading(input, true)));
  });
});

describe('large and hostile texts', () => {
  const MB = 1 << 20;
  const fill = (unit: string) => unit.repeat(Math.ceil(MB / unit.length));

  /** Checks that every chunk holds words and at most 420 units; gives the number of skipped items. */
  function checkChunks(items: ReadingItem[]): number {
    const texts = items.filter((item) => item.kind === 'text').map((item) => item.spokenText);
    expect(texts.filter(isBlank)).toEqual([]);
    expect(Math.max(0, ...texts.map((spoken) => spoken.length))).toBeLessThanOrEqual(420);
    return items.length - texts.length;
  }

  it('reads a megabyte of ordinary text to its end', () => {
    const block =
      `# Notes\r\n\r\n${fox(5)}\r\n- a point, with a comma; and more\r\n\r\n${box}\r\n\r\n${'Word '.repeat(80)}\n\n`;
    const count = Math.ceil(MB / block.length);
    const items = prepareForReading(`${block.repeat(count)}The end`, true);
    expect(checkChunks(items)).toBe(count);
    expect(items.at(-1)!.spokenText.endsWith('The end.')).toBe(true);
  });

  it.each([
    ['one backtick run', fill('`'), 0],
    ['unclosed fences without line feeds', fill('```x'), 0],
    ['an unclosed fence before many line feeds', `\`\`\`${fill('\n')}`, 0],
    ['fences on every line', fill('```\n'), Math.ceil(MB / 4) / 2],
    ['fences with a tag on every line', fill('```js\n'), Math.floor(Math.ceil(MB / 6) / 2)],
    ['one letter', fill('a'), 0],
    ['one mark', fill('.'), 0],
    ['marks and spaces', fill('. '), 0],
    ['short sentences', fill('a.'), 0],
    ['mark runs', fill('?!'), 0],
    ['ellipses', fill('…'), 0],
    ['closing characters after one mark', `.${fill(')')}`, 0],
    ['commas', fill(', '), 0],
    ['clause marks', fill(';'), 0],
    ['spaces around a word', `${fill(' ')}a${fill(' ')}`, 0],
    ['blank lines', fill(' \n'), 0],
    ['CR LF pairs', fill('\r\n'), 0],
    ['lone CRs', `a${fill('\r')}b`, 0],
    ['bullets', fill('- '), 0],
    ['characters outside the basic plane', fill('😀'), 0],
  ])('%s', (_case, input, boxes) => {
    const skipping = prepareForReading(input, true);
    expect(checkChunks(skipping)).toBe(boxes);
    expect(checkChunks(prepareForReading(input, false))).toBe(0);
  });
});

describe('preparation in slices', () => {
  /** The slices of a preparation, run to the end; gives the items and how many slices it took. */
  function sliced(input: string, skipContentBoxes: boolean, budget: number) {
    const steps = prepareInSlices(input, skipContentBoxes, budget);
    for (let count = 1; ; count++) {
      const step = steps.next();
      if (step.done) return { items: step.value, count };
    }
  }

  const prose = (bytes: number) => {
    const block = `${fox(3)}\r\n- a point, with a comma; and more\r\n\r\n${'Word '.repeat(80)}\n\n${box}\n\n`;
    return block.repeat(Math.ceil(bytes / block.length));
  };

  it.each([
    ['CR LF pairs at every offset', `${'ab\r\n'.repeat(40)}\r\n\r\n${'c d\r\n\r\n'.repeat(40)}`],
    ['a long run of mixed whitespace', `Start.${' \t\u00a0\r'.repeat(500)}\n${' '.repeat(3000)}\n\n\u3000 end`],
    ['fences opened and closed between slices', `${fox(4)}\n${box}\n${fox(2)}\n\`\`\`\n${'code '.repeat(300)}\n\`\`\`\ntail`],
    ['a fence never closed', `${fox(3)}\n\`\`\`py\n${fox(30)}`],
    ['a paragraph longer than the piece limit', `${fox(40)} ${'x'.repeat(700)} and. a. . b ${'   '.repeat(100)}c.`],
    ['many tiny paragraphs', Array.from({ length: 600 }, (_, i) => `- p${i}`).join('\n\n')],
    ['no whitespace at all', `${'a'.repeat(5000)}.${'b'.repeat(3000)}`],
    ['a paragraph of bullets and marks', `• one\n•\ttwo; three: four, ${'five… '.repeat(90)}"six?!")`],
  ])('gives what the whole run gives: %s', (_case, input) => {
    for (const skip of [true, false]) {
      const whole = prepareForReading(input, skip);
      for (const budget of [1, 3, 17, 256]) {
        const { items, count } = sliced(input, skip, budget);
        expect(items).toEqual(whole);
        expect(count).toBeGreaterThan(0);
      }
    }
  });

  it('gives what the whole run gives on a multi-megabyte text', () => {
    const input = prose(3 << 20);
    for (const skip of [true, false]) expect(sliced(input, skip, 64).items).toEqual(prepareForReading(input, skip));
  });

  it('reads no more than about a budget of the text in any slice of 20 MB, and finishes', () => {
    const input = `${prose(20 << 20)}The end`;
    // Counts the text read by the page's own loops; the engine's own calls (join, indexOf) are not.
    const charCodeAt = String.prototype.charCodeAt;
    let reads = 0;
    String.prototype.charCodeAt = function (this: string, index: number) {
      reads++;
      return charCodeAt.call(this, index);
    };
    let most = 0;
    let count = 0;
    let items: ReadingItem[];
    try {
      const steps = prepareInSlices(input, true);
      for (;;) {
        reads = 0;
        const step = steps.next();
        count++;
        most = Math.max(most, reads);
        if (step.done) {
          items = step.value;
          break;
        }
      }
    } finally {
      String.prototype.charCodeAt = charCodeAt;
    }
    // A slice's text is read a few times over: split into paragraphs and sentences, collapsed, cut
    // into chunks.
    expect(most).toBeLessThanOrEqual(6 * SLICE_WORK);
    expect(count).toBeGreaterThanOrEqual(Math.floor(input.length / SLICE_WORK));
    expect(items.at(-1)!.spokenText).toBe('The end.');
  });

  it('cuts the text only after a blank line, so a stretch holds whole paragraphs', () => {
    const paragraphs = Array.from({ length: 50 }, (_, i) => `- Point ${i}\r\nwith a second line`);
    // A budget of one unit: one stretch per paragraph, whatever lies between two blank lines.
    expect(sliced(paragraphs.join('\r\n \r\n'), false, 1).count).toBe(50);
    expect(sliced(paragraphs.join('\n'), false, 1).count).toBe(1);
    expect(sliced(paragraphs.join('\n\n'), false, 1 << 20).count).toBe(1);
  });

  it('runs to the same end in one go', () => {
    const input = prose(20_000);
    expect(runSteps(prepareInSlices(input, true))).toEqual(prepareForReading(input, true));
  });
});

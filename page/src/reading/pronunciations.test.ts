import { describe, expect, it } from 'vitest';
import {
  PRONUNCIATIONS_KEY,
  applyPronunciationList,
  applyPronunciations,
  loadPronunciations,
  parsePronunciations,
  type Pronunciation,
} from './pronunciations';

function storageWith(value: string | null) {
  return { getItem: (key: string) => (key === PRONUNCIATIONS_KEY ? value : null) };
}

const failingStorage = {
  getItem(): string | null {
    throw new DOMException('Storage is disabled', 'SecurityError');
  },
};

describe('parsePronunciations', () => {
  it.each<[string, string | null, Pronunciation[]]>([
    ['a missing key', null, []],
    ['an empty value', '', []],
    ['bad JSON', '[{"say": "SQL", "as": "sequel"', []],
    ['an object', '{"say": "SQL", "as": "sequel"}', []],
    ['a string', '"SQL"', []],
    ['null', 'null', []],
    ['an empty list', '[]', []],
    ['a good entry, kept untrimmed', '[{"say": " SQL ", "as": "sequel "}]', [{ say: ' SQL ', as: 'sequel ' }]],
    ['extra fields dropped', '[{"say": "SQL", "as": "sequel", "note": 1}]', [{ say: 'SQL', as: 'sequel' }]],
    [
      'unusable entries skipped',
      JSON.stringify([
        1,
        null,
        'SQL',
        ['SQL', 'sequel'],
        { say: 'SQL' },
        { as: 'sequel' },
        { say: 5, as: 'five' },
        { say: 'five', as: 5 },
        { say: '', as: 'x' },
        { say: ' \t\n', as: 'x' },
        { say: 'x', as: '\u00a0\u3000\ufeff\u2028' },
        { say: 'ok', as: 'fine' },
      ]),
      [{ say: 'ok', as: 'fine' }],
    ],
  ])('%s', (_name, raw, list) => {
    expect(parsePronunciations(raw)).toEqual(list);
  });
});

describe('loadPronunciations', () => {
  it.each([
    ['the stored list', storageWith('[{"say": "SQL", "as": "sequel"}]'), [{ say: 'SQL', as: 'sequel' }]],
    ['nothing stored', storageWith(null), []],
    ['a storage that throws', failingStorage, []],
    ['no storage', null, []],
  ])('%s', (_name, storage, list) => {
    expect(loadPronunciations(storage)).toEqual(list);
  });
});

describe('applyPronunciationList', () => {
  const sql: Pronunciation[] = [
    { say: 'SQL', as: 'sequel' },
    { say: 'SQL Server', as: 'sequel server' },
  ];
  const doctor: Pronunciation[] = [{ say: 'Dr.', as: 'Doctor' }];

  describe('whole words only, in any letter case', () => {
    it.each<[string, Pronunciation[], string, string]>([
      ['longer entry first', sql, 'SQL Server and sql', 'sequel server and sequel'],
      ['every letter case', sql, 'SQL, Sql, sQl and sql.', 'sequel, sequel, sequel and sequel.'],
      ['an apostrophe ends a word', sql, "SQL's plan", "sequel's plan"],
      ['not inside a longer word', sql, 'SQLite and MySQL and SQL_x and SQL2', 'SQLite and MySQL and SQL_x and SQL2'],
      ['at both ends of the text', sql, 'SQL', 'sequel'],
      ['a period needs a word after it', doctor, 'Dr. Smith', 'Dr. Smith'],
      ['a period at the end of the text', doctor, 'ask the dr.', 'ask the dr.'],
      ['a period followed by a word', doctor, 'Dr.Smith', 'DoctorSmith'],
      ['a phrase in another letter case', [{ say: 'café au', as: 'coffee with' }], 'CAFÉ AU lait', 'coffee with lait'],
      ['a non-ASCII letter is no word character', [{ say: 'café', as: 'coffee' }], 'café au lait', 'café au lait'],
      ['spacing inside a phrase must match', sql, 'SQL  Server', 'sequel  Server'],
      ['neighbouring matches', [{ say: 'ab', as: 'X' }], 'ab ab,ab-ab', 'X X,X-X'],
      ['matches do not overlap', [{ say: 'aa aa', as: 'X' }], 'aa aa aa', 'X aa'],
      ['`say` and `as` are trimmed', [{ say: '  SQL\t', as: ' sequel\n' }], 'use SQL now', 'use sequel now'],
      ['the replacement keeps its own case', [{ say: 'nasa', as: 'Nasa' }], 'NASA nasa', 'Nasa Nasa'],
      ['long s is not s', [{ say: 'ask', as: 'X' }], 'aſk ASK', 'aſk X'],
      ['a blank `say` is skipped', [{ say: ' ', as: 'X' }], 'a b', 'a b'],
      ['an empty list', [], 'SQL Server', 'SQL Server'],
      ['an empty text', sql, '', ''],
    ])('%s', (_name, list, text, spoken) => {
      expect(applyPronunciationList(text, list)).toBe(spoken);
    });
  });

  describe('pattern characters are literal', () => {
    it.each([
      ['a.b', 'axb a.b'],
      ['a*b', 'aab a*b'],
      ['a+b', 'aab a+b'],
      ['a?b', 'ab a?b'],
      ['a|b', 'a b a|b'],
      ['a^b', 'ab a^b'],
      ['a$b', 'ab a$b'],
      ['a\\db', 'a1b a\\db'],
      ['a(b)c', 'abc a(b)c'],
      ['a[bc]d', 'abd a[bc]d'],
      ['a{2}b', 'aab a{2}b'],
      ['a/b', 'a b a/b'],
    ])('%s', (say, text) => {
      const decoys = text.slice(0, text.lastIndexOf(' '));
      expect(applyPronunciationList(text, [{ say, as: 'X' }])).toBe(`${decoys} X`);
    });

    it('takes dollar signs in the replacement literally', () => {
      expect(applyPronunciationList('a cat here', [{ say: 'cat', as: "$& $$ $` $' $1" }])).toBe("a $& $$ $` $' $1 here");
    });
  });

  describe('overlapping entries', () => {
    it.each<[string, Pronunciation[], string, string]>([
      [
        'the longer entry hides the shorter',
        [
          { say: 'York', as: 'Yorkshire' },
          { say: 'New York', as: 'the city' },
        ],
        'New York and York',
        'the city and Yorkshire',
      ],
      [
        'a shorter entry rewrites what a longer one put in',
        [
          { say: 'SQL', as: 'sequel' },
          { say: 'SQL Server', as: 'SQL engine' },
        ],
        'SQL Server',
        'sequel engine',
      ],
      [
        'equal lengths keep their stored order (ab first)',
        [
          { say: 'ab', as: 'cd' },
          { say: 'cd', as: 'ef' },
        ],
        'ab cd',
        'ef ef',
      ],
      [
        'equal lengths keep their stored order (cd first)',
        [
          { say: 'cd', as: 'ef' },
          { say: 'ab', as: 'cd' },
        ],
        'ab cd',
        'cd ef',
      ],
      [
        'order by the stored, untrimmed length',
        [
          { say: 'abc', as: 'zz' },
          { say: '   ab   ', as: 'abc' },
        ],
        'ab',
        'zz',
      ],
    ])('%s', (_name, list, text, spoken) => {
      expect(applyPronunciationList(text, list)).toBe(spoken);
    });
  });
});

describe('applyPronunciations', () => {
  it.each([
    ['the stored list', storageWith('[{"say": "SQL", "as": "sequel"}]'), 'my SQL', 'my sequel'],
    ['a malformed list', storageWith('[{"say": "SQL", "as": "sequel"'), 'my SQL', 'my SQL'],
    ['a storage that throws', failingStorage, 'my SQL', 'my SQL'],
    ['no storage', undefined, 'my SQL', 'my SQL'],
  ])('%s', (_name, storage, text, spoken) => {
    expect(applyPronunciations(text, storage)).toBe(spoken);
  });
});

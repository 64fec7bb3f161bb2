// @vitest-environment node
import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, expectTypeOf, it } from 'vitest';
import { createMockShell } from '../testing/mockBridge';
import {
  COMMANDS,
  EVENTS,
  RECORDS,
  type ArgKind,
  type CommandArgs,
  type CommandResult,
  type Events,
  type FieldKind,
  type PayloadKind,
  type UpdatePrompt,
} from './contract';

// The written contract both sides are tested against.
const doc = readFileSync(new URL('../../../docs/bridge.md', import.meta.url), 'utf8');

/** The rows of the one table of `doc` whose header row is `header`, as trimmed cells. */
function table(header: string): string[][] {
  const lines = doc.split('\n');
  const starts = lines.flatMap((line, index) => (line.trim() === header ? [index] : []));
  expect(starts, `one table headed ${header}`).toHaveLength(1);
  const columns = header.split('|').length - 2;
  const rows: string[][] = [];
  for (let index = starts[0] + 2; index < lines.length && lines[index].startsWith('|'); index += 1) {
    const cells = lines[index].trim().slice(1, -1).split('|').map((cell) => cell.trim());
    expect(cells, lines[index]).toHaveLength(columns);
    rows.push(cells);
  }
  expect(lines[starts[0] + 1]).toMatch(/^\|(---\|)+$/);
  return rows;
}

function match(pattern: RegExp, text: string, what: string): RegExpMatchArray {
  const found = text.match(pattern);
  if (!found) throw new Error(`${what}: cannot read "${text}"`);
  return found;
}

const ARG_KINDS: readonly ArgKind[] = ['text', 'optional text', 'boolean', 'number'];

function parseArgs(cell: string): Array<[string, ArgKind]> {
  if (cell === 'none') return [];
  return cell.split('; ').map((part) => {
    const [, key, kind] = match(/^`(\w+)`: (.+)$/, part, 'argument');
    if (!ARG_KINDS.includes(kind as ArgKind)) throw new Error(`argument ${key}: unknown kind "${kind}"`);
    return [key, kind as ArgKind];
  });
}

function parseAnswer(cell: string): string {
  if (['null', 'boolean', 'text', 'bytes', 'list of text'].includes(cell)) return cell;
  const [, list, record, orNull] = match(/^(list of )?`(\w+)`( or null)?$/, cell, 'answer');
  if (list && orNull) throw new Error(`answer: cannot read "${cell}"`);
  return list ? `list of ${record}` : orNull ? `${record} or null` : record;
}

function parseField(text: string): FieldKind {
  if (/^"[^"]+"( or "[^"]+")*$/.test(text)) return text.split(' or ').map((literal) => literal.slice(1, -1));
  if (['string', 'number', 'boolean', 'string or null', 'list of string'].includes(text)) return text as FieldKind;
  throw new Error(`field: unknown kind "${text}"`);
}

function parseShape(text: string): Record<string, FieldKind> {
  const [, body] = match(/^\{ (.+) \}$/, text, 'shape');
  return Object.fromEntries(
    body.split(', ').map((field) => {
      const [, key, kind] = match(/^(\w+): (.+)$/, field, 'field');
      return [key, parseField(kind)];
    }),
  );
}

function parsePayload(cell: string): PayloadKind {
  const list = cell.match(/^list of `(\w+)`$/);
  if (list) return `list of ${list[1]}` as PayloadKind;
  const [, text] = match(/^`(.+)`$/, cell, 'payload');
  if (text === 'null') return text;
  return text.startsWith('{') ? parseShape(text) : parseField(text);
}

const writtenCommands = () =>
  table('| command | arguments | runs | answer | page |').map(([name, args, runs, answer, page]) => {
  const [, command] = match(/^`(\w+)`$/, name, 'command');
  expect(['inline', 'task', 'pooled', 'ordered'], `${command} runs`).toContain(runs);
  expect(['yes', 'no'], `${command} page`).toContain(page);
  return [command, { args: parseArgs(args), runs, answer: parseAnswer(answer), page: page === 'yes' }] as const;
});

const writtenRecords = () =>
  table('| record | JSON |').map(([name, json]) => {
  const [, record] = match(/^`(\w+)`$/, name, 'record');
  const [, shape] = match(/^`(.+)`$/, json, record);
  return [record, parseShape(shape)] as const;
});

const writtenEvents = () =>
  table('| event | payload | to |').map(([name, payload, to]) => {
  const [, event] = match(/^`([\w:/-]+)`$/, name, 'event');
  return [event, { payload: parsePayload(payload), to }] as const;
});

describe('the written command table', () => {
  it('lists the page’s commands in order, with their arguments, run mode, answer and use', () => {
    const commands = writtenCommands();
    expect(commands).toEqual(Object.entries(COMMANDS));
    expect(commands).toHaveLength(29);
  });

  it('describes every record a command answers with or an event carries, key by key in order', () => {
    const records = writtenRecords();
    expect(records).toEqual(Object.entries(RECORDS));
    const named = [
      ...writtenCommands().map(([, { answer }]) => answer),
      ...writtenEvents().flatMap(([, { payload }]) => (typeof payload === 'string' ? [payload] : [])),
    ].flatMap((kind) => kind.match(/^(?:list of )?([A-Z]\w+)/)?.[1] ?? []);
    expect(new Set(named)).toEqual(new Set(records.map(([record]) => record)));
  });

  it('lists as used by the page exactly the commands the page’s code asks for', () => {
    const source = new URL('../', import.meta.url);
    const asked = new Set<string>();
    for (const file of readdirSync(source, { recursive: true, encoding: 'utf8' })) {
      if (!/\.tsx?$/.test(file) || /\.(test|bench)\.tsx?$/.test(file) || file.startsWith('testing')) continue;
      const code = readFileSync(new URL(file, source), 'utf8');
      for (const [, name] of code.matchAll(/\binvoke(?:Bytes)?\(\s*'(\w+)'/g)) asked.add(name);
    }
    const used = writtenCommands().flatMap(([name, { page }]) => (page ? [name] : []));
    expect([...asked].sort()).toEqual([...used].sort());
  });

  it('lists the native events with their payloads and receivers', () => {
    expect(writtenEvents()).toEqual(Object.entries(EVENTS));
  });
});

describe('the typed calls', () => {
  it('derive arguments and answers from the command map', () => {
    expectTypeOf<CommandArgs<'synthesize_piper_speech'>>().toEqualTypeOf<{
      text: string;
      rate: number;
      voice?: string | null;
    }>();
    expectTypeOf<CommandArgs<'update_pending'>>().toEqualTypeOf<{}>();
    expectTypeOf<CommandResult<'update_pending'>>().toEqualTypeOf<UpdatePrompt | null>();
    expectTypeOf<CommandResult<'update_install_note'>>().toEqualTypeOf<string>();
    expectTypeOf<CommandResult<'list_project_documents'>>().items.toHaveProperty('revisionId').toEqualTypeOf<
      string | null
    >();
    expectTypeOf<CommandResult<'installed_piper_voices'>>().toEqualTypeOf<string[]>();
    expectTypeOf<UpdatePrompt['kind']>().toEqualTypeOf<'available' | 'uptodate' | 'error' | 'skipped'>();
    expectTypeOf<Events['global-shortcut']>().toEqualTypeOf<{ shortcut: string; state: 'Pressed' | 'Released' }>();
    expectTypeOf<Events['update-refresh']>().toBeNull();
    expectTypeOf<Events['files-dropped']>().toEqualTypeOf<
      { name: string; type: string; size: number; refused: boolean; bytes: string; token: string }[]
    >();
  });

  it('refuse wrong names and arguments at compile time', () => {
    const { shell, bridge } = createMockShell();
    // Never run: each line only has to fail the type check of the build.
    const wrong = () => [
      // @ts-expect-error no such command
      shell.invoke('update_chek'),
      // @ts-expect-error `manual` is a boolean
      shell.invoke('update_check', { manual: 'yes' }),
      // @ts-expect-error `manual` is required
      shell.invoke('update_check'),
      // @ts-expect-error `pressEnter` is missing
      shell.invoke('type_into_typing_target', { text: 'hi' }),
      // @ts-expect-error no such argument
      shell.invoke('update_skip', { version: '1.3.0', force: true }),
      // @ts-expect-error takes no arguments
      shell.invoke('update_later', { now: true }),
      // @ts-expect-error raw bytes come through invokeBytes
      shell.invoke('synthesize_piper_speech', { text: 'hi', rate: 1 }),
      // @ts-expect-error `rate` is a number
      shell.invokeBytes('synthesize_piper_speech', { text: 'hi', rate: '1' }),
      // @ts-expect-error no such event
      shell.listen('update-progres', () => {}),
      // @ts-expect-error the payload of update-progress is a text
      shell.listen('update-progress', ({ payload }: { payload: number }) => payload),
      // @ts-expect-error a stand-in must answer what the command answers
      createMockShell({ commands: { update_check: () => 'yes' } }),
      // @ts-expect-error a recognised phrase says whether it is final
      bridge.emit('native-speech', { text: 'hi' }),
      // @ts-expect-error shell operations are no commands
      createMockShell({ commands: { 'plugin:window|close': () => null } }),
    ];
    expect(wrong).toBeTypeOf('function');
  });
});

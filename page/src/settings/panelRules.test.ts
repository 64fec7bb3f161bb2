import { describe, expect, it } from 'vitest';
import { keyToAccelerator } from '../hotkeys/hotkeys';
import { clampAutoStopSeconds, clampParagraphPauseMs, clampSilenceSeconds } from './settings';
import { currentVoice, voiceOptions } from './voices';

describe('entries', () => {
  it.each([
    ['0', 2],
    ['', 2],
    ['abc', 2],
    ['0.5', 1],
    ['11', 10],
    ['3.5', 3.5],
  ])('pause %j stores %s', (entry, stored) => expect(clampSilenceSeconds(entry)).toBe(stored));

  it.each([
    ['500', 500],
    ['-5', 0],
    ['', 0],
    ['x', 0],
    ['15', 15],
  ])('auto-stop %j stores %s', (entry, stored) => expect(clampAutoStopSeconds(entry)).toBe(stored));

  it.each([
    ['333', 333],
    ['2001', 2000],
    ['12.6', 13],
    ['-1', 0],
    ['', 0],
  ])('paragraph pause %j stores %s', (entry, stored) => expect(clampParagraphPauseMs(entry)).toBe(stored));
});

describe('voices', () => {
  it('offers the catalogue for an empty list and names unknown files by their stem', () => {
    expect(voiceOptions([]).map((option) => option.label)).toEqual([
      'Cori (British)',
      'Alba (Scottish)',
      'Northern (Northern English)',
      'Alan (British)',
      'Lessac (American)',
      'Ryan (American)',
    ]);
    expect(voiceOptions(['en_GB-cori-high.onnx', 'de_DE-thorsten.onnx', 'odd-name'])).toEqual([
      { value: 'en_GB-cori-high.onnx', label: 'Cori (British)' },
      { value: 'de_DE-thorsten.onnx', label: 'de_DE-thorsten' },
      { value: 'odd-name', label: 'odd-name' },
    ]);
  });

  it.each([
    [{ getItem: () => null }, 'en_GB-cori-high.onnx'],
    [{ getItem: () => '' }, 'en_GB-cori-high.onnx'],
    [{ getItem: () => 'en_US-ryan-high.onnx' }, 'en_US-ryan-high.onnx'],
    [
      {
        getItem: () => {
          throw new Error('denied');
        },
      },
      'en_GB-cori-high.onnx',
    ],
  ])('current voice %#', (storage, voice) => expect(currentVoice(storage as never)).toBe(voice));
});

describe('keyToAccelerator', () => {
  const press = (code: string, held = '') => ({
    code,
    ctrlKey: held.includes('c'),
    altKey: held.includes('a'),
    shiftKey: held.includes('s'),
    metaKey: held.includes('m'),
  });
  it.each([
    ['Space', 'cs', 'CommandOrControl+Shift+Space'],
    ['KeyA', 'mcsa', 'CommandOrControl+Alt+Shift+Super+A'],
    ['Digit7', '', '7'],
    ['Numpad5', '', 'Num5'],
    ['F8', '', 'F8'],
    ['F24', 'a', 'Alt+F24'],
    ['Semicolon', '', ';'],
    ['Backslash', '', '\\'],
    ['Quote', '', "'"],
    ['ArrowUp', 's', 'Shift+Up'],
    ['PageDown', '', 'PageDown'],
    ['ShiftLeft', 's', undefined],
    ['ControlLeft', 'c', undefined],
    ['NumpadAdd', '', undefined],
    ['NumpadEnter', '', undefined],
    ['F25', '', undefined],
    ['CapsLock', '', undefined],
    ['PrintScreen', '', undefined],
  ])('%s with %j gives %s', (code, held, accelerator) => expect(keyToAccelerator(press(code, held))).toBe(accelerator));
});

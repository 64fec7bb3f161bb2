import { expect, it } from 'vitest';
import { errorText } from './errorText';

it.each([
  ['a rejection text', 'No window to type into.', 'No window to type into.'],
  ['an empty rejection text', '', ''],
  ['an error', new Error('Permission denied'), 'Permission denied'],
  ['a DOMException', new DOMException('The request is not allowed.', 'NotAllowedError'), 'The request is not allowed.'],
  ['a plain object', { message: 'not an error' }, 'That operation could not be completed.'],
  ['undefined', undefined, 'That operation could not be completed.'],
  ['a number', 42, 'That operation could not be completed.'],
])('%s', (_kind, failure, text) => {
  expect(errorText(failure)).toBe(text);
});

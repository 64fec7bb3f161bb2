/** The text the page shows for a failure: a rejection text unchanged, an error's message, else a fixed text. */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  // A refused microphone rejects with a DOMException, which not every engine makes an Error.
  if (failure instanceof Error || (typeof DOMException !== 'undefined' && failure instanceof DOMException)) {
    return failure.message;
  }
  return 'That operation could not be completed.';
}

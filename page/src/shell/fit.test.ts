import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMockShell, flushPromises } from '../testing/mockBridge';
import { fitWindowToContent, logicalSizeFor } from './fit';

describe('logicalSizeFor', () => {
  it.each([
    // width, height, device pixel ratio, scale factor, expected
    [446, 52, 1, 1, { width: 446, height: 52 }],
    [446, 52, 1.5, 1.5, { width: 446, height: 52 }],
    [440.2, 46.01, 1, 1, { width: 441, height: 47 }], // each side rounded up by itself
    [446, 52, 1.25, 1, { width: 558, height: 65 }], // page zoomed to 125 %
    [400, 100, 1, 2, { width: 200, height: 50 }],
  ])('%s × %s at ratio %s / %s', (width, height, dpr, scale, expected) => {
    expect(logicalSizeFor(width, height, dpr, scale)).toEqual(expected);
  });
});

describe('fitWindowToContent', () => {
  afterEach(() => {
    document.body.innerHTML = '';
    vi.unstubAllGlobals();
  });

  function box(width: number, height: number): HTMLElement {
    const element = document.createElement('div');
    element.getBoundingClientRect = () => ({ width, height }) as DOMRect;
    document.body.append(element);
    return element;
  }

  it('sets the window to the box in logical pixels', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    const { shell, bridge } = createMockShell({
      unchecked: { 'plugin:window|scale_factor': () => 2, 'plugin:window|set_size': () => null },
    });
    await fitWindowToContent(shell, box(446, 52));
    expect(bridge.calls.at(-1)).toEqual({ name: 'plugin:window|set_size', args: { width: 446, height: 52 } });
  });

  it('ignores failures and boxes that are not mounted', async () => {
    const { shell, bridge } = createMockShell();
    await expect(fitWindowToContent(shell, box(10, 10))).resolves.toBeUndefined(); // scale_factor is unknown
    await fitWindowToContent(shell, document.createElement('div'));
    await fitWindowToContent(shell, null);
    await flushPromises();
    expect(bridge.calls.map((call) => call.name)).toEqual(['plugin:window|scale_factor']);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMockShell } from '../testing/mockBridge';
import { ROOM_PROPERTY, WORK_AREA_MARGIN_PX, limitToWorkArea, startBarUpkeep } from './windowUpkeep';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const room = (box: HTMLElement) => box.style.getPropertyValue(ROOM_PROPERTY);

describe('the bar keeps to the work area', () => {
  it.each<[string, { availHeight: number } | undefined, string]>([
    ['1280 × 800', { availHeight: 800 }, `${800 - WORK_AREA_MARGIN_PX}px`],
    ['1366 × 768 under a task bar', { availHeight: 728 }, `${728 - WORK_AREA_MARGIN_PX}px`],
    ['a screen that reports no height', { availHeight: 0 }, ''],
    ['no screen', undefined, ''],
  ])('%s', (_name, screen, want) => {
    const box = document.createElement('div');
    limitToWorkArea(box, screen);
    expect(room(box)).toBe(want);
  });

  it('follows a change of screen at the next pass, before the window is fitted', async () => {
    vi.useFakeTimers();
    const { shell } = createMockShell();
    const box = document.createElement('div');
    document.body.append(box);
    const seen: string[] = [];
    vi.spyOn(box, 'getBoundingClientRect').mockImplementation(() => {
      seen.push(room(box));
      return new DOMRect(0, 0, 600, 900);
    });
    vi.stubGlobal('screen', { availHeight: 800 });
    const stop = startBarUpkeep(shell, box, () => true);
    expect(seen[0]).toBe('784px');
    vi.stubGlobal('screen', { availHeight: 768 });
    await vi.advanceTimersByTimeAsync(300);
    expect(seen.at(-1)).toBe('752px');
    stop();
    box.remove();
  });
});

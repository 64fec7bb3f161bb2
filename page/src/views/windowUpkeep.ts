import { fitWindowToContent, type Shell } from '../shell';

export const UPKEEP_INTERVAL_MS = 300;
export const UPKEEP_TIMED_PASSES = 20;
const ACTIVE_KEY = 'hollow-tide-companion-active';

const ignore = () => {};

/** Room left free between the bar's window and the edges of the screen's work area. */
export const WORK_AREA_MARGIN_PX = 16;
export const ROOM_PROPERTY = '--parlowick-room';

/**
 * Caps `box` (and so the window fitted to it) at the screen's work area less a margin: a tall panel
 * then scrolls inside the window instead of growing it past the screen, where window managers move
 * it or leave its bottom out of reach.
 */
export function limitToWorkArea(box: Element, screen: Pick<Screen, 'availHeight'> | undefined = globalThis.screen): void {
  const height = screen?.availHeight ?? 0;
  const style = (box as Partial<HTMLElement>).style;
  if (!(height > 0) || !style) return;
  style.setProperty(ROOM_PROPERTY, `${Math.max(0, height - WORK_AREA_MARGIN_PX)}px`);
}

/** One pass: the window operations that the desktop may undo behind our back, issued at once. */
export function upkeepPass(shell: Shell, box: Element, alwaysOnTop: boolean): void {
  const win = shell.window;
  win.unmaximize().catch(ignore);
  win.setDecorations(false).catch(ignore);
  win.setShadow(false).catch(ignore);
  win.setResizable(true).catch(ignore);
  limitToWorkArea(box);
  void fitWindowToContent(shell, box);
  win.setAlwaysOnTop(alwaysOnTop).catch(ignore);
  win.setVisibleOnAllWorkspaces(true).catch(ignore);
}

/**
 * Keeps the bar's window frameless, topmost and fitted to `box`: a pass at once and then a few
 * more while window managers settle, plus a refit whenever the box changes size. `alwaysOnTop`
 * is read at every pass so a changed setting is reapplied. Gives the function that stops it.
 */
export function startBarUpkeep(shell: Shell, box: Element | null, alwaysOnTop: () => boolean): () => void {
  try {
    globalThis.localStorage?.setItem(ACTIVE_KEY, 'true');
  } catch {
    // Nothing reads it back; a full storage is no reason to stop.
  }
  if (!shell.present || !box) return ignore;

  upkeepPass(shell, box, alwaysOnTop());
  let passes = 0;
  const timer = setInterval(() => {
    passes += 1;
    upkeepPass(shell, box, alwaysOnTop());
    if (passes >= UPKEEP_TIMED_PASSES) clearInterval(timer);
  }, UPKEEP_INTERVAL_MS);

  // The observer reports the box once when it starts watching, which is the first fit.
  const refit = () => {
    limitToWorkArea(box);
    void fitWindowToContent(shell, box);
  };
  const observer = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(refit);
  observer?.observe(box);

  return () => {
    clearInterval(timer);
    observer?.disconnect();
  };
}

import type { LogicalSize, Shell } from './shell';

/** The logical window size that shows a box of `width` × `height` CSS pixels whole. */
export function logicalSizeFor(width: number, height: number, devicePixelRatio: number, scaleFactor: number): LogicalSize {
  const ratio = devicePixelRatio / scaleFactor;
  return { width: Math.ceil(width * ratio), height: Math.ceil(height * ratio) };
}

/** Sizes the page's window to the element's rendered box. Failures are ignored. */
export async function fitWindowToContent(shell: Shell, element: Element | null | undefined): Promise<void> {
  if (!shell.present || !element || !element.isConnected) return;
  try {
    const box = element.getBoundingClientRect();
    const scaleFactor = await shell.window.scaleFactor();
    const size = logicalSizeFor(box.width, box.height, globalThis.devicePixelRatio || 1, scaleFactor);
    if (size.width > 0 && size.height > 0) await shell.window.setSize(size);
  } catch {
    // The window keeps its size; the next fit tries again.
  }
}

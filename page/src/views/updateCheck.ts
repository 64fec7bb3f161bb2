import type { Shell } from '../shell';

export const CHECK_FAILED = "Couldn't check — are you online?";

/**
 * The panel's check on request: shows each result through `show` as it comes. A newer version
 * opens the update window even when the user skipped it before, since they asked.
 */
export async function manualUpdateCheck(shell: Shell, show: (text: string) => void): Promise<void> {
  if (!shell.present) {
    show(CHECK_FAILED);
    return;
  }
  try {
    const prompt = await shell.invoke('update_check', { manual: true });
    if (prompt.kind === 'uptodate') {
      show(`You're up to date (v${prompt.current})`);
    } else if (prompt.kind === 'available') {
      show(`Update available: Parlowick ${prompt.version}`);
      await shell.invoke('update_show_prompt');
    } else {
      show(CHECK_FAILED);
    }
  } catch {
    show(CHECK_FAILED);
  }
}

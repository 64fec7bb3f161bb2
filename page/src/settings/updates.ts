import type { Shell } from '../shell/shell';

export const UPDATE_CHECK_FAILED_TEXT = "Couldn't check — are you online?";

/**
 * The settings panel's check: asks the updater, opens the update window when a newer version
 * exists (a skipped version too) and gives the result text. `shown` receives the interim text of
 * a found update while the window opens.
 */
export async function checkForUpdatesManually(shell: Shell, shown: (text: string) => void = () => {}): Promise<string> {
  if (!shell.present) return UPDATE_CHECK_FAILED_TEXT;
  try {
    const prompt = await shell.invoke('update_check', { manual: true });
    if (prompt.kind === 'uptodate') return `You're up to date (v${prompt.current})`;
    if (prompt.kind !== 'available') return UPDATE_CHECK_FAILED_TEXT;
    const text = `Update available: Parlowick ${prompt.version}`;
    shown(text);
    await shell.invoke('update_show_prompt');
    return text;
  } catch {
    return UPDATE_CHECK_FAILED_TEXT;
  }
}

import { useEffect, useState } from 'react';
import type { BarController } from './bar/types';
import { useShell, type Shell } from './shell';
import { CompanionBar } from './views/CompanionBar';
import { UpdatePromptView } from './views/UpdatePromptView';

/** Makes the bar's controller for one mount of the bar view. */
export type BarControllerFactory = (shell: Shell, readerName: string) => BarController;

export const READER_NAME = 'Primary Reader';

export interface AppProps {
  createBarController: BarControllerFactory;
}

/** Picks the view by the label of the window showing the page; without the shell, the bar. */
export function App({ createBarController }: AppProps) {
  const shell = useShell();
  if (shell.present && shell.label === 'update') return <UpdatePromptView />;
  return <Bar shell={shell} createBarController={createBarController} />;
}

function Bar({ shell, createBarController }: AppProps & { shell: Shell }) {
  const [controller, setController] = useState<BarController | null>(null);
  // One controller per mount, started and disposed with it, so a remount starts clean.
  useEffect(() => {
    const made = createBarController(shell, READER_NAME);
    made.start();
    setController(made);
    return () => made.dispose();
  }, [shell, createBarController]);
  if (!controller) return null;
  const close = () => {
    if (shell.present) shell.window.close().catch(() => {});
  };
  return <CompanionBar controller={controller} companion onClose={close} />;
}

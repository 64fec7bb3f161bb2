import { useShell } from './shell';
import { ShellCheckView } from './views/ShellCheckView';

/** Picks the view by the label of the window showing the page; without the shell, the main view. */
export function App() {
  const shell = useShell();
  return <ShellCheckView kind={shell.present && shell.label === 'update' ? 'update' : 'main'} />;
}

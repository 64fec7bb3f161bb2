// The page's views for the browser test: the bar driven by a stand-in controller that the test
// sets through `window.__stub`, or the shell check view, picked by `window.__harness.view`.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../src/fonts.css';
import '../../../src/styles.css';
import './shell-check.css';
import { App } from '../../../src/App';
import { createStubController, type StubController, type StubSnapshotChange } from '../../../src/testing/stubController';
import { ShellCheckView } from '../../../src/views/ShellCheckView';
import { shell } from '../../../src/shell';

declare global {
  interface Window {
    __harness?: { view: 'bar' | 'shell-check'; snapshot?: StubSnapshotChange };
    __stub?: StubController;
  }
}

const settings = window.__harness ?? { view: 'bar' };
const root = createRoot(document.getElementById('root')!);
root.render(
  <StrictMode>
    {settings.view === 'shell-check' ? (
      <ShellCheckView kind={shell.present && shell.label === 'update' ? 'update' : 'main'} />
    ) : (
      <App
        createBarController={() => {
          window.__stub = createStubController(settings.snapshot);
          return window.__stub;
        }}
      />
    )}
  </StrictMode>,
);
